/*
 * Checks the low-level number routines: writing integers as digits, wrapping doubles to 32 and 16
 * bits, and parsing printf conversions. Digits are compared with std::to_string over edge values
 * and random ones; the other tests are tables. The last two tests belong together, since one
 * covers the parsing of a single conversion and the other the whole number formats that allow
 * exactly one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "startup/number_text.h"

namespace {

TEST(IntegerDigits, AsPrintfWritesThem) {
    std::mt19937_64 rng(7);
    std::vector<int64_t> values = {0, 1, -1, 9, 10, 99, 100, -32768, 32767, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    // Both sides of each power of ten are where the digit count changes. The bound stops p before
    // multiplying by ten could overflow.
    for (int64_t p = 10; p < INT64_MAX / 10; p *= 10)
        for (int64_t v : {p - 1, p, p + 1}) values.insert(values.end(), {v, -v});
    // The random shift spreads the values over all magnitudes; without it nearly all would have 18
    // or 19 digits.
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
    for (int64_t v : values) {
        // One byte more than the longest text, filled with a marker: the byte after the digits
        // must be untouched, so no NUL is written either.
        char out[integer_text_size + 1];
        std::memset(out, 0x5a, sizeof out);
        size_t n = integer_to_digits(v, out);
        ASSERT_LE(n, integer_text_size);
        ASSERT_EQ(out[n], 0x5a) << v;
        ASSERT_EQ(std::string(out, n), std::to_string(v));
    }
    char out[integer_text_size];
    // The digits are written while the constructor's arguments are evaluated, before it copies
    // from out. This value fills 20 characters, as many as INT64_MIN with its sign.
    EXPECT_EQ(std::string(out, unsigned_to_digits(UINT64_MAX, out)), "18446744073709551615");
}

// The fraction is dropped toward zero before the bits are taken, so -2.9 gives -2, or 0xfffffffe.
// For -32769 the low half of 0xffff7fff is 0x7fff, which is 32767. Infinities and NaN give 0.
TEST(IntegerWrap, LowBitsOfTheIntegerPart) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double d;
        uint32_t low32;
        int16_t low16;
    } rows[] = {
        {0, 0, 0},
        {-0.0, 0, 0},
        {2.9, 2, 2},
        {-2.9, 0xfffffffe, -2},
        {70000, 70000, 4464},
        {32768, 32768, -32768},
        {-32769, 0xffff7fff, 32767},
        {4294967296.0 + 5, 5, 5},
        {-4294967296.0 - 5, 0xfffffffb, -5},
        {1e300, 0, 0},   // a multiple of 2^32
        {std::ldexp(1.0, 52) + 65537, 65537, 1},
        {inf, 0, 0},
        {-inf, 0, 0},
        {std::nan(""), 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(low_32_bits(r.d), r.low32) << r.d;
        EXPECT_EQ(to_int16(r.d), r.low16) << r.d;
        // The same 16 bits read without a sign, so one column of the table serves both functions.
        EXPECT_EQ(to_uint16(r.d), static_cast<uint16_t>(r.low16)) << r.d;
    }
}

// Width and precision are -1 when absent, while a bare "." means precision 0. Leading zeros are
// flags, so "007.010f" has width 7 and precision 10. Oversized numbers stop at spec_number_ceiling
// but their digits are still consumed, and a text that ends early gives conversion 0.
TEST(ConversionSpecs, OneParserForEveryFormat) {
    struct Row {
        const char* text;   // after the "%"
        unsigned flags;
        int width, precision;
        bool width_star, precision_star, long_qualifier;
        char conversion;
        size_t length;
    } rows[] = {
        {"d", 0, -1, -1, false, false, false, 'd', 1},
        {"-08.3f|", flag_minus | flag_zero, 8, 3, false, false, false, 'f', 6},
        {"+ #0-+x", flag_plus | flag_space | flag_hash | flag_zero | flag_minus, -1, -1, false, false, false, 'x', 7},
        {"*.*e", 0, -1, -1, true, true, false, 'e', 4},
        {".g", 0, -1, 0, false, false, false, 'g', 2},
        {"5ld", 0, 5, -1, false, false, true, 'd', 3},
        {"007.010f", flag_zero, 7, 10, false, false, false, 'f', 8},
        {"99999999999999.2147483648g", 0, spec_number_ceiling, spec_number_ceiling, false, false, false, 'g', 26},
        {"12", 0, 12, -1, false, false, false, 0, 2},
        {"", 0, -1, -1, false, false, false, 0, 0},
        {"lq", 0, -1, -1, false, false, true, 'q', 2},
    };
    for (const Row& r : rows) {
        ConversionSpec spec;
        const char* end = parse_conversion(r.text, spec);
        EXPECT_EQ(static_cast<size_t>(end - r.text), r.length) << r.text;
        EXPECT_EQ(spec.flags, r.flags) << r.text;
        EXPECT_EQ(spec.width, r.width) << r.text;
        EXPECT_EQ(spec.precision, r.precision) << r.text;
        EXPECT_EQ(spec.width_star, r.width_star) << r.text;
        EXPECT_EQ(spec.precision_star, r.precision_star) << r.text;
        EXPECT_EQ(spec.long_qualifier, r.long_qualifier) << r.text;
        EXPECT_EQ(spec.conversion, r.conversion) << r.text;
    }
}

// The host format is rebuilt from the parsed parts: repeated flags collapse, "%i" becomes "%d",
// and "l" disappears because kind already carries the width. Stars, a second conversion or none at
// all make the format bad.
TEST(ConversionSpecs, NumberFormatsTakeExactlyOneNumericConversion) {
    struct Row {
        const char* text;
        NumberFormatKind kind;
        const char* host;
    } rows[] = {
        {"%.6g", NumberFormatKind::floating, "%.6g"},
        {"<%--08.2lf%%>", NumberFormatKind::floating, "<%-08.2f%%>"},
        {"%i", NumberFormatKind::signed16, "%d"},
        {"%ld", NumberFormatKind::signed32, "%d"},
        {"%#x", NumberFormatKind::unsigned16, "%#x"},
        {"%lo", NumberFormatKind::unsigned32, "%o"},
        {"%d %d", NumberFormatKind::bad, ""},
        {"%s", NumberFormatKind::bad, ""},
        {"%*d", NumberFormatKind::bad, ""},
        {"%.*f", NumberFormatKind::bad, ""},
        {"plain", NumberFormatKind::bad, ""},
        {"100%", NumberFormatKind::bad, ""},
        {"%5%", NumberFormatKind::bad, ""},
    };
    for (const Row& r : rows) {
        NumberFormat f = parse_number_format(r.text);
        EXPECT_EQ(f.kind, r.kind) << r.text;
        if (r.kind != NumberFormatKind::bad) EXPECT_EQ(f.host, r.host) << r.text;
    }
}

}  // namespace
