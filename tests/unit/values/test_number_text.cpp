/*
 * Holds the number-to-text code to what the C library prints, using tables of edge cases and long
 * runs of random input. A Conversion comes from parse_conversion or from ConversionMaker; a layout
 * function turns it and a value into a ConversionLayout, and laid_out writes that as a string to
 * compare with snprintf. Other tests cover plain integer digits, wrapping of doubles to 16 and 32
 * bits, and whole number formats with literal text. The random generators have fixed seeds, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "values/number_text.h"

namespace {

TEST(IntegerDigits, AsPrintfWritesThem) {
    std::mt19937_64 rng(7);
    std::vector<int64_t> values = {0, 1, -1, 9, 10, 99, 100, -32768, 32767, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    // The bound keeps p *= 10 from overflowing: the last power used is 10^17, and 10^18 ends the
    // loop. The neighbours p - 1 and p + 1 straddle the point where the digit count changes, as 99
    // and 100 do.
    for (int64_t p = 10; p < INT64_MAX / 10; p *= 10)
        for (int64_t v : {p - 1, p, p + 1}) values.insert(values.end(), {v, -v});
    // A shift of 0 to 63 bits spreads the values over all magnitudes; unshifted draws would nearly
    // all have 18 or 19 digits.
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
    for (int64_t v : values) {
        // The extra byte lets out[n] be read even when the text fills integer_text_size. It must
        // still hold the 0x5a fill, which shows that no terminator or stray digit was written
        // after the text.
        char out[integer_text_size + 1];
        std::memset(out, 0x5a, sizeof out);
        size_t n = integer_to_digits(v, out);
        ASSERT_LE(n, integer_text_size);
        ASSERT_EQ(out[n], 0x5a) << v;
        ASSERT_EQ(std::string(out, n), std::to_string(v));
    }
    char out[integer_text_size];
    // Both arguments are evaluated before the string constructor reads out, so the digits are in
    // place by then.
    EXPECT_EQ(std::string(out, unsigned_to_digits(UINT64_MAX, out)), "18446744073709551615");
}

TEST(IntegerWrap, LowBitsOfTheIntegerPart) {
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is dropped toward zero and the low bits of the integer are kept. So 70000 gives
    // 70000 - 65536 = 4464 in 16 bits, and -32769 is 0xffff7fff, whose low half 0x7fff reads as
    // 32767. Infinities and NaN give 0.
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
        // The unsigned result must have the same 16 bits as the signed one, so -2 is expected as
        // 65534.
        EXPECT_EQ(to_uint16(r.d), static_cast<uint16_t>(r.low16)) << r.d;
    }
}

TEST(Conversions, OneParserForEveryFormat) {
    // A width or precision of -1 means none was given; a star sets its own flag and leaves the
    // number at -1. A lone point means precision 0. Zeros before the width are flags, so
    // "007.010f" has width 7 and precision 10. Oversized numbers stop at the ceiling, yet their
    // digits are still consumed.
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
        {"99999999999999.2147483648g", 0, conversion_number_ceiling, conversion_number_ceiling, false, false, false, 'g', 26},
        {"12", 0, 12, -1, false, false, false, 0, 2},
        {"", 0, -1, -1, false, false, false, 0, 0},
        {"lq", 0, -1, -1, false, false, true, 'q', 2},
    };
    for (const Row& r : rows) {
        Conversion conv;
        const char* end = parse_conversion(r.text, conv);
        // The length includes the conversion letter and nothing after it: "-08.3f|" stops after 6
        // characters, before the bar. When the text ends first, the conversion is 0 and the end is
        // the terminating NUL.
        EXPECT_EQ(static_cast<size_t>(end - r.text), r.length) << r.text;
        EXPECT_EQ(conv.flags, r.flags) << r.text;
        EXPECT_EQ(conv.width, r.width) << r.text;
        EXPECT_EQ(conv.precision, r.precision) << r.text;
        EXPECT_EQ(conv.width_star, r.width_star) << r.text;
        EXPECT_EQ(conv.precision_star, r.precision_star) << r.text;
        EXPECT_EQ(conv.long_qualifier, r.long_qualifier) << r.text;
        EXPECT_EQ(conv.conversion, r.conversion) << r.text;
    }
}

TEST(Conversions, NumberFormatsTakeExactlyOneNumericConversion) {
    // The host format is the one handed to snprintf: repeated flags collapse, the l is dropped and
    // %i becomes %d. The l still decides the kind, 32 bits with it and 16 without. "%%" counts as
    // literal text, while a star, a second conversion or a lone closing percent sign makes the
    // format bad.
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
        if (r.kind != NumberFormatKind::bad) {
            EXPECT_EQ(f.host, r.host) << r.text;
        }
    }
}

// ---- the writers against the C library

class ConversionMaker {
public:
    explicit ConversionMaker(uint64_t seed) : rng_(seed) {}
    // n must not be 0, as it is the divisor.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    Conversion conv(const char* conversions) {
        Conversion s;
        // The string must not be empty, since its length goes to below().
        s.conversion = conversions[below(static_cast<unsigned>(std::strlen(conversions)))];
        for (unsigned f : {flag_minus, flag_plus, flag_space, flag_hash, flag_zero})
            if (below(4) == 0) s.flags |= f;
        // Half the conversions get a width, mostly under 12 and at most 59; the rest keep the
        // default.
        if (below(2)) s.width = static_cast<int>(below(3) ? below(12) : below(60));
        // Precision stops at 128, the largest that layout_floating is expected to handle itself.
        if (below(3)) s.precision = static_cast<int>(below(4) ? below(10) : below(129));
        return s;
    }
    double value() {
        // Many of these sit where output changes form: exact ties such as 0.125 and 2.5, values
        // that round up to another digit such as 999999.5, and the ends of the double range.
        static const double specials[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.125, 2.5, -2.5, 0.05, 9.5, 99.5, 1e-5, 1e-4,
                                          0.0001234, 123456.0, 999999.5, 1e6, 1e15, 1e16, 1e17, 1e18, 9.9999995,
                                          9007199254740993.0, 18014398509481984.0, 1e22, 1e300, -1e300, 1e-300,
                                          DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 3.1459, 1.0 / 3, 2.0 / 3,
                                          HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")};
        switch (below(5)) {
        case 0:
            return specials[below(sizeof specials / sizeof specials[0])];
        case 1: {   // any bit pattern
            uint64_t bits = rng_();
            double d;
            // Copying the bytes keeps the bits as drawn, so infinities, NaNs and denormals can
            // turn up.
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 2:   // whole numbers of every size, and their neighbours
            // The shift leaves 53 bits, which a double holds exactly. The exponent runs from -53
            // to 16, so magnitudes stay below 2^69.
            return std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(below(70)) - 53) * (below(2) ? 1 : -1);
        case 3:   // short decimals, where ties in rounding live
            // For example, 125 / 10^3 is exactly 0.125, a tie at two decimals.
            return static_cast<double>(static_cast<int>(below(200000)) - 100000) / std::pow(10.0, below(8));
        default:
            // A fraction in [0, 1) is scaled by 2^-100 up to 2^99.
            return std::ldexp(static_cast<double>(rng_() >> 11) / 9007199254740992.0, static_cast<int>(below(200)) - 100);
        }
    }
    // Public because the integer test draws raw bits from the same sequence.
    std::mt19937_64 rng_;
};

// The conversion must have no star, as d is the only argument passed. The buffer is ample for the
// precisions used here: -DBL_MAX with 128 decimals takes 1 + 309 + 1 + 128 = 439 characters.
std::string library_text(const Conversion& conv, double d) {
    char host[host_format_size];
    build_host_format(conv, host);
    char text[1024];
    int n = std::snprintf(text, sizeof text, host, d);
    return std::string(text, static_cast<size_t>(n));
}

// The string gets exactly the length the layout announces, and write_layout must report the same
// count. A position it skipped would show up as a question mark.
std::string laid_out(const ConversionLayout& layout) {
    std::string text(layout.length(), '?');
    EXPECT_EQ(write_layout(layout, text.data()), text.size());
    return text;
}

TEST(ConversionWriters, FloatingAsTheCLibraryWritesIt) {
    ConversionMaker make(12);
    // Shared by all rounds, so each layout is written out before the next one is made.
    char body[conversion_body_size];
    for (int i = 0; i < 400000; ++i) {
        Conversion conv = make.conv("eEfFgG");
        double d = make.value();
        ConversionLayout layout;
        if (!layout_floating(conv, d, body, layout)) {   // only %#g of a finite number is left out
            // A refusal is accepted only for this case; infinities and NaN must be laid out even
            // with the # flag. The | 0x20 folds G into g.
            ASSERT_TRUE((conv.flags & flag_hash) && (conv.conversion | 0x20) == 'g' && std::isfinite(d));
            continue;
        }
        char host[host_format_size];
        build_host_format(conv, host);
        ASSERT_EQ(laid_out(layout), library_text(conv, d)) << host << " of " << d;
    }
}

TEST(ConversionWriters, LongPrecisionsAreLeftToTheCLibrary) {
    Conversion conv;
    conv.conversion = 'f';
    conv.precision = 129;
    char body[conversion_body_size];
    ConversionLayout layout;
    EXPECT_FALSE(layout_floating(conv, DBL_MAX, body, layout));
    // One less than the refused precision, with the longest whole part a double can have, to fill
    // the body buffer as far as %f can.
    conv.precision = 128;
    ASSERT_TRUE(layout_floating(conv, -DBL_MAX, body, layout));
    EXPECT_EQ(laid_out(layout), library_text(conv, -DBL_MAX));
}

TEST(ConversionWriters, IntegersAsTheCLibraryWritesThem) {
    ConversionMaker make(13);
    char body[conversion_body_size];
    for (int i = 0; i < 200000; ++i) {
        Conversion conv = make.conv("diouxX");
        bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
        uint32_t bits = static_cast<uint32_t>(make.rng_() >> (make.below(33)));
        // Zero would hardly ever come up among 32 random bits, yet it has its own rule: with
        // precision 0 it prints no digits.
        if (make.below(8) == 0) bits = make.below(3);
        ConversionLayout layout;
        char host[host_format_size];
        build_host_format(conv, host);
        char expected[256];
        if (is_signed) {
            int32_t v = static_cast<int32_t>(bits);
            // The sign and the magnitude are passed apart. Subtracting in 64 unsigned bits avoids
            // signed overflow: INT32_MIN gives 2147483648, which an int32_t cannot hold.
            layout_integer(conv, v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), body, layout);
            std::snprintf(expected, sizeof expected, host, v);
        } else {
            layout_integer(conv, false, bits, body, layout);
            std::snprintf(expected, sizeof expected, host, bits);
        }
        ASSERT_EQ(laid_out(layout), expected) << host << " of " << bits;
    }
}

TEST(ConversionWriters, TextIsCutAndPadded) {
    // Precision shortens a string but width never does: "abc" in width 1 stays whole. "3.0s" cuts
    // the text to nothing and then pads it to three spaces. The zero flag still pads text with
    // spaces.
    struct Row {
        const char* format;   // after "%"
        const char* text;
        bool cut;
        const char* expected;
    } rows[] = {
        {"5s", "ab", true, "   ab"},   {"-5s", "ab", true, "ab   "}, {"05s", "ab", true, "   ab"},
        {".1s", "ab", true, "a"},     {"3.0s", "ab", true, "   "},   {".1c", "x", false, "x"},
        {"1s", "abc", true, "abc"},
    };
    for (const Row& r : rows) {
        Conversion conv;
        parse_conversion(r.format, conv);
        ConversionLayout layout;
        layout_text(conv, r.text, std::strlen(r.text), r.cut, layout);
        EXPECT_EQ(laid_out(layout), r.expected) << r.format;
    }
}

TEST(ConversionWriters, NumberFormatsWithTheirLiteralText) {
    // 2.25 is an exact tie and rounds to the even digit, 2.2. -1.5 becomes -1, which is ffff in 16
    // bits. %.6g changes to exponent form at 1000000, where the exponent reaches the precision. A
    // null expectation leaves snprintf as the only reference.
    struct Row {
        const char* format;
        double d;
        const char* expected;
    } rows[] = {
        {"<%.1f%%>", 2.25, "<2.2%>"}, {"%%%5.2e|", -1234.5, "%-1.23e+03|"}, {"%ld", 70000.5, "70000"},
        {"%x", -1.5, "ffff"},         {"%.6g", 1234567, "1.23457e+06"},    {"%.6g", 100000, "100000"},
        {"%.6g", 999999, "999999"},   {"%.6g", 1000000, "1e+06"},          {"%.300f", 0.5, nullptr},
    };
    for (const Row& r : rows) {
        NumberFormat f = parse_number_format(r.format);
        char out[2048];
        size_t n = number_format_text(f, r.d, out, sizeof out);
        // Floating formats can be checked by passing r.d to snprintf with the host format. The
        // integer kinds would need a converted argument, so they are compared with the table
        // alone.
        if (f.kind == NumberFormatKind::floating) {
            char expected[2048];
            std::snprintf(expected, sizeof expected, f.host.c_str(), r.d);
            if (r.expected) {
                EXPECT_STREQ(expected, r.expected) << r.format;   // the table itself is right
            }
            EXPECT_EQ(std::string(out, n), expected) << r.format;
        } else {
            EXPECT_EQ(std::string(out, n), r.expected) << r.format;
        }
    }
    // Written only when the text and a NUL fit.
    NumberFormat f = parse_number_format("ab%.2f");
    char out[8] = "xxxxxxx";
    // Six characters and the NUL fill the seven bytes exactly.
    EXPECT_EQ(number_format_text(f, 1.5, out, 7), 6u);
    EXPECT_STREQ(out, "ab1.50");
    // "ab10.50" needs eight bytes, so the seven offered stay untouched and only the needed length
    // comes back.
    EXPECT_EQ(number_format_text(f, 10.5, out + 1, 7), 7u);
    EXPECT_STREQ(out, "ab1.50");
}

}  // namespace
