/*
 * Checks conversion between numbers and text, first on bare values and then through Cells.
 * Formatting is compared with snprintf, and parsing is compared bit for bit with a slower strtod
 * reference over fixed edge cases and seeded random texts. The Cell tests add ownership: which
 * casts release a String, which keep it, and when text that may be a number becomes one. The
 * conversion format and the table of character classes are shared state, so the fixtures put them
 * back after each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "exit_capture.h"
#include "values/chars.h"
#include "values/convert.h"
#include "values/diagnostics.h"

namespace {

using zelk_test::capture_exit;

// Parses the format afresh for each call and also checks that the returned length leaves out the
// NUL and agrees with strlen.
std::string formatted(double d, const char* format) {
    char out[scratch_size];
    size_t n = format_number(d, parse_number_format(format), out);
    EXPECT_EQ(n, std::strlen(out));
    return std::string(out, n);
}

TEST(NumberToText, SmallIntegersUseDecimalOthersTheFormat) {
    // Rows on both sides of the 16-bit limits show where plain decimal ends: 1234567 is rounded to
    // six significant digits by the format. Negative zero gives "0", where %.6g itself would write
    // "-0".
    struct Row {
        double d;
        const char* text;
    } rows[] = {
        {3, "3"},           {-32768, "-32768"},    {32767, "32767"},   {32767.5, "32767.5"},
        {32768, "32768"},   {-32769, "-32769"},    {1234567, "1.23457e+06"}, {0.1, "0.1"},
        {-0.0, "0"},        {1e300, "1e+300"},     {-2.5, "-2.5"},
    };
    for (const Row& r : rows) EXPECT_EQ(formatted(r.d, "%.6g"), r.text) << r.d;
}

TEST(NumberToText, FormatIsCheckedBeforeTheHostSeesIt) {
    // The values have a fraction because small whole numbers are written as decimal without
    // consulting the format. Integer conversions cut the fraction first and then the width:
    // 65537.5 becomes 65537, whose low 16 bits are 1, and -1.5 becomes -1, which %u shows as
    // 65535. With the l modifier 32 bits are kept, so -1.5 under %lx gives ffffffff.
    struct Row {
        const char* format;
        double d;
        const char* text;
    } rows[] = {
        {"%.2f", 3.14159, "3.14"},
        {"%lf", 0.5, "0.500000"},
        {"<%.1f%%>", 2.25, "<2.2%>"},
        {"%d", 2.5, "2"},
        {"%d", 65537.5, "1"},          // the low 16 bits, as a 16-bit int
        {"%d", 32768.5, "-32768"},
        {"%i", -1.5, "-1"},
        {"%x", 65535.5, "ffff"},
        {"%u", -1.5, "65535"},
        {"%o", -1.5, "177777"},
        {"%ld", 70000.5, "70000"},
        {"%lx", -1.5, "ffffffff"},
        {"%5.1e", 12345.5, "1.2e+04"},
        // Anything but exactly one number conversion falls back to the default.
        {"%s", 0.5, "0.5"},
        {"%d %d", 0.25, "0.25"},
        {"plain", 0.125, "0.125"},
        {"%n", 0.5, "0.5"},
        {"%c", 65.5, "65.5"},
        {"%*d", 0.5, "0.5"},
        {"%", 0.5, "0.5"},
        {"%Lf", 0.5, "0.5"},
    };
    for (const Row& r : rows) EXPECT_EQ(formatted(r.d, r.format), r.text) << r.format;
}

TEST(NumberToText, WholeNumbersWrittenAsDigitsAsTheFormatWouldWriteThem) {
    std::mt19937_64 rng(5);
    for (const char* format : {"%.6g", "%g", "%.0g", "%.1G", "%.15g", "%.17g", "%.30g", "%ld", "%.3ld"}) {
        NumberFormat f = parse_number_format(format);
        for (int i = 0; i < 20000; ++i) {
            // The shift leaves 53 random bits, as many as a double holds exactly, and the scale
            // runs from 2^-52 to 2^11, so magnitudes reach from zero to just below 2^64.
            double d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 64) - 52);
            if (rng() % 2) d = std::trunc(d);
            if (rng() % 2) d = -d;
            char expected[scratch_size];
            // The expected text must choose its branch in the same order as the conversion: small
            // whole numbers bypass the format even when it is an integer one.
            if (is_small_integer(d)) {
                std::snprintf(expected, sizeof expected, "%d", static_cast<int>(d));
            } else if (f.kind == NumberFormatKind::floating) {
                std::snprintf(expected, sizeof expected, f.host.c_str(), d);
            } else {
                std::snprintf(expected, sizeof expected, f.host.c_str(), static_cast<int>(to_int32(d)));
            }
            ASSERT_EQ(formatted(d, format), expected) << format << " of " << d;
        }
    }
}

TEST(NumberToText, NothingIsWrittenPastTheBuffer) {
    // The 16 extra bytes keep their fill pattern unless something is written beyond scratch_size.
    char area[scratch_size + 16];
    std::memset(area, 0x5a, sizeof area);
    // The width pads "0.5" to 1019 characters, so 1020 bytes are used with the NUL.
    size_t n = format_number(0.5, parse_number_format("%1019.1f"), area);
    EXPECT_EQ(n, 1019u);
    for (size_t i = scratch_size; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x5a);

    auto r = capture_exit([] {
        char out[scratch_size + 16];
        format_number(0.5, parse_number_format("%.1100f"), out);
    });
    EXPECT_EQ(r.status, 1);
    // The size is the length the text would have had: "0." and 1100 decimals make 1102, without
    // the NUL.
    EXPECT_EQ(r.err, "zelk: program limit exceeded: number conversion buffer size=1102\n");
}

TEST(TextToNumber, LongestDecimalPrefix) {
    // The stop offset shows how much was accepted. An exponent without digits is left unread, so
    // "1e+" stops at 1, and "0x1A" stops after its zero. Without any digit the stop is 0, even
    // after a sign. Underflow still consumes the whole text, as "1e-999" shows with 0 and a stop
    // of 6.
    struct Row {
        const char* text;
        double value;
        size_t stop;   // offset where the conversion stopped
    } rows[] = {
        {"  12abc", 12, 4}, {"abc", 0, 0},   {".5", 0.5, 2},    {"1e3", 1000, 3}, {"1e", 1, 1},
        {"1e+", 1, 1},      {"+.5", 0.5, 3}, {"5.", 5, 2},      {"-7", -7, 2},    {".", 0, 0},
        {"-", 0, 0},        {"0x1A", 0, 1},  {"inf", 0, 0},     {"nan", 0, 0},    {"1e-999", 0, 6},
        {"\t\n 3", 3, 4},   {"", 0, 0},      {"2.5E-1x", 0.25, 6},
    };
    for (const Row& r : rows) {
        const char* stop = nullptr;
        EXPECT_EQ(decimal_to_double(r.text, &stop), r.value) << r.text;
        EXPECT_EQ(static_cast<size_t>(stop - r.text), r.stop) << r.text;
    }
}

TEST(TextToNumber, OverflowIsARunTimeError) {
    // A run-time error ends with the trailer the layers above hand to the error door.
    set_runtime_position([] { std::fputs("\t(position)\n", stderr); });
    auto r = capture_exit([] { decimal_to_double("1e999", nullptr); });
    set_runtime_position(nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: run time error: overflow converting 1e999 to double\n\t(position)\n");
    // A denormal result is an underflow, not an overflow.
    EXPECT_GT(decimal_to_double("1e-310", nullptr), 0.0);
}

// The conversion as it was before it learned a fast path: the decimal prefix handed to strtod.
// Returns false, with nothing converted, when the value would overflow (that exits).
bool reference_decimal(const char* text, double* value, const char** stop) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    // Digits on both sides of the point share one count, so ".5" and "5." are numbers while "." is
    // not.
    size_t digits = 0;
    while (*q >= '0' && *q <= '9') ++q, ++digits;
    if (*q == '.') {
        ++q;
        while (*q >= '0' && *q <= '9') ++q, ++digits;
    }
    // The stop goes back to the very start of the text, before any white space or sign already
    // passed.
    if (digits == 0) {
        *value = 0.0;
        *stop = text;
        return true;
    }
    // The exponent is scanned with a separate pointer, and q moves only once a digit is found, so
    // for "1e+" it stays just after the 1.
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            q = e;
        }
    }
    // Only the accepted prefix is copied, which keeps strtod from reading forms of its own: from
    // "0x1A" it sees just "0".
    std::string prefix(p, q);
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // be mistaken for a new one.
    errno = 0;
    *value = std::strtod(prefix.c_str(), nullptr);
    *stop = q;
    // ERANGE can also report underflow, so the infinity test is what singles out overflow.
    return !(errno == ERANGE && std::isinf(*value));
}

// Comparing bits tells -0.0 from 0.0, which compare equal as doubles.
uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Compares one text with the reference: the same bits and the same stop, also without a stop.
void expect_as_reference(const std::string& text) {
    double expected;
    const char* expected_stop;
    // Overflowing texts are skipped because decimal_to_double would end the test program on them.
    if (!reference_decimal(text.c_str(), &expected, &expected_stop)) return;
    const char* stop = nullptr;
    double got = decimal_to_double(text.c_str(), &stop);
    ASSERT_EQ(bits_of(got), bits_of(expected)) << '"' << text << '"' << " got " << got << " want " << expected;
    ASSERT_EQ(stop - text.c_str(), expected_stop - text.c_str()) << '"' << text << '"';
    ASSERT_EQ(bits_of(decimal_to_double(text.c_str(), nullptr)), bits_of(expected)) << '"' << text << '"';
}

// Makes random test texts from one seeded generator. All the makers draw from the same sequence,
// so adding or removing a draw changes the texts that follow it.
class TextMaker {
public:
    explicit TextMaker(uint64_t seed) : rng_(seed) {}
    // Gives a value from 0 to n - 1; n must not be 0, as it is the divisor.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    void digits(std::string& s, unsigned n) {
        for (unsigned i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    }
    // A number of many shapes: white space, sign, leading zeros, point, fraction, exponent, tail.
    std::string shaped() {
        std::string s;
        static const char* const spaces[] = {"", "", "", " ", "\t", "\n", "  ", "\v\f\r"};
        s += spaces[below(8)];
        static const char* const signs[] = {"", "", "-", "+"};
        s += signs[below(4)];
        if (below(4) == 0) s.append(below(25), '0');
        unsigned length = below(3) == 0 ? below(30) : below(17);
        // The range is 0 to length + 1. A value below length puts the point before that digit,
        // length itself allows a trailing point half the time, and length + 1 means no point.
        unsigned point = below(length + 2);
        for (unsigned i = 0; i < length; ++i) {
            if (i == point) s += '.';
            s += static_cast<char>('0' + below(10));
        }
        if (point == length && below(2)) s += '.';
        if (below(4) == 0) s.append(below(25), '0');
        switch (below(6)) {
        case 0:
        case 1:
            break;
        default: {
            s += below(2) ? 'e' : 'E';
            s += signs[below(4)];
            if (below(5) == 0) s.append(below(20), '0');
            // One time in six the exponent gets at most one digit, and possibly none, which
            // produces broken forms such as "1e+". Otherwise it gets one or two.
            digits(s, below(6) == 0 ? below(2) : 1 + below(2));
            break;
        }
        }
        // Some tails change the number instead of ending it: "5" after "e99" makes the exponent
        // 995.
        static const char* const tails[] = {"", "", "", "x", " ", "e", ".", "e+", "E-", "5", "-1", "+"};
        s += tails[below(12)];
        return s;
    }
    // Any few bytes from the characters a number is made of, and some that end one.
    std::string scrambled() {
        static const char alphabet[] = "0123456789..eE+-  \txinfap";
        std::string s;
        unsigned length = below(14);
        // The size is reduced by one so that the NUL ending the literal is not drawn.
        for (unsigned i = 0; i < length; ++i) s += alphabet[below(sizeof alphabet - 1)];
        return s;
    }
    // The shortest and longer round-trip texts of random doubles, where rounding is closest.
    std::string printed() {
        double d;
        uint64_t b;
        // Random bits can spell an infinity or a NaN, which have no decimal text to read back, so
        // the draw is repeated until the value is finite.
        do {
            b = rng_();
            std::memcpy(&d, &b, sizeof d);
        } while (!std::isfinite(d));
        // Half the time the value is replaced by a whole number of 1 to 64 random bits divided by
        // a power of ten up to 10^22, the largest that a double holds exactly.
        if (below(2)) d = static_cast<double>(rng_() >> below(64)) / std::pow(10.0, below(23));
        static const char* const formats[] = {"%.17g", "%.16g", "%.15g", "%.6g", "%.3f", "%.10e", "%.0f"};
        // The longest case is %.3f of a value near 1.8e308: a sign, 309 digits, the point and
        // three decimals, 314 characters in all.
        char out[400];
        std::snprintf(out, sizeof out, formats[below(7)], d);
        return out;
    }

private:
    std::mt19937_64 rng_;
};

TEST(TextToNumber, SameBitsAndStopAsTheDecimalPrefixThroughStrtod) {
    TextMaker make(20240611);
    for (int i = 0; i < 1000000; ++i) expect_as_reference(make.shaped());
    for (int i = 0; i < 500000; ++i) expect_as_reference(make.scrambled());
    for (int i = 0; i < 500000; ++i) expect_as_reference(make.printed());
}

TEST(TextToNumber, EdgesOfTheExactRange) {
    // The texts sit on both sides of limits where a shortcut stops being exact. 9007199254740992
    // is 2^53, and the next whole number has no double of its own. Zeros with huge exponents must
    // still give zero, and long runs of exponent zeros must not count as magnitude. The text with
    // a huge positive exponent overflows, so expect_as_reference passes over it.
    const char* const texts[] = {
        "9007199254740992",     "9007199254740993",     "9007199254740994",   "-9007199254740993",
        "900719925474099.3",    "9007199254740993e-22", "1e22",               "1e23",
        "1e-22",                "1e-23",                "123456789012345678", "1234567890123456789",
        "12345678901234567890", "0.1",                  "0.2",                "0.3",
        "-0",                   "-0.0e5",               "+0",                 "0e999999999999",
        "0e-999999999999",      "1e0000000000000000022", "1e-00000000000000000022", "000000000000000000000000001",
        "0.0000000000000000000001", "0.00000000000000000000001", "4.9406564584124654e-324", "2.2250738585072014e-308",
        "1.7976931348623157e308", "17976931348623157e292", "8.98846567431158e307", "1e-400",
        "1.5e-310",             "   \t -12.5e+1x",       "+.5e-3",             "5.e2",
        "1e99999999999999999999", "1e-99999999999999999999",
    };
    for (const char* t : texts) expect_as_reference(t);
}

TEST(TextToNumber, SameAsStrtodWhereTheShapesAgree) {
    // Without letters other than e, strtod reads exactly the decimal prefix.
    std::mt19937_64 rng(7);
    static const char alphabet[] = "0123456789.eE+- \t";
    for (int i = 0; i < 500000; ++i) {
        std::string s;
        unsigned length = static_cast<unsigned>(rng() % 16);
        for (unsigned j = 0; j < length; ++j) s += alphabet[rng() % (sizeof alphabet - 1)];
        char* end;
        errno = 0;
        double expected = std::strtod(s.c_str(), &end);
        if (errno == ERANGE && std::isinf(expected)) continue;
        const char* stop = nullptr;
        double got = decimal_to_double(s.c_str(), &stop);
        ASSERT_EQ(bits_of(got), bits_of(expected)) << '"' << s << '"';
        // With no digits, strtod sets end to the start of the text, which is also where
        // decimal_to_double stops.
        ASSERT_EQ(stop, end) << '"' << s << '"';
    }
}

TEST(TextToNumber, SixteenBitIntegers) {
    // Values outside the range keep their low 16 bits: 70000 - 65536 is 4464, and 32768 becomes
    // -32768.
    struct Row {
        const char* text;
        int16_t value;
    } rows[] = {{"  -12x", -12}, {"abc", 0}, {"+5", 5}, {"70000", 4464}, {"32768", -32768}, {"", 0}};
    for (const Row& r : rows) EXPECT_EQ(decimal_to_int16(r.text), r.value) << r.text;
}

// Puts the default conversion format back after each test, since a format set in one would
// otherwise shape the numbers written in the next.
class Casts : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(set_convfmt(default_number_format)); }
};

TEST_F(Casts, ToNumberByType) {
    // The 99 is a leftover that the cast must overwrite with 0.
    Cell unset{CELL_UNSET, 0, nullptr, 99};
    cast_to_number(&unset);
    EXPECT_EQ(unset.type, CELL_NUMBER);
    EXPECT_EQ(unset.num, 0);

    String* s = make_string("12abc");
    // The extra reference belongs to the test and keeps the String alive, so its count can still
    // be read after the cast has released the Cell's share.
    retain_string(s);
    Cell str{CELL_STRING, 0, s, 0};
    cast_to_number(&str);
    EXPECT_EQ(str.type, CELL_NUMBER);
    EXPECT_EQ(str.num, 12);
    EXPECT_EQ(s->refs, 1u);   // the Cell's reference was released

    // The stored 4.5 disagrees with the text "12abc", so getting 4.5 back shows that the number is
    // taken from the Cell and the text is not parsed again.
    Cell numstr{CELL_NUMSTR, 0, s, 4.5};
    retain_string(s);
    cast_to_number(&numstr);
    EXPECT_EQ(numstr.num, 4.5);
    EXPECT_EQ(s->refs, 1u);
    release_string(s);
}

TEST_F(Casts, ToStringByType) {
    uint32_t empty_refs = empty_string->refs;
    Cell unset{CELL_UNSET, 0, nullptr, 0};
    cast_to_string(&unset);
    EXPECT_EQ(unset.type, CELL_STRING);
    EXPECT_EQ(unset.ref, empty_string);
    EXPECT_EQ(empty_string->refs, empty_refs + 1);
    release_value(&unset);

    Cell num{CELL_NUMBER, 0, nullptr, 32767.5};
    cast_to_string(&num);
    EXPECT_STREQ(text_of(&num), "32767.5");
    release_value(&num);

    ASSERT_TRUE(set_convfmt("%.2f"));
    Cell frac{CELL_NUMBER, 0, nullptr, 3.14159};
    // Being a small whole number, 17 ignores the "%.2f" format and does not become "17.00".
    Cell whole{CELL_NUMBER, 0, nullptr, 17};
    cast_to_string(&frac);
    cast_to_string(&whole);
    EXPECT_STREQ(text_of(&frac), "3.14");
    EXPECT_STREQ(text_of(&whole), "17");
    release_value(&frac);
    release_value(&whole);

    // Only the type changes here: the Cell keeps its String and its one reference, so a single
    // release_value balances make_string.
    String* s = make_string("12");
    Cell numstr{CELL_NUMSTR, 0, s, 12};
    cast_to_string(&numstr);
    EXPECT_EQ(numstr.type, CELL_STRING);
    EXPECT_EQ(numstr.ref, s);
    EXPECT_EQ(s->refs, 1u);
    release_value(&numstr);
}

TEST_F(Casts, PairFormsConvertBothNeighbours) {
    // The pair functions take the address of the first Cell and also convert the one after it, so
    // both elements must exist.
    Cell pair[2] = {{CELL_STRING, 0, make_string("3"), 0}, {CELL_NUMBER, 0, nullptr, 4}};
    cast_pair_to_number(pair);
    EXPECT_EQ(pair[0].type, CELL_NUMBER);
    EXPECT_EQ(pair[0].num, 3);
    EXPECT_EQ(pair[1].num, 4);
    cast_pair_to_string(pair);
    EXPECT_STREQ(text_of(&pair[0]), "3");
    EXPECT_STREQ(text_of(&pair[1]), "4");
    release_value(&pair[0]);
    release_value(&pair[1]);
}

// The wording tells the two directions apart: "cast on bad type" comes from the cast to number,
// "bad type on cast" from the cast to string.
TEST_F(Casts, BadTypesAreInternalErrors) {
    auto to_number = capture_exit([] {
        Cell c{CELL_REGEX, 0, nullptr, 0};
        cast_to_number(&c);
    });
    EXPECT_EQ(to_number.status, 1);
    EXPECT_EQ(to_number.err, "zelk: bozo: cast on bad type\n");
    auto to_string = capture_exit([] {
        Cell c{CELL_SPLIT_NULL, 0, nullptr, 0};
        cast_to_string(&c);
    });
    EXPECT_EQ(to_string.status, 1);
    EXPECT_EQ(to_string.err, "zelk: bozo: bad type on cast\n");
}

// The numeric-look test asks the value classes which bytes are blanks; set them as each phase does.
class NumericLook : public ::testing::Test {
protected:
    void SetUp() override { saved_ = char_kind; }
    void TearDown() override { char_kind = saved_; }
    // The six candidates are first reset to other, so a second call replaces the earlier set
    // instead of adding to it.
    void blanks(const char* set) {
        for (const char* b = " \t\n\v\f\r"; *b; ++b) char_kind[static_cast<unsigned char>(*b)] = CharKind::other;
        for (; *set; ++set) char_kind[static_cast<unsigned char>(*set)] = CharKind::blank;
    }
    // The returned Cell still holds its String, so the caller has to finish with release_value.
    static Cell resolved(const char* text) {
        Cell c{CELL_MAYBENUM, 0, make_string(text), 0};
        resolve_maybe_numeric(&c);
        return c;
    }
    std::array<CharKind, 256> saved_;
};

TEST_F(NumericLook, Table) {
    blanks(" \t\n");   // the run-time blanks
    // The whole text must be a number apart from blanks at either end. "12abc" and "1e" therefore
    // stay strings, although decimal_to_double would take 12 and 1 from their prefixes.
    struct Row {
        const char* text;
        bool numeric;
        double value;
    } rows[] = {
        {" 12 ", true, 12}, {"12abc", false, 0}, {"1e", false, 0},  {"", false, 0},    {"   ", false, 0},
        {"+.5", true, 0.5}, {"5.", true, 5},     {".", false, 0},   {"+", false, 0},   {"-", false, 0},
        {"1e5", true, 1e5}, {"\t12\t", true, 12}, {"12\n", true, 12}, {"0x1A", false, 0}, {"1 2", false, 0},
        {"-3.5e-2", true, -0.035}, {"abc", false, 0},
    };
    for (const Row& r : rows) {
        Cell c = resolved(r.text);
        EXPECT_EQ(c.type, r.numeric ? CELL_NUMSTR : CELL_STRING) << '"' << r.text << '"';
        EXPECT_STREQ(text_of(&c), r.text);   // the text is kept, blanks included
        if (r.numeric) {
            EXPECT_EQ(c.num, r.value) << r.text;
        }
        release_value(&c);
    }
}

TEST_F(NumericLook, NewlineIsABlankOnlyWhenTheClassSaysSo) {
    blanks(" \t");   // as with blank_excludes_newline
    Cell c = resolved("12\n");
    EXPECT_EQ(c.type, CELL_STRING);
    release_value(&c);
    // This call also takes newline and tab handling from the new set: tab stays a blank, while
    // newline is still not one.
    blanks(" \t\v\f\r");   // the compile-time blanks
    Cell d = resolved("\v12\r");
    EXPECT_EQ(d.type, CELL_NUMSTR);
    release_value(&d);
}

TEST_F(NumericLook, EmbeddedNulStopsTheNumber) {
    blanks(" ");
    // The literal is split because "\02" would be read as one octal escape. The text is three
    // bytes long, so the NUL after the 1 is content, not the end, and the Cell becomes a plain
    // string.
    Cell c{CELL_MAYBENUM, 0, make_string_n("1\0" "2", 3), 0};
    resolve_maybe_numeric(&c);
    EXPECT_EQ(c.type, CELL_STRING);
    release_value(&c);
}

}  // namespace
