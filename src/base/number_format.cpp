/*
 * Converts numbers to their console texts and texts back to numbers. For writing, decimalDigits
 * supplies rounded digits and an exponent, which formatNumber lays out as a whole number, a plain
 * decimal or a form with E. For reading, numericValue collects digits and exponent itself and
 * leaves the final conversion to strtold, or passes a text that begins with & to radixValue.
 * Writing raises error 6 for a value that is not finite; reading raises no program error and uses
 * the leading part it understands.
 */
#include "base/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace centroide {

namespace {

// Decimal digits of the magnitude as the format sees them: 18 significant digits first,
// then rounded again to the format's digits (the double rounding is intended).
struct DecimalDigits {
    std::string digits;  // d1 ... dk, no trailing zeros
    int exponent;        // magnitude = 0.d1...dk * 10^exponent
};

// Expects a finite magnitude above zero. 123.456 at 7 digits is printed as 1.23456...e+02 and
// comes back as digits "123456" with exponent 3.
DecimalDigits decimalDigits(Extended magnitude, int significantDigits) {
    char buffer[64];
    // glibc prints long double exactly and rounds to nearest: the 18-digit step.
    std::snprintf(buffer, sizeof buffer, "%.17Le", magnitude);
    // Skips the point at index 1: one digit before it and 17 after it make the 18.
    std::string all(1, buffer[0]);
    all.append(buffer + 2, 17);
    // One more than the printed exponent, because the digits are read as 0.d1d2... and not as
    // d1.d2...
    int exponent = std::atoi(std::strchr(buffer, 'e') + 1) + 1;

    std::string kept = all.substr(0, static_cast<std::size_t>(significantDigits));
    if (significantDigits < 18 && all[static_cast<std::size_t>(significantDigits)] >= '5') {
        // The carry runs left through the nines. 9.9999996 at 7 digits turns 9999999 into zeros,
        // then into 1000000 with the exponent raised from 1 to 2, which is 10.
        int i = significantDigits - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            kept.insert(kept.begin(), '1');
            kept.pop_back();
            ++exponent;
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
    return {kept, exponent};
}

}  // namespace

Text formatNumberInText(Extended value, int significantDigits) {
    Text number = formatNumber(value, significantDigits);
    number.pop_back();
    return number;
}

Text formatNumber(Extended value, int significantDigits) {
    // Must come before decimalDigits, which searches for an 'e' that printf does not write for an
    // infinity or a NaN.
    if (!std::isfinite(value)) raiseError(error::kOverflow);
    // Negative zero compares equal too, so it is shown without a minus sign.
    if (value == 0) return " 0 ";

    const auto [digits, e] = decimalDigits(std::fabs(value), significantDigits);
    const int k = static_cast<int>(digits.size());
    const int n = significantDigits;

    Text body(1, value < 0 ? '-' : ' ');
    const auto e0 = static_cast<std::size_t>(e > 0 ? e : 0);
    // Whole numbers of at most n places: 1200 has digits "12" and e = 4, so two zeros are
    // appended.
    if (e >= k && e <= n) {
        body.append(digits).append(static_cast<std::size_t>(e - k), '0');
    } else if (e < k && k - e <= n) {
        // Here k - e is the count of places after the point, at most n. 12.5 (e = 2) is split
        // after two digits; 0.05 (e = -1) gets one zero after the point and no zero before it.
        if (e > 0) {
            body.append(digits, 0, e0).append(1, '.').append(digits, e0, std::string::npos);
        } else {
            body.append(1, '.').append(static_cast<std::size_t>(-e), '0').append(digits);
        }
    } else {
        body.append(1, digits[0]);
        if (k > 1) body.append(1, '.').append(digits, 1, std::string::npos);
        // One digit stands before the point, so the exponent is one less than e: 12345678 has e =
        // 8 and is shown as 1.234568E+7.
        const int shown = e - 1;
        body.append(shown >= 0 ? "E+" : "E-").append(std::to_string(shown >= 0 ? shown : -shown));
    }
    body.push_back(' ');
    return body;
}

namespace {

bool isLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above every base, so a character that is no digit ends the number.
    return 99;
}

// Reads on from the character after the &. Reading stops at the first character that is no digit
// of the base, so &O18 gives 1.
Extended radixValue(std::string_view text, std::size_t at) {
    int base = 8;
    if (at < text.size()) {
        switch (text[at]) {
            case 'H':
            case 'h':
                base = 16;
                ++at;
                break;
            case 'O':
            case 'o':
            case 'Q':
            case 'q':
                base = 8;
                ++at;
                break;
            case 'B':
            case 'b':
                base = 2;
                ++at;
                break;
            default:
                break;  // base 8, and this character is the first digit examined
        }
    }
    long value = 0;
    bool anyDigit = false;
    for (; at < text.size(); ++at) {
        const int digit = digitValue(text[at]);
        if (digit >= base) break;
        anyDigit = true;
        value = value * base + digit;
        // Tested after each digit, so value cannot overflow however long the text is.
        if (value > 0xFFFF) return 0;  // more than 16 bits
    }
    if (!anyDigit) return 0;
    // The 16 bits are taken as a signed integer: &HFFFF gives -1.
    return static_cast<Extended>(value >= 0x8000 ? value - 0x10000 : value);
}

}  // namespace

