#pragma once
// The first two passes over the point file: counting its lines, then showing the first three
// and the last data line for the user to accept. Each pass returns what it read; the screen
// forms draw it, and the report takes the reading alone.

#include <array>
#include <vector>

#include "run/run_context.h"

namespace centroide {

/// The counting pass: the readLine calls it takes to reach the end, less one. The hints of the
/// file go into `hints`, also when the pass fails (the rest of a file is read for them, not
/// of a stream).
SingleReal countLines(RunContext& run, std::vector<Text>& hints);
/// The counting pass on the screen: the header and the notice, then countLines into lineCount.
void scanFile(RunContext& run, std::vector<Text>& hints);

/// What the preview pass read: the first three lines and the last data line.
struct PreviewLines {
    std::array<Text, 3> first;
    Text last;
};

/// Shows the preview pass's lines as they are read.
class PreviewView {
public:
    virtual ~PreviewView() = default;
    virtual void tooShort(SingleReal lineCount) = 0;
    virtual void line(SingleReal k, const Text& text) = 0;
    virtual void lastLine(const Text& text) = 0;
};

/// The message of a file of fewer than 3 counted lines, which no pass can analyse; empty for a
/// file of 3 or more. The screens show it and end; the report gives the file its failure.
Text tooShortMessage(SingleReal lineCount);

/// The preview pass. A file of fewer than 3 counted lines ends the program with a message
/// (repeated in stderrLines); `view`, when given, is told each line as it is read.
PreviewLines readPreview(RunContext& run, PreviewView* view);
/// The preview on the screen: true when the user accepts (pointCount is then lineCount - 1),
/// false when not.
bool previewFile(RunContext& run);

}  // namespace centroide
