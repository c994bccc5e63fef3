/*
 * Reads the point file twice from its start: first to count its lines and gather hints, then to
 * pick out the first three and the last one for the user to confirm. The count must come first,
 * because readPreview relies on run.state.lineCount to know that enough lines follow. The reading
 * functions work without a screen; scanFile and previewFile wrap them with the header and notices,
 * and ScreenPreview draws the lines as they arrive. Acceptance turns the line count into the point
 * count.
 */
#include "pointfile/scan_preview.h"

#include "base/location_codes.h"
#include "pointfile/file_hints.h"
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
    // Set after the closing and before the opening, so a failed open is found under the code of
    // the pass that asked for it.
    run.locationCode = openCode;
    run.pointFile.openForReading(run.state.fileName);
}

class ScreenPreview final : public PreviewView {
public:
    explicit ScreenPreview(Console& console) : console_(console) {}
    void tooShort(SingleReal lineCount) override {
        console_.moveCursor(10, 1);
        console_.writeText(kTooShort);
        console_.writeNumber(lineCount);
        console_.writeText("righe");
        console_.endLine();
    }
    void line(SingleReal k, const Text& text) override {
        console_.moveCursor(9 + toInteger16(k), 1);
        console_.writeNumber(k);
        console_.writeText("    ");
        console_.writeText(withoutFirstCharacter(text));
        console_.endLine();
        if (k == 3) {
            console_.moveCursor(13, 1);
            console_.writeText("...    ...............");
            console_.endLine();
        }
    }
    void lastLine(const Text& text) override {
        console_.moveCursor(14, 1);
        console_.writeText("end    ");
        console_.writeText(withoutFirstCharacter(text));
        console_.endLine();
    }

private:
    Console& console_;
};

}  // namespace

SingleReal countLines(RunContext& run, std::vector<Text>& hints) {
    FileShape shape = fileShapeFor(run.state.kind);
    SingleReal lineCount = 0;
    run.pointFile.readAnew();  // a new analysis reads the file as it is now
    reopen(run, location::kScanOpen);
    try {
        for (;;) {
            const LineRecord line = readLine(run, &shape);
            run.locationCode = location::kScanLine;
            // The call that reaches the end is counted too, and the return takes it off. Five
            // lines ended by CR LF take six calls, the sixth reading only the final line feed, and
            // give 5; a last line without a line end is likewise left out.
            lineCount = addSingle(lineCount, 1);
            if (line.atEnd) break;
        }
    } catch (const ProgramError& failure) {
        // Kept aside so that reading the rest cannot change the place reported for the failure.
        const std::uint16_t failedAt = run.locationCode;
        // A read that failed (not a line the rules refuse) leaves the file's end unseen.
        const bool readFailed = failedAt == location::kLineRead && failure.number != error::kInputPastEnd;
        // The rest is read first, whatever the failure was, because the hints need the whole file.
        // The end is unknown only if that reading also stops short after a failed read.
        if (!readRestInto(run, shape) && readFailed) shape.endUnknown = true;
        run.locationCode = failedAt;
        // Filled before the rethrow, as the caller gets no return value then.
        hints = hintsOf(shape, run.state.fileName);
        throw;
    }
    hints = hintsOf(shape, run.state.fileName);
    return addSingle(lineCount, -1);
}

void scanFile(RunContext& run, std::vector<Text>& hints) {
    run.locationCode = location::kScan;
    drawHeader(run.console, run.state);
    // Stays 0 if the count fails, so no number from an earlier file is left behind.
    run.state.lineCount = 0;
    writeCentred(run.console, 8, kScanning);
    run.console.showNow();  // the scan of a large file is long: the user sees at once that it runs
    run.state.lineCount = countLines(run, hints);
}

Text tooShortMessage(SingleReal lineCount) {
    // The same limit as in readPreview; the two must change together, or a refused file would get
    // an empty message.
    if (lineCount >= 3) return {};
    return Text(kTooShort) + formatNumber(lineCount) + "righe";
}

PreviewLines readPreview(RunContext& run, PreviewView* view) {
    run.pointFile.closePointFile();
    run.pointFile.closeAllFiles();

    if (run.state.lineCount < 3) {
        run.locationCode = location::kTooShort;
        // Stored before the view is told and the program ends, since nothing after endProgram is
        // meant to run for such a file.
        run.stderrLines = tooShortMessage(run.state.lineCount) + "\n";
        if (view) view->tooShort(run.state.lineCount);
        endProgram(run, 1);
    }

    reopen(run, location::kPreviewOpen);
    PreviewLines preview;
    LineRecord line;
    for (SingleReal k = 1; k <= 3; k = addSingle(k, 1)) {
        line = readLine(run);
        run.locationCode = location::kPreviewLine;
        preview.first[static_cast<std::size_t>(toInteger16(k) - 1)] = line.text;
        if (view) view->line(k, line.text);
    }

    // At least one line follows the three shown, since at least 4 calls reached the end.
    do {
        // Holds the line before the one being read, so the piece that reaches the end is dropped.
        // With a count of 3 the fourth call reaches the end and the last line is the third one
        // again.
        preview.last = line.text;
        line = readLine(run);
    } while (!line.atEnd);
    run.locationCode = location::kPreviewLastLine;
    if (view) view->lastLine(preview.last);
    return preview;
}

bool previewFile(RunContext& run) {
    Console& console = run.console;
    run.locationCode = location::kPreview;
    drawHeader(console, run.state);
    writeCentred(console, 8, kPreviewPrompt);
    ScreenPreview view(console);
    // Stored before the question, so it is set even when the user refuses.
    run.state.lastLineText = readPreview(run, &view).last;
    if (!waitForYesNo(console)) return false;
    // The header line is no point: a count of 5 gives 4 points.
    run.state.pointCount = addSingle(run.state.lineCount, -1);
    return true;
}

}  // namespace centroide
