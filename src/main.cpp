// centroide: centroid, extremes and equidistant grid point of a set of points read from a
// comma-separated file, on an 80 x 25 text screen.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/driver.h"
#include "console/file_system.h"
#include "console/terminal.h"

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

    std::setlocale(LC_ALL, "");
    if (const std::string reason = centroide::TerminalFace::unsupportedReason(); !reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }

    centroide::RunOutcome outcome;
    {
        centroide::TerminalFace terminal;
        if (!terminal.started()) {
            std::fputs("centroide: impossibile usare questo terminale\n", stderr);
            return 2;
        }
        centroide::SystemClock clock;
        centroide::RealFileSystem files;
        outcome = centroide::analysisDriver(terminal, clock, files);
    }  // the terminal is given back here, on every way out of the run
    if (!outcome.afterword.empty()) std::fputs(outcome.afterword.c_str(), stderr);
    return outcome.exitStatus;
}
