/*
 * Turns an error number, together with the code of the step that raised it, into a short Italian
 * message. errorMessage chooses by the number; overflow goes on to overflowMessage, which chooses
 * by the step, and the subscript and text length errors look at the step themselves. The results
 * are views of string literals, so they stay valid for the whole run and a report of exhausted
 * memory allocates nothing for its wording. Numbers and steps without a case of their own end in a
 * default text.
 */
#include "base/error_messages.h"

#include "base/location_codes.h"
#include "base/program_error.h"

namespace centroide {

namespace {

// Splits error 6 by step, because one number covers different faults: a comma that is not there, a
// value beyond the range, a sum that grew too large. Step 1630 gives "riga senza virgola", step
// 1800 the number outside the single range.
std::string_view overflowMessage(std::uint16_t code) {
    using namespace location;
    switch (code) {
        // Code 0 stands for results computed in double, so this is the one text that names the
        // double range.
        case kReportResults:
            return "risultato fuori dall'intervallo della doppia precisione";
        case kPlanarFirstComma:
        case kSpatialFirstComma:
            return "riga senza virgola";
        case kPlanarSecondComma:
        case kSpatialSecondComma:
            return "riga senza la seconda virgola";
        // Y is the last field of a planar line, so what can be lacking after it is the line end;
        // in a spatial line it is the third comma.
        case kPlanarYAppend:
            return "riga senza a capo alla fine";
        case kSpatialThirdComma:
            return "riga senza la terza virgola";
        case kSpatialZFirst:
            return "riga senza il valore Z";
        case kPlanarXValue:
        case kPlanarYValue:
        case kSpatialXValue:
        case kSpatialYValue:
        case kSpatialZValue:
            return "numero fuori dall'intervallo della singola precisione";
        case kPlanarSumX:
        case kPlanarSumY:
        case kSpatialSumX:
        case kSpatialSumY:
        case kSpatialSumZ:
            return "somma delle coordinate fuori dall'intervallo della singola precisione";
        case kPlanarCentroidDistance:
        case kPlanarGridDistance:
        case kSpatialCentroidDistance:
        case kSpatialGridDistance:
            return "distanza fuori dall'intervallo della singola precisione";
        case kPlanarCentroidSum:
        case kPlanarGridSum:
        case kSpatialCentroidSum:
        case kSpatialGridSum:
            return "somma delle distanze fuori dall'intervallo della singola precisione";
        // Steps without a case, such as the centroids at 360 and 945, end here, so a new location
        // code needs a case only when this wording would mislead.
        default:
            return "valore fuori dall'intervallo della singola precisione";
    }
}

}  // namespace

std::string_view errorMessage(int number, std::uint16_t code) {
    switch (number) {
        case error::kIllegalCall:
            return "chiamata non valida";
        case error::kOverflow:
            return overflowMessage(code);
        case error::kSubscript:
            // Only the two steps that store X, 1740 and 1880, mean that the file has too many
            // points. Error 9 from another step, such as the Y store at 1810, gets the general
            // text.
            return code == location::kPlanarXStore || code == location::kSpatialXStore ? "troppi punti: al massimo 999"
                                                                                       : "indice fuori dalla tabella";
        case error::kOutOfMemory:
            return "memoria esaurita";
        case error::kTextTooLong:
            return code == location::kLineAppend ? "riga troppo lunga" : "testo troppo lungo";
        case error::kBadFileNumber:
            return "file non aperto";
        case error::kFileNotFound:
            return "file non trovato";
        case error::kFileChanged:
            return "il file e' cambiato tra una lettura e l'altra";
        case error::kFileAlreadyOpen:
            return "file gia' aperto";
        case error::kDiskFull:
            return "disco pieno";
        case error::kDeviceIo:
            return "errore di lettura";
        case error::kInputPastEnd:
            return "lettura oltre la fine del file";
        case error::kBadFileName:
            return "nome di file non valido";
        case error::kTooManyFiles:
            return "troppi file aperti";
        case error::kDeviceUnavailable:
            return "dispositivo non disponibile";
        case error::kPermissionDenied:
            return "file occupato o permesso negato";
        case error::kDiskNotReady:
            return "disco non pronto";
        case error::kDiskMedia:
            return "errore del supporto";
        case error::kPathAccess:
            return "accesso negato, o non e' un file";
        case error::kPathNotFound:
            return "cartella non trovata";
        // An unlisted number still gets a text, so callers need no test for an empty message.
        default:
            return "errore";
    }
}

}  // namespace centroide
