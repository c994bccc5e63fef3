#pragma once
// GDAL as the program uses it: its drivers registered once, and its messages, which are
// English and would go to the standard error, kept from every output while a call runs, so
// that a failure is said in the program's words.

#include <string>

namespace centroide {

/// While it lives, every message GDAL gives on this thread comes here instead of the standard
/// error (the last failure kept, warnings dropped). Makes sure the drivers are registered.
class GdalMessages {
public:
    GdalMessages();
    ~GdalMessages();
    GdalMessages(const GdalMessages&) = delete;
    GdalMessages& operator=(const GdalMessages&) = delete;

    /// GDAL's number of the last failure (CPLE_*), 0 when none came.
    int lastFailure() const { return lastFailure_; }
    /// The last failure's reason in Italian, by the kind GDAL gives it (its English text is
    /// never shown: a file's own text may be in it). `doing`: what was being done, "leggere".
    std::string reason(const char* doing) const;
    void clear() { lastFailure_ = 0; }

    /// Called by the handler.
    void heard(int errorClass, int number);

private:
    int lastFailure_ = 0;
};

/// The reason for a GDAL failure number, in Italian.
std::string gdalReason(int number, const char* doing);

}  // namespace centroide
