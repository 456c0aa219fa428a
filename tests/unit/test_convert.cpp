/*
 * Checks the conversions between numbers and text: number to text under a format, text to number
 * by prefix, casts of Cells in place, and the test of whether input text looks numeric. The first
 * groups call plain functions; the Casts and NumericLook fixtures change shared state,
 * convfmt_cell and char_class, and put it back afterwards. Cells own a counted reference to their
 * String, so the cast tests check reference counts as well as values. Conversions that must end
 * the program run under capture_exit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "builtins/field.h"
#include "exit_capture.h"
#include "frontend/scanner.h"
#include "startup/convert.h"

namespace {

using zelk_test::capture_exit;

// The returned length must leave out the closing NUL, which the comparison with strlen checks on
// each call.
std::string formatted(double d, const char* format) {
    char out[scratch_size];
    size_t n = format_number(d, format, out);
    EXPECT_EQ(n, std::strlen(out));
    return std::string(out, n);
}

// Whole numbers in the 16-bit range are written as integers and the rest go through the format:
// 1234567 is whole but too large, so "%.6g" rounds it to 1.23457e+06. Negative zero takes the
// integer way and loses its sign, where "%.6g" would give "-0".
TEST(NumberToText, SmallIntegersUseDecimalOthersTheFormat) {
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

// Each value has a fraction, because a small whole number would be written without using the
// format at all. Integer conversions drop the fraction and then keep 16 bits, or 32 with "l":
// 65537.5 becomes 65537, which is 65536 + 1, so "%d" prints 1.
TEST(NumberToText, FormatIsCheckedBeforeTheHostSeesIt) {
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

TEST(NumberToText, NothingIsWrittenPastTheBuffer) {
    char area[scratch_size + 16];
    // The fill shows any write beyond scratch_size, since those bytes must still hold 0x5a after
    // the conversion.
    std::memset(area, 0x5a, sizeof area);
    size_t n = format_number(0.5, "%1019.1f", area);
    EXPECT_EQ(n, 1019u);
    for (size_t i = scratch_size; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x5a);

    auto r = capture_exit([] {
        char out[scratch_size + 16];
        // "0." and 1100 digits make 1102 characters, the size the message names; the program ends
        // instead of cutting the number short.
        format_number(0.5, "%.1100f", out);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: program limit exceeded: number conversion buffer size=1102\n");
}

// The longest decimal prefix counts after leading blanks, and the stop offset tells how much was
// used. An exponent without digits is left alone, so "1e+" stops at 1, and hex, "inf" and "nan"
// are not read as strtod would read them. "1e-999" underflows to 0 but is still consumed whole.
TEST(TextToNumber, LongestDecimalPrefix) {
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

// Overflow ends the program with the offending text in the message. The stop pointer may be null
// when the caller does not need it.
TEST(TextToNumber, OverflowIsARunTimeError) {
    auto r = capture_exit([] { decimal_to_double("1e999", nullptr); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: run time error: overflow converting 1e999 to double\n\tFILENAME=\"\"\n");
    // A denormal result is an underflow, not an overflow.
    EXPECT_GT(decimal_to_double("1e-310", nullptr), 0.0);
}

// Values beyond 16 bits wrap instead of saturating: 70000 - 65536 is 4464, and 32768 becomes
// -32768.
TEST(TextToNumber, SixteenBitIntegers) {
    struct Row {
        const char* text;
        int16_t value;
    } rows[] = {{"  -12x", -12}, {"abc", 0}, {"+5", 5}, {"70000", 4464}, {"32768", -32768}, {"", 0}};
    for (const Row& r : rows) EXPECT_EQ(decimal_to_int16(r.text), r.value) << r.text;
}

// Gives each test a known "%.6g" as the conversion format and puts the program's own cell back
// afterwards.
class Casts : public ::testing::Test {
protected:
    void SetUp() override {
        // A plain copy without a retain: saved_ takes over the reference the cell held, so
        // TearDown has to release only the string the test left there.
        saved_ = *convfmt_cell;
        set_string(convfmt_cell, make_string("%.6g"));
    }
    void TearDown() override {
        release_cell(convfmt_cell);
        *convfmt_cell = saved_;
    }
    Cell saved_;
};

// An unset Cell becomes 0 whatever its num field held, here 99.
TEST_F(Casts, ToNumberByType) {
    Cell unset{CELL_UNSET, 0, nullptr, 99};
    cast_to_number(&unset);
    EXPECT_EQ(unset.type, CELL_NUMBER);
    EXPECT_EQ(unset.num, 0);

    String* s = make_string("12abc");
    // One reference is kept for the test and one belongs to the Cell. The cast gives up the
    // Cell's, so the count must come back to 1 with s still usable.
    retain_string(s);
    Cell str{CELL_STRING, 0, s, 0};
    cast_to_number(&str);
    EXPECT_EQ(str.type, CELL_NUMBER);
    EXPECT_EQ(str.num, 12);
    EXPECT_EQ(s->refs, 1u);   // the Cell's reference was released

    // The stored 4.5 disagrees with the text "12abc" on purpose, which shows that the cast uses
    // the stored number and does not convert the text again.
    Cell numstr{CELL_NUMSTR, 0, s, 4.5};
    retain_string(s);
    cast_to_number(&numstr);
    EXPECT_EQ(numstr.num, 4.5);
    EXPECT_EQ(s->refs, 1u);
    release_string(s);
}

TEST_F(Casts, ToStringByType) {
    // The empty string is shared, so the test compares with the count before the cast instead of
    // assuming a fixed number.
    uint32_t empty_refs = empty_string->refs;
    Cell unset{CELL_UNSET, 0, nullptr, 0};
    cast_to_string(&unset);
    EXPECT_EQ(unset.type, CELL_STRING);
    EXPECT_EQ(unset.ref, empty_string);
    EXPECT_EQ(empty_string->refs, empty_refs + 1);
    release_cell(&unset);

    Cell num{CELL_NUMBER, 0, nullptr, 32767.5};
    cast_to_string(&num);
    EXPECT_STREQ(text_of(&num), "32767.5");
    release_cell(&num);

    // The old format string is released before the cell is overwritten, or its reference would be
    // lost.
    release_cell(convfmt_cell);
    set_string(convfmt_cell, make_string("%.2f"));
    Cell frac{CELL_NUMBER, 0, nullptr, 3.14159};
    // A small whole number ignores the conversion format: it gives "17" and not "17.00".
    Cell whole{CELL_NUMBER, 0, nullptr, 17};
    cast_to_string(&frac);
    cast_to_string(&whole);
    EXPECT_STREQ(text_of(&frac), "3.14");
    EXPECT_STREQ(text_of(&whole), "17");
    release_cell(&frac);
    release_cell(&whole);

    // The text is already there, so only the type changes: same String, same count, and the
    // release below drops the last reference.
    String* s = make_string("12");
    Cell numstr{CELL_NUMSTR, 0, s, 12};
    cast_to_string(&numstr);
    EXPECT_EQ(numstr.type, CELL_STRING);
    EXPECT_EQ(numstr.ref, s);
    EXPECT_EQ(s->refs, 1u);
    release_cell(&numstr);
}

// The pair forms take the first of two adjacent Cells. Going to numbers and back makes new
// strings, so both Cells must be released at the end.
TEST_F(Casts, PairFormsConvertBothNeighbours) {
    Cell pair[2] = {{CELL_STRING, 0, make_string("3"), 0}, {CELL_NUMBER, 0, nullptr, 4}};
    cast_pair_to_number(pair);
    EXPECT_EQ(pair[0].type, CELL_NUMBER);
    EXPECT_EQ(pair[0].num, 3);
    EXPECT_EQ(pair[1].num, 4);
    cast_pair_to_string(pair);
    EXPECT_STREQ(text_of(&pair[0]), "3");
    EXPECT_STREQ(text_of(&pair[1]), "4");
    release_cell(&pair[0]);
    release_cell(&pair[1]);
}

// A regex has no number and a split marker no text, so these casts end the program. The wording
// differs by direction, which tells the two apart in a report.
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

// The numeric-look test asks char_class which bytes are blanks; set them as each phase does.
class NumericLook : public ::testing::Test {
protected:
    void SetUp() override { std::memcpy(saved_, char_class, sizeof saved_); }
    void TearDown() override { std::memcpy(char_class, saved_, sizeof saved_); }
    // Clears the six whitespace bytes first, so that of these only the ones in set are blanks,
    // whatever an earlier call or phase left in the table.
    void blanks(const char* set) {
        for (const char* b = " \t\n\v\f\r"; *b; ++b) char_class[static_cast<unsigned char>(*b)] = class_other;
        for (; *set; ++set) char_class[static_cast<unsigned char>(*set)] = class_blank;
    }
    // The returned Cell owns its string, so the caller must release it.
    static Cell resolved(const char* text) {
        Cell c{CELL_MAYBENUM, 0, make_string(text), 0};
        resolve_maybe_numeric(&c);
        return c;
    }
    uint8_t saved_[256];
};

// Here the whole text must be a number with optional blanks around it, unlike the prefix rule of
// decimal_to_double: "12abc" stays a string although its prefix is 12. Numeric text becomes
// CELL_NUMSTR, which holds both text and value.
TEST_F(NumericLook, Table) {
    blanks(" \t\n");   // the run-time blanks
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
        release_cell(&c);
    }
}

TEST_F(NumericLook, NewlineIsABlankOnlyWhenTheClassSaysSo) {
    blanks(" \t");   // as with blank_excludes_newline
    Cell c = resolved("12\n");
    EXPECT_EQ(c.type, CELL_STRING);
    release_cell(&c);
    blanks(" \t\v\f\r");   // the compile-time blanks
    Cell d = resolved("\v12\r");
    EXPECT_EQ(d.type, CELL_NUMSTR);
    release_cell(&d);
}

TEST_F(NumericLook, EmbeddedNulStopsTheNumber) {
    blanks(" ");
    // The literal is split because "\02" would be read as a single octal escape. The length of 3
    // takes in the byte after the NUL, so the number does not cover the whole text and the Cell
    // stays a string.
    Cell c{CELL_MAYBENUM, 0, make_string_n("1\0" "2", 3), 0};
    resolve_maybe_numeric(&c);
    EXPECT_EQ(c.type, CELL_STRING);
    release_cell(&c);
}

}  // namespace
