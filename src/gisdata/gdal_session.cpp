/*
 * Collects GDAL's errors while a GdalMessages object lives and words the last failure in Italian.
 * The constructor pushes a handler that hands each message's class and number back to the object,
 * dropping GDAL's text; reason() then turns the kept number into a phrase.
 */
#include "gisdata/gdal_session.h"

#include <cpl_error.h>
#include <gdal.h>

#include <mutex>

namespace centroide {

namespace {

void CPL_STDCALL keepMessage(CPLErr errorClass, CPLErrorNum number, const char* /*text*/) {
    if (auto* messages = static_cast<GdalMessages*>(CPLGetErrorHandlerUserData())) {
        messages->heard(static_cast<int>(errorClass), static_cast<int>(number));
    }
}

std::once_flag registered;

}  // namespace

// GDAL's handler stack is per thread and holds a bare `this`: destroy the object on the thread
// that made it, in reverse order of nesting.
GdalMessages::GdalMessages() {
    CPLPushErrorHandlerEx(keepMessage, this);
    // A driver that cannot load says so while registering: heard here, not on stderr.
    std::call_once(registered, [] { GDALAllRegister(); });
    // Failures heard while registering must not pass for the caller's own.
    lastFailure_ = 0;
}

GdalMessages::~GdalMessages() { CPLPopErrorHandler(); }

void GdalMessages::heard(int errorClass, int number) {
    // Warnings leave the number alone. An unnumbered failure becomes CPLE_AppDefined, as CPLE_None
    // here means nothing failed.
    if (errorClass >= CE_Failure) lastFailure_ = number == CPLE_None ? CPLE_AppDefined : number;
}

std::string GdalMessages::reason(const char* doing) const { return gdalReason(lastFailure_, doing); }

// `doing` is joined straight to "li": "legger" gives "leggerli".
std::string gdalReason(int number, const char* doing) {
    const std::string what = doing;
    switch (number) {
        case CPLE_OutOfMemory:
            return "memoria esaurita";
        case CPLE_FileIO:
            return "errore di lettura o di scrittura del file";
        case CPLE_OpenFailed:
            return "GDAL non riesce ad aprirlo";
        case CPLE_NotSupported:
            return "il formato non permette di " + what + " questi dati";
        case CPLE_NoWriteAccess:
            return "scrittura non permessa";
        case CPLE_UserInterrupt:
            return "interrotto";
        case CPLE_IllegalArg:
        case CPLE_AppDefined:
        case CPLE_ObjectNull:
        case CPLE_AssertionFailed:
            return "dati non validi per il formato (GDAL non riesce a " + what + "li)";
        case CPLE_None:
            return "GDAL non riesce a " + what + "li";
        default:
            return "errore di GDAL numero " + std::to_string(number) + " nel " + what;
    }
}

}  // namespace centroide
