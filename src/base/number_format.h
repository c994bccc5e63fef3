#pragma once
// The console number format (how every number appears on the screen) and the numeric
// reading (how typed and read texts become numbers).

#include <string_view>

#include "base/text.h"

namespace centroide {

/// Significant digits of the console number format for single values.
inline constexpr int kSingleDigits = 7;
/// Significant digits used for the 32-bit location code of the error report.
inline constexpr int kLongDigits = 15;

/// Sign character (blank or '-'), body, one blank: " .1 ", "-2.5 ", " 1.234568E+7 ".
/// Error 6 for a value that is infinite or not a number.
Text formatNumber(Extended value, int significantDigits = kSingleDigits);

/// The same without the blank after it, for a number that more text follows on its line.
Text formatNumberInText(Extended value, int significantDigits = kSingleDigits);

/// The numeric reading of a text: decimal with optional exponent, or &H/&O/&Q/&B/& integers.
/// Never fails; a text that does not start with a number gives 0.
Extended numericValue(std::string_view text);

}  // namespace centroide
