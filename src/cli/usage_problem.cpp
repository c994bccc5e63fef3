/*
 * Turns a parse failure of the option library into one Italian message. usageProblem tells the
 * kind of failure by its exception class, then cuts the option and the value out of the library's
 * own English text, so it depends on that wording. For an unknown option it asks meantOption,
 * which compares the typed name with the long names in kOptions by editDistance and gives back the
 * nearest one within a limit set by length.
 */
#include "cli/usage_problem.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

#include "base/escaping.h"
#include "cli/options.h"

namespace centroide {
namespace {

/// The edits (a character added, taken away, changed, or two neighbours swapped) that make
/// one text of the other: the optimal string alignment distance.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 are pure additions or removals.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // "weigth" against "weight": d[4][4] is 0, so the swap makes d[6][6] 1, where changing
            // both letters would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string meantOption(std::string_view typed) {
    typed = typed.substr(0, typed.find('='));
    // For a text of dashes alone the search gives npos; the min turns that into an empty name
    // instead of a substr that throws.
    const std::string_view bare = typed.substr(std::min(typed.find_first_not_of('-'), typed.size()));
    std::string best;
    // One above the largest distance allowed below, so the first name within its limit is taken.
    std::size_t bestDistance = 3;
    // In the table's order: of two names as near, the first is meant.
    for (const OptionEntry& entry : kOptions) {
        if (!isNamedOption(entry)) continue;
        std::string_view names = entry.names;
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            const std::string_view full = names.substr(0, comma);
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
            if (!full.starts_with("--")) continue;  // a one-letter name is never suggested
            const std::string_view name = full.substr(2);
            const std::size_t distance = editDistance(bare, name);
            const std::size_t shorter = std::min(bare.size(), name.size());
            const std::size_t allowed = shorter >= 6 ? 2 : shorter >= 3 ? 1 : 0;
            // "-weight" is at distance 0 from "weight" and still gets "--weight", since the dashes
            // are compared only here.
            if (distance <= allowed && distance < bestDistance && full != typed) {
                best = full;
                bestDistance = distance;
            }
        }
    }
    return best;
}

std::string usageProblem(const CLI::App& app, const CLI::ParseError& failure) {
    const std::string what = failure.what();
    const std::size_t colon = what.find(": ");
    const std::string after = colon == std::string::npos ? what : what.substr(colon + 2);
    if (dynamic_cast<const CLI::ExtrasError*>(&failure)) {
        for (const std::string& extra : app.remaining()) {
            // A lone "-" or a plain word is no mistyped option; with nothing else left over, the
            // message after the loop is used.
            if (extra.size() < 2 || extra[0] != '-') continue;
            const std::string meant = meantOption(extra);
            return "opzione sconosciuta: " + nameInUtf8(extra) + (meant.empty() ? "" : "; forse si intendeva " + meant + "?");
        }
        return "argomento non previsto: " + nameInUtf8(after);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&failure)) {
        // "Could not convert: --tri = abc"
        const std::size_t equals = after.find(" = ");
        if (equals != std::string::npos) {
            return "valore non ammesso per " + nameInUtf8(after.substr(0, equals)) + ": " + nameInUtf8(after.substr(equals + 3));
        }
        return "valore non ammesso: " + nameInUtf8(after);
    }
    // Without the colon there is no option name to cut out, and the general message at the end
    // serves.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) && colon != std::string::npos) {
        const std::string option = what.substr(0, colon);
        if (what.find("missing") != std::string::npos) return option + " vuole un valore";
        if (what.find("At Most") != std::string::npos) return option + " va dato una volta sola";
        return option + ": numero di valori sbagliato";
    }
    return "argomenti non validi";
}

}  // namespace centroide
