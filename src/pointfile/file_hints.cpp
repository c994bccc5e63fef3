/*
 * Collects simple facts about a point file's lines while its bytes go by and turns them into
 * Italian hints. A FileShape from fileShapeFor carries the whole state: takeByte and takeBytes
 * feed it in file order, and a carriage return makes endLine judge the line held in current. Once
 * the bytes are over, hintsOf reads the flags and counts and builds the texts. misfitOf goes the
 * other way, from a finished hint back to its reason, so both depend on the same wording
 * constants. hintsFor merges the hints of several reads, one set per file name.
 */
#include "pointfile/file_hints.h"

#include <algorithm>
#include <cstring>

#include "base/cp437.h"

namespace centroide {

namespace {

/// Where the point-file format is the problem, the way to read the file anyway.
constexpr std::string_view kAsItIs = "; centroide --report --input csv FILE legge il file cosi' com'e'";
// The three hints whose point-file reading reads other numbers than the file holds (each
// followed by kAsItIs), known by their whole text after the name.
constexpr std::string_view kLineFeedsOnly =
    "le righe finiscono solo con LF (a capo Unix) e il programma vede una riga sola; "
    "servono CR LF o CR: convertire con unix2dos, oppure con sed 's/$/\\r/'";
constexpr std::string_view kSemicolons =
    "i campi sono separati da punti e virgola (un CSV all'italiana); il programma separa con la virgola e legge altri numeri";
constexpr std::string_view kExtraCommas =
    "ci sono righe con piu' virgole del previsto, forse virgole decimali (450,5): "
    "il programma le legge come separatori e legge altri numeri";

// A line feed counts as blank because in a CR LF file it begins the following line. An empty line
// is blank too.
bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\n' || c == ' ' || c == '\t'; });
}

void endLine(FileShape& shape) {
    // The labels may hold semicolons or extra commas without harm, so only later lines are judged.
    if (shape.lineNumber > 0) {  // the first line holds the labels
        const std::string_view line = shape.current;
        if (line.find(';') != std::string_view::npos) shape.semicolons = true;
        // For a planar set "1,450,5,3" has 3 commas against the 2 expected, so the flag is set. It
        // stays set whatever the later lines hold.
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) > shape.expectedCommas) shape.extraCommas = true;
        // Overwritten at each data line, unlike the two flags above, so in the end it speaks of
        // the last line closed by a carriage return.
        shape.blankAtEnd = isBlank(line);
    }
    ++shape.lineNumber;
    shape.current.clear();
}

}  // namespace

FileShape fileShapeFor(PointSetKind kind) {
    FileShape shape;
    // The separators of "num , X , Y" are two, those of "num , X , Y , Z" three.
    shape.expectedCommas = kind == PointSetKind::Bidimensional ? 2 : 3;
    return shape;
}

void takeByte(FileShape& shape, unsigned char c) {
    if (c == '\n') ++shape.lineFeeds;
    if (c == '\r') {
        ++shape.carriageReturns;
        endLine(shape);
        return;
    }
    // A line is kept only up to the longest text, so a file without carriage returns cannot fill
    // the memory; what lies beyond is not searched for separators.
    if (shape.current.size() < kMaxTextLength) shape.current.push_back(static_cast<char>(c));
}

void takeBytes(FileShape& shape, const unsigned char* bytes, std::size_t count) {
    const unsigned char* const end = bytes + count;
    while (bytes < end) {
        const auto* cr = static_cast<const unsigned char*>(std::memchr(bytes, '\r', static_cast<std::size_t>(end - bytes)));
        const unsigned char* stop = cr != nullptr ? cr : end;
        // Line feeds are counted over the whole stretch, before the cut below, as takeByte counts
        // those it does not keep.
        shape.lineFeeds += static_cast<std::size_t>(std::count(bytes, stop, '\n'));
        // The inner minimum keeps this unsigned subtraction from wrapping below zero.
        const std::size_t room = kMaxTextLength - std::min(kMaxTextLength, shape.current.size());
        shape.current.append(reinterpret_cast<const char*>(bytes), std::min(room, static_cast<std::size_t>(stop - bytes)));
        // The unfinished line stays in current, so a line may be split over several calls.
        if (cr == nullptr) return;
        takeByte(shape, '\r');
        bytes = cr + 1;
    }
}

std::vector<Text> hintsOf(const FileShape& shape, std::string_view name) {
    const Text file = "centroide: " + cp437ToUtf8(name) + ": ";
    std::vector<Text> hints;
    // Without a carriage return endLine has never run and the flags say nothing, so this hint
    // stands alone.
    if (shape.carriageReturns == 0 && shape.lineFeeds > 0) {
        hints.push_back(file + Text(kLineFeedsOnly) + Text(kAsItIs));
        return hints;
    }
    // The rest after the last carriage return: a lone line feed ends a CR LF file; anything
    // more is a last line that the line count leaves out.
    if (shape.carriageReturns > 0 && !isBlank(shape.current) && !shape.endUnknown) {
        hints.push_back(file + "l'ultima riga non finisce con un a capo (CR LF) e non e' stata presa come punto");
    }
    if (shape.semicolons) {
        hints.push_back(file + Text(kSemicolons) + Text(kAsItIs));
    }
    if (shape.extraCommas) {
        hints.push_back(file + Text(kExtraCommas) + Text(kAsItIs));
    }
    // With "a", "1,2,3" and an empty line, each ended by CR LF, the last closed line is a lone
    // line feed, so the hint is given.
    if (shape.blankAtEnd && shape.lineNumber > 1 && !shape.endUnknown) {
        hints.push_back(file + "c'e' una riga vuota alla fine del file: va tolta, ogni riga dopo la prima e' un punto");
    }
    return hints;
}

PointFileMisfit misfitOf(std::string_view hint) {
    // The match is made at the end of the hint, since the file name at its start could itself
    // contain such words.
    const auto endsWith = [&](std::string_view body) {
        const Text tail = ": " + Text(body) + Text(kAsItIs);
        return hint.size() > tail.size() && hint.substr(hint.size() - tail.size()) == tail;
    };
    if (endsWith(kLineFeedsOnly)) return PointFileMisfit::LineFeedsOnly;
    if (endsWith(kSemicolons)) return PointFileMisfit::Semicolons;
    if (endsWith(kExtraCommas)) return PointFileMisfit::DecimalCommas;
    return PointFileMisfit::None;
}

std::vector<Text> hintsFor(const std::vector<FileRead>& filesRead) {
    std::vector<Text> hints;
    std::vector<Text> seen;
    for (const FileRead& file : filesRead) {
        // A file read more than once gives the hints of its first entry only, even if a later one
        // was read as another kind.
        if (std::find(seen.begin(), seen.end(), file.name) != seen.end()) continue;
        seen.push_back(file.name);
        hints.insert(hints.end(), file.hints.begin(), file.hints.end());
    }
    return hints;
}

}  // namespace centroide
