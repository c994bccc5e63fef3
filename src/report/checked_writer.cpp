#include "report/checked_writer.h"

#include <cerrno>
#include <cstring>

#include "console/file_system.h"

namespace centroide {

void CheckedWriter::begin() {
    if (format_ == ReportFormat::Csv) put(csvHeader(semicolon_));
    if (format_ == ReportFormat::Json) put(kJsonStart);
    flush();
}

void CheckedWriter::record(const FileReport& report) {
    if (format_ == ReportFormat::Text && report.result) put(textReport(report) + "\n");
    if (format_ == ReportFormat::Csv) put(csvRow(report, semicolon_));
    if (format_ == ReportFormat::Json) put(jsonElement(report, records_ == 0));
    ++records_;
    flush();
}

void CheckedWriter::end() {
    if (format_ == ReportFormat::Json) put(jsonEnd(records_ == 0));
    flush();
}

// A break's signal may cut a write short (the signals do not restart calls): what is left is
// written again.
void CheckedWriter::put(const std::string& text) {
    for (std::size_t done = 0; failure_ == 0 && done < text.size();) {
        errno = 0;
        done += std::fwrite(text.data() + done, 1, text.size() - done, out_);
        if (done < text.size()) failed();
    }
}

void CheckedWriter::flush() {
    while (failure_ == 0 && (errno = 0, std::fflush(out_) != 0)) failed();
    if (failure_ == 0 && std::ferror(out_)) failure_ = EIO;
}

void CheckedWriter::failed() {
    if (errno == EINTR) {
        std::clearerr(out_);
        return;
    }
    failure_ = errno != 0 ? errno : EIO;
}

std::string writeFailure(int errnoValue) {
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
