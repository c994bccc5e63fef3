/*
 * Derives what the program says and accepts about its options from one table, kOptions: the
 * registration with CLI11, the help page, the usage lines, the bash completion and the lists of
 * names by scope. The functions walk the table from its start, so its order is also the order of
 * the help rows, the usage words and the completion. An entry's target decides its kind: a pointer
 * to a bool member makes a flag, another member pointer an option with a value, and monostate an
 * entry that is shown but not registered.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace centroide {
namespace {

/// The help page around the lists of options: each piece's text, then its section's options.
struct HelpPiece {
    // Printed before the section's rows, so a heading belongs to the piece whose section it
    // introduces.
    const char* text;
    // Empty for a piece that is text alone, such as the last one.
    std::optional<HelpSection> section;
};

// The order here is the order of the page. The note on GeoJSON and gdal opens the piece of the
// general options so that it lands right below the rows of the field files.
constexpr HelpPiece kHelpPage[] = {
    {"centroide: centroide, minimi, massimi e punto equidistante di un insieme\n"
     "di punti letti da un file CSV, su uno schermo di 80 x 25 o come rapporto.\n"
     "\n"
     "uso: centroide\n"
     "       analisi interattiva: il programma chiede il tipo di insieme (BI o TRI),\n"
     "       il nome del file e il passo della griglia; X, 0 o Ctrl+C escono;\n"
     "       alla fine i risultati vanno sullo standard output (> risultati.txt)\n"
     "     centroide --report [opzioni] FILE...\n"
     "       le stesse analisi senza terminale, una per file\n"
     "\n"
     "opzioni:\n",
     HelpSection::Report},
    {"\n"
     "file di campo (--input csv, geojson o gdal), qualunque numero di punti:\n",
     HelpSection::FieldFiles},
    {"  (GeoJSON: Point e MultiPoint; --weight e --group sono proprieta';\n"
     "   gdal: campi di uno strato GIS, le linee e i poligoni il loro centro)\n",
     HelpSection::General},
    {"\n"
     "Il file: una prima riga di etichette, poi un punto per riga, num , X , Y\n"
     "(oppure num , X , Y , Z), righe che finiscono con CR LF; al massimo 999 punti.\n"
     "Esempio: centroide --report --step 0.01 punti.csv\n"
     "         centroide --report --input csv --weight clienti --group zona dati.csv\n"
     "\n"
     "Stato di uscita: 0 fine normale; 1 errore (anche su stderr) o file troppo\n"
     "corto; 2 uso errato o nessun terminale adatto; 130 Ctrl+C; 129 terminale\n"
     "perso; 131 Ctrl+\\; 143 SIGTERM; 128 + N un altro segnale N (141 SIGPIPE).\n",
     std::nullopt},
};

// An option's text starts at column 20: two blanks, then its label in 18 columns with at least
// two blanks after it. A label too long for that keeps three blanks before its text, so that the
// text still stands apart from it.
constexpr std::size_t kLabelIndent = 2;
// The longest label that still keeps to the column has 16 characters: 2 of indent, 16 of label and
// 2 blanks make 20.
constexpr std::size_t kLabelColumns = 18;
constexpr const char* kLongLabelGap = "   ";

// The usage lines fit a terminal of 80 columns; a line that goes on is indented under the first
// option of "centroide --report".
constexpr std::size_t kUsageColumns = 79;
constexpr const char* kUsageCommand = "     centroide --report";
constexpr const char* kFieldFilesInUsage = "[opzioni dei file di campo]";

// A newline at the very end starts no further line, so "a\nb\n" gives two lines, and an empty text
// gives none. The results are views into the argument, which must outlive them.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Runs of blanks give no empty words. The min turns npos, found after the last word, into the end
// of the text. The words are views into the argument.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Known by its name, because "--" begins with a dash like an option but only marks where the
// options end.
bool isEndOfOptions(const OptionEntry& entry) { return std::string_view(entry.names) == "--"; }

bool isFlag(const OptionEntry& entry) { return std::holds_alternative<bool CommandLine::*>(entry.target); }

/// The rows of one section of --help.
std::string helpRows(HelpSection section) {
    std::string rows;
    const std::span<const OptionEntry> entries(kOptions);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const OptionEntry& entry = entries[k];
        // Entries marked WithPrevious are passed over here, since the row of the entry before them
        // has already taken them in.
        if (entry.section != section || entry.listing != Listing::OwnLine) continue;
        std::string label(primaryName(entry));
        std::string_view argument = entry.argument;
        // Takes in the run of WithPrevious entries that directly follows, so the table must keep
        // them next to the entry they join. The argument of the last one stands for the whole row.
        for (std::size_t next = k + 1; next < entries.size() && entries[next].listing == Listing::WithPrevious; ++next) {
            label += ", " + std::string(primaryName(entries[next]));
            argument = entries[next].argument;
        }
        if (!argument.empty()) label += " " + std::string(argument);
        label.insert(0, kLabelIndent, ' ');
        // The label already includes its indent here: at 18 characters it is filled up to 20, at
        // 19 it gets the three blanks and its text starts further right.
        if (label.size() + 2 <= kLabelIndent + kLabelColumns) label.resize(kLabelIndent + kLabelColumns, ' ');
        else label += kLongLabelGap;
        bool first = true;
        for (const std::string_view line : linesOf(entry.help)) {
            // Only the first line carries the label; later ones are indented to the text column.
            // An entry with an empty help text gives no row at all.
            rows += first ? label : std::string(kLabelIndent + kLabelColumns, ' ');
            rows += line;
            rows += '\n';
            first = false;
        }
    }
    return rows;
}

/// How one entry stands in the usage lines.
std::string synopsisOf(const OptionEntry& entry) {
    // What is neither an option nor "--" is a positional argument, shown bare; the others get
    // brackets.
    if (!isNamedOption(entry) && !isEndOfOptions(entry)) return entry.argument;
    std::string shown(primaryName(entry));
    if (entry.synopsis == Synopsis::Values) {
        std::string values;
        // Values "a b" are shown as a|b after the option's name.
        for (const std::string_view value : wordsOf(entry.values)) values += (values.empty() ? "" : "|") + std::string(value);
        shown += " " + values;
    } else if (*entry.argument != '\0') {
        shown += " " + std::string(entry.argument);
    }
    return "[" + shown + "]";
}

}  // namespace

// The first of the comma-separated names. Without a comma, find returns npos and substr takes the
// whole text. The view points into the entry's own string.
std::string_view primaryName(const OptionEntry& entry) {
    const std::string_view names = entry.names;
    return names.substr(0, names.find(','));
}

// True for an entry that is registered and typed with a dash. It leaves out "--", entries that
// fill no member and positional arguments, and so decides which entries the completion offers and
// where each stands in the usage lines.
bool isNamedOption(const OptionEntry& entry) {
    return !isEndOfOptions(entry) && !std::holds_alternative<std::monostate>(entry.target) && primaryName(entry).starts_with("-");
}

// CLI11 keeps references to the members of `into` and fills them when it parses, so `into` must
// live at least until parsing is over.
void registerOptions(CLI::App& app, CommandLine& into) {
    app.set_help_flag();  // the help is the program's own, in its own words, and kOptions has it
    for (const OptionEntry& entry : kOptions) {
        // The member's type is known only inside the visitor, which picks the call at compile
        // time. A bool goes to add_flag because add_option would expect a value after it.
        std::visit(
            [&](auto member) {
                using Member = decltype(member);
                if constexpr (std::is_same_v<Member, bool CommandLine::*>) app.add_flag(entry.names, into.*member);
                else if constexpr (!std::is_same_v<Member, std::monostate>) app.add_option(entry.names, into.*member);
            },
            entry.target);
    }
}

// Names the options that belong to one kind of input. FieldFiles also takes in those for CSV and
// for GIS layers, but asking for CsvFiles does not bring in the general field file options.
std::vector<std::string> optionsFor(OptionScope scope) {
    std::vector<std::string> names;
    for (const OptionEntry& entry : kOptions) {
        // An option of CSV files alone, or of GDAL's layers alone, is one of the field files too.
        const bool within = entry.scope == scope || (scope == OptionScope::FieldFiles &&
                                                     (entry.scope == OptionScope::CsvFiles || entry.scope == OptionScope::GisFiles));
        // Asking for AnyFile gives an empty list, since its options are tied to no kind of file.
        if (within && scope != OptionScope::AnyFile) names.emplace_back(primaryName(entry));
    }
    return names;
}

std::string helpText() {
    std::string text;
    for (const HelpPiece& piece : kHelpPage) {
        text += piece.text;
        if (piece.section) text += helpRows(*piece.section);
    }
    return text;
}

// Builds the usage in two parts: a line with the general options as alternatives, then the report
// command with its words wrapped to the terminal.
std::string usageText() {
    std::string general;
    for (const OptionEntry& entry : kOptions) {
        if (entry.section == HelpSection::General) general += (general.empty() ? "" : " | ") + std::string(primaryName(entry));
    }
    // The options first, then the field files' in one, then the end of the options and the files.
    std::vector<std::string> words;
    for (const OptionEntry& entry : kOptions) {
        if (entry.section == HelpSection::Report && entry.synopsis != Synopsis::Omitted && isNamedOption(entry)) {
            words.push_back(synopsisOf(entry));
        }
    }
    words.emplace_back(kFieldFilesInUsage);
    for (const OptionEntry& entry : kOptions) {
        // Picks up what the loop above left out, "--" and the positional arguments, so that they
        // stand last, in the order of the table.
        if (entry.synopsis != Synopsis::Omitted && !isNamedOption(entry)) words.push_back(synopsisOf(entry));
    }
    std::string text = "uso: centroide [" + general + "]\n";
    std::string line = kUsageCommand;
    for (const std::string& word : words) {
        // The 1 counts the blank before the word. Breaking between whole words keeps a bracketed
        // option in one piece, and the 23 blanks of a new line put its first word under the first
        // option above.
        if (line.size() + 1 + word.size() > kUsageColumns) {
            text += line + "\n";
            line = std::string(std::string_view(kUsageCommand).size(), ' ');
        }
        line += " " + word;
    }
    return text + line + "\n";
}

// Collects two things in one walk: the long names, offered for a word that begins with a dash, and
// the case branches that complete the value after an option.
std::string bashCompletion() {
    std::string names, cases;
    for (const OptionEntry& entry : kOptions) {
        if (!isNamedOption(entry)) continue;
        std::string_view all = entry.names;
        std::string pattern;
        while (!all.empty()) {
            const std::size_t comma = all.find(',');
            const std::string_view name = all.substr(0, comma);
            // Short names are not offered, but they do enter the pattern, so the value after a
            // short name is completed as well.
            if (name.starts_with("--")) names += (names.empty() ? "" : " ") + std::string(name);
            pattern += (pattern.empty() ? "" : "|") + std::string(name);
            all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
        }
        // A flag takes no value, so it gets no branch and the word after it is completed like any
        // other.
        if (isFlag(entry)) continue;
        // A value that is no file and no word of a list (a column, a delimiter) has nothing to offer.
        const std::string reply = entry.takesFile ? "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")"
                                  : *entry.values != '\0'
                                      ? "mapfile -t COMPREPLY < <(compgen -W '" + std::string(entry.values) + "' -- \"$cur\")"
                                      : "COMPREPLY=()";
        // The return keeps a value from going on to the completion of options and files further
        // down in the script.
        cases += "        " + pattern + ") " + reply + "; return ;;\n";
    }
    // Names and values are placed between single quotes in the script, so none in the table may
    // contain one. The branches for the previous word come first, then the search for "--", then
    // the choice between options and files by the current word.
    return "# bash completion of centroide's options, made from the program's table of options.\n"
           "_centroide() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} word\n"
           "    case $prev in\n" +
           cases +
           "    esac\n"
           "    # After \"--\" every word is a file name.\n"
           "    for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
           "        [ \"$word\" = -- ] && { mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return; }\n"
           "    done\n"
           "    case $cur in\n"
           "        -*) mapfile -t COMPREPLY < <(compgen -W '" +
           names +
           "' -- \"$cur\") ;;\n"
           "        *) mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
           "    esac\n"
           "}\n"
           "complete -o filenames -F _centroide centroide\n";
}

}  // namespace centroide
