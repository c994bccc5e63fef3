// The numeric reading, the number format and the text rule on arbitrary text.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "console/console.h"
#include "base/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace centroide;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Extended value = numericValue(text);
    if (!std::isfinite(value)) std::abort();  // the largest magnitudes read as 2^127
    const Text shown = formatNumber(value);   // never fails on a finite value
    if (shown.size() < 3 || shown.size() > 24) std::abort();
    try {
        const SingleReal stored = storeSingle(value);
        if (formatNumber(stored).size() > 15) std::abort();
    } catch (const ProgramError& e) {
        if (e.number != error::kOverflow) std::abort();
    }
    const Text answer = answerText(text);
    if (answer.size() > text.size()) std::abort();
    return 0;
}
