// centroide: centroid, extremes and equidistant grid point of a set of points read from a
// comma-separated file, on an 80 x 25 text screen.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "analysis/driver.h"
#include "platform/real_file_system.h"
#include "platform/system_clock.h"
#include "platform/posix_threads.h"
#include "platform/terminal.h"

#ifndef CENTROIDE_VERSION
#define CENTROIDE_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage = "uso: centroide [--help | --version]\n";

constexpr const char* kHelp =
    "centroide: centroide, minimi, massimi e punto equidistante di un insieme di punti\n"
    "letti da un file CSV (num , X , Y oppure num , X , Y , Z; la prima riga contiene le\n"
    "etichette delle colonne), su uno schermo di testo di 80 x 25.\n"
    "\n"
    "uso: centroide [--help | --version]\n"
    "Il programma chiede il tipo di insieme (BI o TRI), il nome del file e il passo della\n"
    "griglia (0.1, 0.01, 0.001); X, 0 o Ctrl+C escono.\n"
    "Stato di uscita: 0 fine normale, 1 errore (riportato anche su stderr), 2 uso errato o\n"
    "nessun terminale adatto, 130 Ctrl+C.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::puts("centroide " CENTROIDE_VERSION);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Only the character type matters; a category naming a locale that is not installed must
    // not take the UTF-8 character type down with it.
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_CTYPE, "");
    if (const std::string reason = centroide::TerminalFace::unsupportedReason(); !reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }

    centroide::RunOutcome outcome;
    try {
        centroide::TerminalFace terminal;
        if (!terminal.started()) {
            std::fputs("centroide: impossibile usare questo terminale\n", stderr);
            return 2;
        }
        centroide::SystemClock clock;
        centroide::RealFileSystem files;
        centroide::PosixThreadStarter threads;
        outcome = centroide::analysisDriver(terminal, clock, files, &threads);
    } catch (const std::exception& failure) {  // the terminal has been given back by now
        std::fprintf(stderr, "centroide: errore interno: %s\n", failure.what());
        return 1;
    } catch (...) {
        std::fputs("centroide: errore interno\n", stderr);
        return 1;
    }
    if (!outcome.stderrLines.empty()) std::fputs(outcome.stderrLines.c_str(), stderr);
    return outcome.exitStatus;
}
