/*
 * Gathers report records in waiting_ and writes them to a C stream, remembering the first error
 * that is not a mere interruption. The calls go begin, then record for each entry, then end, so
 * that the CSV header or the JSON brackets surround the records. Each of them adds to waiting_ and
 * passes it through flush and put, which call failed to choose between trying again and giving up.
 * Once failure_ is set, nothing more goes out. writeFailure puts the error into Italian words.
 */
#include "report/checked_writer.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "console/file_system.h"
#include "report/field_entries.h"

namespace centroide {

namespace {

// Entries whose texts are made ahead wait until this much of them is there: a write for each
// row of a hundred thousand would cost more than the row.
constexpr std::size_t kWriteBytes = 64 << 10;

}  // namespace

void CheckedWriter::begin() {
    if (format_ == ReportFormat::Csv) waiting_ = csvHeader(semicolon_);
    if (format_ == ReportFormat::Json) waiting_ = kJsonStart;
    // Flushed at once, so the start is out, or its failure known, before the first record is made.
    flush();
}

void CheckedWriter::record(const FileReport& report) {
    if (failure_ != 0) return;  // nothing more is written, and nothing need be made
    // The comma goes before a record, not after it, so the last one needs no correction when the
    // array is closed. The test must come before the count goes up.
    if (format_ == ReportFormat::Json) waiting_ += records_ == 0 ? "\n  " : ",\n  ";
    ++records_;
    const RecordForm form{format_, semicolon_};
    EntriesAhead* ahead = report.ahead.entries;
    // No text may be ready for this slot even when entries are made ahead; the record is then
    // built here in the same form.
    const std::optional<std::string_view> made = ahead != nullptr ? ahead->text(report.ahead.slot, form) : std::nullopt;
    if (made) {
        waiting_ += *made;
    } else {
        appendRecord(waiting_, report, form);
    }
    // A record not made ahead goes out at once. The others wait for 65536 bytes or for the last
    // entry, which must flush or the tail would stay behind.
    if (ahead == nullptr || ahead->lastOfAll(report.ahead.slot) || waiting_.size() >= kWriteBytes) flush();
}

void CheckedWriter::end() {
    if (format_ == ReportFormat::Json) waiting_ += jsonEnd(records_ == 0);
    flush();
}

// A break's signal may cut a write short (the signals do not restart calls): what is left is
// written again.
void CheckedWriter::put(std::string_view text) {
    // Goes on from the bytes already accepted, so a retry repeats nothing; a lasting failure ends
    // the loop through failure_.
    for (std::size_t done = 0; failure_ == 0 && done < text.size();) {
        // Cleared so that failed does not judge a short write by an error left from an earlier
        // call.
        errno = 0;
        done += std::fwrite(text.data() + done, 1, text.size() - done, out_);
        if (done < text.size()) failed();
    }
}

void CheckedWriter::flush() {
    put(waiting_);
    // Emptied after a failure too: the text is dropped, not kept for another try.
    waiting_.clear();
    while (failure_ == 0 && (errno = 0, std::fflush(out_) != 0)) failed();
    // Catches an error mark left on the stream although the flush itself reported success.
    if (failure_ == 0 && std::ferror(out_)) failure_ = EIO;
}

void CheckedWriter::failed() {
    if (errno == EINTR) {
        // Without this the mark of an interrupted write would remain, and flush would report EIO
        // for a text that a retry had written whole.
        std::clearerr(out_);
        return;
    }
    // Reached only while failure_ is 0, as both callers test it first, so the first error is kept.
    // EIO stands in when the system gave no number, since 0 would mean success.
    failure_ = errno != 0 ? errno : EIO;
}

std::string writeFailure(int errnoValue) {
    // Refusal codes and errno values share one switch, so they must differ; two equal case labels
    // would not compile.
    switch (errnoValue) {
        case refusal::kFolder:
            return "e' una cartella";
        case refusal::kFifo:
            return "e' una FIFO, non un file normale";
        case refusal::kDevice:
            return "e' un dispositivo, non un file normale";
        case refusal::kSocket:
            return "e' un socket, non un file normale";
        case refusal::kStandardOutput:
            return "e' lo standard output";
        case refusal::kStandardError:
            return "e' lo standard error";
        case refusal::kUnreachable:
            return "i collegamenti non portano al file che il percorso apre";
        case ELOOP:
            return "troppi collegamenti simbolici";
        case ENOSPC:
            return "dispositivo pieno";
        case EBADF:
            return "standard output chiuso";
        case EPIPE:
            return "pipe chiusa dall'altro lato";
        case EIO:
            return "errore di input/output";
        case EFBIG:
            return "file troppo grande";
#ifdef EDQUOT
        // Not every platform defines this number.
        case EDQUOT:
            return "quota del disco esaurita";
#endif
        case ENOENT:
            return "cartella non trovata";
        case EACCES:
        case EPERM:
            return "permesso negato";
        case EROFS:
            return "file system di sola lettura";
        case EISDIR:
            return "e' una cartella";
        case ENOTDIR:
            return "una parte del percorso non e' una cartella";
        default:
            return "errore di sistema " + std::to_string(errnoValue) + " (" + std::strerror(errnoValue) + ")";
    }
}

}  // namespace centroide
