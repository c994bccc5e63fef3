#pragma once
// What the report hears from the terminal it runs in: a break, and the width of the line its
// progress is drawn on.

namespace centroide {

/// From now on SIGINT, SIGTERM and SIGHUP, unless they are ignored, only note a break (a blocked
/// read returns, so that the break is heard), for the report to end its output well formed;
/// and a write to a closed pipe or past the file size limit only fails (EPIPE, EFBIG), so that
/// a closed stderr or a full file does not end the report in the middle of a record.
void catchReportBreaks();
/// 128 + the first break signal caught, or 0.
int reportBreakStatus();
/// The columns of the terminal on the standard error; 0 when it is none or will not say.
int standardErrorColumns();

}  // namespace centroide
