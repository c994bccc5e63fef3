#include "base/error_messages.h"

#include "base/program_error.h"

namespace centroide {

namespace {

std::string_view overflowMessage(std::uint16_t code) {
    switch (code) {
        case 1630: case 1830: return "riga senza virgola";
        case 1690: case 1850: return "riga senza la seconda virgola";
        case 1780: return "riga senza a capo alla fine";
        case 1890: return "riga senza la terza virgola";
        case 1920: return "riga senza il valore Z";
        case 1730: case 1800: case 1870: case 1900: case 1930:
            return "numero fuori dall'intervallo della singola precisione";
        case 340: case 350: case 925: case 930: case 940:
            return "somma delle coordinate fuori dall'intervallo della singola precisione";
        case 640: case 710: case 1125: case 1160: return "distanza fuori dall'intervallo della singola precisione";
        case 650: case 720: case 1130: case 1165:
            return "somma delle distanze fuori dall'intervallo della singola precisione";
        default: return "valore fuori dall'intervallo della singola precisione";
    }
}

}  // namespace

std::string_view errorMessage(int number, std::uint16_t code) {
    switch (number) {
        case error::kIllegalCall: return "chiamata non valida";
        case error::kOverflow: return overflowMessage(code);
        case error::kSubscript: return code == 1740 || code == 1880 ? "troppi punti: al massimo 999" : "indice fuori dalla tabella";
        case error::kOutOfMemory: return "memoria esaurita";
        case error::kTextTooLong: return code == 1480 ? "riga troppo lunga" : "testo troppo lungo";
        case error::kBadFileNumber: return "file non aperto";
        case error::kFileNotFound: return "file non trovato";
        case error::kFileAlreadyOpen: return "file gia' aperto";
        case error::kDeviceIo: return "errore di lettura";
        case error::kInputPastEnd: return "lettura oltre la fine del file";
        case error::kBadFileName: return "nome di file non valido";
        case error::kTooManyFiles: return "troppi file aperti";
        case error::kDeviceUnavailable: return "dispositivo non disponibile";
        case error::kPermissionDenied: return "file occupato o permesso negato";
        case error::kDiskNotReady: return "disco non pronto";
        case error::kDiskMedia: return "errore del supporto";
        case error::kPathAccess: return "accesso negato, o non e' un file";
        case error::kPathNotFound: return "cartella non trovata";
        default: return "errore";
    }
}

}  // namespace centroide
