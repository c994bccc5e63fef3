/*
 * Checks how numbers are written for the console, read from typed text and stored as singles, and
 * how the text functions treat positions and counts at their limits. Failing calls throw
 * ProgramError, and the tests compare its number: 5 for a bad argument, 6 for a value that cannot
 * be held, 15 for a text grown too long.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/number_format.h"

namespace centroide {
namespace {

// A positive number has a blank where the minus sign would be, a blank follows, and the zero
// before the point is dropped. The plain form holds up to seven digits: .00001 stays plain, while
// .01234567 would need eight decimals and turns into 1.234567E-2.
TEST(ConsoleNumberFormat, ShowsSevenSignificantDigits) {
    const struct {
        Extended value;
        const char* shown;
    } cases[] = {
        {0, " 0 "},
        {1, " 1 "},
        {-2.5L, "-2.5 "},
        {-0.5L, "-.5 "},
        {0.1L, " .1 "},
        {0.001L, " .001 "},
        {450.5L, " 450.5 "},
        {12.345L, " 12.345 "},
        {3.14159265L, " 3.141593 "},
        {2.0L / 3.0L, " .6666667 "},
        {1234567, " 1234567 "},
        {12345678, " 1.234568E+7 "},
        {10000000, " 1E+7 "},
        {0.00001L, " .00001 "},
        {0.01234567L, " 1.234567E-2 "},
        {0.00000015L, " 1.5E-7 "},
        {1E+20L, " 1E+20 "},
        // Singles show their own digits, not those of the decimal typed.
        {0.1f, " .1 "},
        {0.01f, " .01 "},
        {0.001f, " .001 "},
        {1.0000001f, " 1 "},
        {0.10000001f, " .1 "},
        {7.7452078f, " 7.745208 "},
        {3.2999990f, " 3.299999 "},
        // Rounding carries into a new digit.
        {9999999.5L, " 1E+7 "},
        {999999.95L, " 1000000 "},
        {0x1p127L, " 1.701412E+38 "},
        {-0.0L, " 0 "},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.shown) << static_cast<double>(c.value);
}

TEST(ConsoleNumberFormat, LongFormForLocationCodes) {
    EXPECT_EQ(formatNumber(2550, kLongDigits), " 2550 ");
    EXPECT_EQ(formatNumber(123456789, kLongDigits), " 123456789 ");
    EXPECT_EQ(formatNumber(123456789, kSingleDigits), " 1.234568E+8 ");
}

TEST(ConsoleNumberFormat, RefusesValuesThatAreNoNumber) {
    for (const Extended bad : {std::numeric_limits<Extended>::infinity(), std::nanl("")}) {
        try {
            formatNumber(bad);
            FAIL() << "no error";
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.number, 6);
        }
    }
}

// The longest leading part that forms a number counts and the rest is ignored: "12abc" is 12, "-
// 5" is 0. After & comes hexadecimal with H, binary with B, octal with O, Q or no letter, taken as
// a signed 16-bit value: &H8000 is 32768 - 65536 = -32768, and &H10000, which needs 17 bits, gives
// 0. Decimal input keeps 18 significant digits, so the last three of 123456789012345678901 become
// zeros.
TEST(NumericReading, DecimalAndRadixForms) {
    const struct {
        const char* text;
        Extended value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {" \t\n5", 5},
        {"-2.5", -2.5L},
        {"+3", 3},
        {"1.2.3", 1.2L},
        {"1D2", 100},
        {"1e+2", 100},
        {"2 5", 2},
        {"1E-1", 0.1L},
        {".1", 0.1L},
        {"0.10", 0.1L},
        {"12E", 12},
        {"- 5", 0},
        {"&HFFFF", -1},
        {"&hff", 255},
        {"&H7FFF", 32767},
        {"&H8000", -32768},
        {"&O17", 15},
        {"&q17", 15},
        {"&B101", 5},
        {"&17", 15},
        {"&H", 0},
        {"&H10000", 0},
        {"&8", 0},
        {"&HFZ", 15},
        {"1E9999", 0x1p127L},
        {"-1E99999", -0x1p127L},
        {"1E-5000", 0},
        {"1E4931", 1E4931L},
        {"0.000000000000000000123", 1.23E-19L},
        {"123456789012345678901", 123456789012345678E3L},
        {"1.2345678901234567891", 1.23456789012345678L},
    };
    // Too large an exponent raises no error here: 1E9999 reads as 2 to the 127th, with the sign
    // kept, and 1E-5000 reads as 0.
    for (const auto& c : cases) EXPECT_EQ(numericValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumericReading, TypedFormsOfTheIncrementRoundToOneSingle) {
    for (const char* typed : {"0.1", ".1", "0.10", "1E-1", "1e-1", "+.1"}) {
        EXPECT_EQ(storeSingle(numericValue(typed)), 0.1f) << typed;
    }
    // A near value must stay distinct, or 0.1001 would pass for the increment 0.1.
    EXPECT_NE(storeSingle(numericValue("0.1001")), 0.1f);
}

TEST(SingleStorage, OverflowIsErrorSix) {
    EXPECT_EQ(storeSingle(3.4028234e38L), 3.4028234e38f);
    try {
        storeSingle(numericValue("1E50"));
        FAIL() << "no error";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.number, 6);
    }
}

TEST(TextFunctions, PositionsCountsAndErrors) {
    const auto errorOf = [](auto call) {
        try {
            call();
        } catch (const ProgramError& e) {
            return e.number;
        }
        return 0;
    };
    // Halves go to the even neighbour. That is why -32768.5 still fits, as -32768, while 32767.5
    // becomes 32768 and overflows.
    EXPECT_EQ(toInteger16(2.5L), 2);
    EXPECT_EQ(toInteger16(3.5L), 4);
    EXPECT_EQ(toInteger16(-2.5L), -2);
    EXPECT_EQ(toInteger16(-32768.5L), -32768);
    EXPECT_EQ(errorOf([] { toInteger16(32767.5L); }), 6);
    EXPECT_EQ(errorOf([] { toInteger16(-32769); }), 6);
    EXPECT_EQ(floorOf(-1.5L), -2);
    // Positions count from 1, and one just past the end gives an empty text; position 0 or a
    // negative count is error 5.
    EXPECT_EQ(substring("abcde", 6, 1), "");
    EXPECT_EQ(substring("abcde", 2, 2), "bc");
    EXPECT_EQ(errorOf([] { substring("abcde", 0, 1); }), 5);
    EXPECT_EQ(errorOf([] { substring("abcde", 1, -1); }), 5);
    EXPECT_EQ(lastChars("abcde", 2), "de");
    EXPECT_EQ(lastChars("abcde", 9), "abcde");
    EXPECT_EQ(lastChars("abcde", 0), "");
    EXPECT_EQ(errorOf([] { lastChars("abcde", -1); }), 5);
    // The code is that of an unsigned byte; read as a signed char it would be 196 - 256 = -60.
    EXPECT_EQ(charCode("\xC4x"), 0xC4);
    EXPECT_EQ(errorOf([] { charCode(""); }), 5);
    Text longest(kMaxTextLength, 'a');
    EXPECT_EQ(errorOf([&] { appendChar(longest, 'b'); }), 15);
}

}  // namespace
}  // namespace centroide
