#include "pointfile/file_hints.h"

#include <algorithm>
#include <array>

#include "base/cp437.h"
#include "console/point_file.h"

namespace centroide {

namespace {

/// What one pass over the bytes (to the end mark, as the point file reads them) found.
struct FileShape {
    std::size_t carriageReturns = 0, lineFeeds = 0;
    bool semicolons = false, extraCommas = false, blankAtEnd = false;
    Text lastLine, current;
    std::size_t lineNumber = 0;
};

bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\n' || c == ' ' || c == '\t'; });
}

void endLine(FileShape& shape, std::size_t expectedCommas) {
    if (shape.lineNumber > 0) {  // the first line holds the labels
        const std::string_view line = shape.current;
        if (line.find(';') != std::string_view::npos) shape.semicolons = true;
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) > expectedCommas) shape.extraCommas = true;
        shape.blankAtEnd = isBlank(line);
    }
    ++shape.lineNumber;
    shape.current.clear();
}

}  // namespace

std::vector<Text> fileHints(FileSystem& fileSystem, std::string_view name, PointSetKind kind) {
    OpenResult opened = fileSystem.openForReading(name.substr(0, kMaxFileName));
    if (!opened.source) return {};
    const std::size_t expectedCommas = kind == PointSetKind::Bidimensional ? 2 : 3;
    FileShape shape;
    std::array<unsigned char, 65536> buffer{};
    bool ended = false;
    while (!ended) {
        const long got = opened.source->read(buffer.data(), buffer.size());
        if (got == ByteSource::kInterrupted) continue;
        if (got <= 0) break;
        for (long k = 0; k < got; ++k) {
            const unsigned char c = buffer[static_cast<std::size_t>(k)];
            if (c == PointFile::kEndOfFileMark) {
                ended = true;
                break;
            }
            if (c == '\n') ++shape.lineFeeds;
            if (c == '\r') {
                ++shape.carriageReturns;
                endLine(shape, expectedCommas);
                continue;
            }
            if (shape.current.size() < kMaxTextLength) shape.current.push_back(static_cast<char>(c));
        }
    }

    const Text file = "centroide: " + cp437ToUtf8(name) + ": ";
    std::vector<Text> hints;
    if (shape.carriageReturns == 0 && shape.lineFeeds > 0) {
        hints.push_back(file + "le righe finiscono solo con LF (a capo Unix) e il programma vede una riga sola; "
                               "servono CR LF o CR: convertire con unix2dos, oppure con sed 's/$/\\r/'");
        return hints;
    }
    // The rest after the last carriage return: a lone line feed ends a CR LF file; anything
    // more is a last line that the line count leaves out.
    if (shape.carriageReturns > 0 && !isBlank(shape.current)) {
        hints.push_back(file + "l'ultima riga non finisce con un a capo (CR LF) e non e' stata presa come punto");
    }
    if (shape.semicolons) {
        hints.push_back(file + "i campi sono separati da punti e virgola (un CSV all'italiana); "
                               "il programma separa con la virgola e legge altri numeri");
    }
    if (shape.extraCommas) {
        hints.push_back(file + "ci sono righe con piu' virgole del previsto, forse virgole decimali (450,5): "
                               "il programma le legge come separatori e legge altri numeri");
    }
    if (shape.blankAtEnd && shape.lineNumber > 1) {
        hints.push_back(file + "c'e' una riga vuota alla fine del file: va tolta, ogni riga dopo la prima e' un punto");
    }
    return hints;
}

std::vector<Text> hintsFor(FileSystem& fileSystem, const std::vector<FileRead>& filesRead) {
    std::vector<Text> hints;
    std::vector<Text> seen;
    for (const FileRead& file : filesRead) {
        if (std::find(seen.begin(), seen.end(), file.name) != seen.end()) continue;
        seen.push_back(file.name);
        for (Text& hint : fileHints(fileSystem, file.name, file.kind)) hints.push_back(std::move(hint));
    }
    return hints;
}

}  // namespace centroide