// Whatever follows the number is ignored, so "12abc" gives 12. For "0.05" the digits are "5",
// integerDigits is 0 and pointShift is -1, which makes 0.5 * 10^-1.
Extended numericValue(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isLeadingSpace(text[at])) ++at;
    if (at < text.size() && text[at] == '&') return radixValue(text, at + 1);

    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

    // Up to 18 significant digits are kept exactly; later ones only move the decimal point.
    std::string significant;
    long pointShift = 0;  // value = 0.significant... * 10^(integerDigits) before the exponent
    long integerDigits = 0;
    bool anyDigit = false;
    bool seenPoint = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        anyDigit = true;
        // Leading zeros are not stored, so they use up none of the 18 digits.
        if (significant.empty() && c == '0') {
            if (seenPoint) --pointShift;  // a leading zero after the point lowers the magnitude
            continue;
        }
        if (!seenPoint) ++integerDigits;
        if (significant.size() < 18) significant.push_back(c);
    }
    if (!anyDigit) return 0;

    long exponent = 0;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e' || text[at] == 'D' || text[at] == 'd')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negativeExponent = text[at++] == '-';
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            exponent = exponent * 10 + (text[at] - '0');
            // Capped at each step so that a long exponent cannot overflow, while its digits are
            // still consumed.
            if (exponent > 9999) exponent = 9999;
        }
        if (negativeExponent) exponent = -exponent;
    }
    // Only zeros were read, so there is no digit to build the literal from; the sign is kept.
    if (significant.empty()) return negative ? -0.0L : 0.0L;

    // magnitude = 0.d1d2... * 10^decimalExponent, i.e. d1.d2... * 10^(decimalExponent - 1)
    const long decimalExponent = integerDigits + pointShift + exponent;
    const long scientific = decimalExponent - 1;
    Extended magnitude;
    // From 10^4932 up the result is 2^127, which a single can hold, so storing "1E5000" raises no
    // error, while "1E100" is read as it stands and fails in storeSingle.
    if (scientific >= 4932) {
        magnitude = 0x1p127L;
    } else if (scientific < -4933) {
        magnitude = 0;
    } else {
        std::string literal = significant.substr(0, 1) + "." + significant.substr(1) + "e" + std::to_string(scientific);
        // strtold expects the locale's decimal point, so the literal's '.' needs a numeric locale
        // that uses it.
        magnitude = std::strtold(literal.c_str(), nullptr);  // correctly rounded to extended
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace centroide
