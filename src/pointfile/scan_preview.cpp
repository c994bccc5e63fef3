#include "pointfile/scan_preview.h"

#include "pointfile/line_reader.h"
#include "screen/frame.h"

namespace centroide {

namespace {

constexpr std::string_view kScanning = "lettura del file, attendere";
constexpr std::string_view kPreviewPrompt = "il file appena letto contiene le seguenti linee, continuare Y/N";
constexpr std::string_view kTooShort = "errore: il file risulta di sole";

/// A line as the preview shows it: without its first character (the line feed that begins
/// every line but the first of a CR LF file).
Text withoutFirstCharacter(const Text& text) { return lastChars(text, textLength(text) - 1); }

void reopen(RunContext& run, std::uint16_t openCode) {
    run.pointFile.closePointFile();
    run.pointFile.closeAllFiles();
    run.locationCode = openCode;
    run.pointFile.openForReading(run.state.fileName);
}

}  // namespace

void scanFile(RunContext& run) {
    run.locationCode = 2500;
    drawHeader(run.console, run.state);
    run.state.lineCount = 0;
    writeCentred(run.console, 8, kScanning);
    run.console.showNow();  // the scan of a large file is long: the user sees at once that it runs
    reopen(run, 2550);
    for (;;) {
        const LineRecord line = readLine(run);
        run.locationCode = 2560;
        run.state.lineCount = addSingle(run.state.lineCount, 1);
        if (line.atEnd) break;
    }
    run.state.lineCount = addSingle(run.state.lineCount, -1);
}

bool previewFile(RunContext& run) {
    Console& console = run.console;
    run.locationCode = 2600;
    drawHeader(console, run.state);
    writeCentred(console, 8, kPreviewPrompt);
    run.pointFile.closePointFile();
    run.pointFile.closeAllFiles();

    if (run.state.lineCount < 3) {
        run.locationCode = 2610;
        run.stderrLines = Text(kTooShort) + formatNumber(run.state.lineCount) + "righe\n";
        console.moveCursor(10, 1);
        console.writeText(kTooShort);
        console.writeNumber(run.state.lineCount);
        console.writeText("righe");
        console.endLine();
        endProgram(run, 1);
    }

    reopen(run, 2660);
    LineRecord line;
    for (SingleReal k = 1; k <= 3; k = addSingle(k, 1)) {
        line = readLine(run);
        run.locationCode = 2670;
        console.moveCursor(9 + toInteger16(k), 1);
        console.writeNumber(k);
        console.writeText("    ");
        console.writeText(withoutFirstCharacter(line.text));
        console.endLine();
    }
    console.moveCursor(13, 1);
    console.writeText("...    ...............");
    console.endLine();

    // At least one line follows the three shown, since at least 4 calls reached the end.
    do {
        run.state.lastLineText = line.text;
        line = readLine(run);
    } while (!line.atEnd);
    run.locationCode = 2680;
    console.moveCursor(14, 1);
    console.writeText("end    ");
    console.writeText(withoutFirstCharacter(run.state.lastLineText));
    console.endLine();

    if (!waitForYesNo(console)) return false;
    run.state.pointCount = addSingle(run.state.lineCount, -1);
    return true;
}

}  // namespace centroide
