// The format walker: conversions with their argument types, the 16-bit integer rules, the checks
// and their messages, and the bounds of the sprintf buffer; print_cell's number rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <random>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/record.h"
#include "builtins/print.h"
#include "data/vars.h"
#include "values/cell.h"
#include "values/number_text.h"

namespace {

// Helpers call this on every use, so the tests may run in any order or one at a time. The static
// flag limits the two initialisers to a single run per process.
void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    init_builtin_variables();
    init_fields();
}

Cell num(double d) {
    Cell c{};
    set_number(&c, d);
    return c;
}
// The length is passed along with the bytes, so a text with a NUL inside, such as the three bytes
// a, NUL, b, reaches the cell whole. The cell has a string to release.
Cell str(const std::string& s) {
    Cell c{};
    set_string(&c, make_string_n(s.data(), s.size()));
    return c;
}
// Only the type tag differs from a plain string cell; the text stays. What it means is settled by
// the conversion: under %c the text "66" counts as the number 66 and gives B, while "6x" does not
// look like a number and gives its first character, 6.
Cell maybe(const std::string& s) {
    Cell c = str(s);
    c.type = CELL_MAYBENUM;
    return c;
}
Cell unset() { return Cell{}; }

// The format as a String of its own, released when the walk is done.
struct FormatText {
    // Used as a temporary in a call's argument list: it lives until the end of the full
    // expression, so the format is released only after format_values has returned.
    explicit FormatText(const char* text) : string(make_string(text)) {}
    ~FormatText() { release_string(string); }
    String* string;
};

// With a null Output, format_values hands back a String that the caller must release. It is copied
// by length, not up to a NUL, because results may hold NUL bytes. The arguments are released after
// the walk, when they may have changed type.
std::string sprintf_of(const char* format, std::vector<Cell> args) {
    init_once();
    String* s = format_values(nullptr, FormatText(format).string, static_cast<int>(args.size()), args.data());
    std::string result(s->text, s->len);
    release_string(s);
    for (Cell& c : args) release_value(&c);
    return result;
}

// An Output into memory, with a block small enough that long texts go through its flushes.
class MemoryOutput {
public:
    MemoryOutput() {
        stream_ = open_memstream(&text_, &size_);
        output_open(&output, stream_, block_, sizeof block_, false);
    }
    // A null stream_ means that taken() has already closed the stream and freed the text, so this
    // cleans up only when nobody asked for the result.
    ~MemoryOutput() {
        if (stream_) taken();
    }
    // The order matters: output_flush moves what is left in the block to the stream, and fclose
    // brings text_ and size_ up to date, so both must come before the copy, and the free after it.
    // Call it once at most, since the stream is gone afterwards.
    std::string taken() {
        output_flush(&output);
        std::fclose(stream_);
        stream_ = nullptr;
        std::string result(text_, size_);
        std::free(text_);
        return result;
    }
    Output output;

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
    // Thirteen bytes are fewer than even the 14 of "no conversions", so ordinary table rows
    // already overflow the block.
    char block_[13];
};

// The stream counterpart of sprintf_of. The text goes to the Output, so format_values must return
// null here and there is no String to release.
std::string printf_of(const char* format, std::vector<Cell> args) {
    init_once();
    MemoryOutput out;
    EXPECT_EQ(format_values(&out.output, FormatText(format).string, static_cast<int>(args.size()), args.data()),
              nullptr);
    for (Cell& c : args) release_value(&c);
    return out.taken();
}

// The arguments are a function rather than a vector because a walk converts the cells in place and
// the helpers release them: each run needs fresh ones, and the table is walked by two tests.
struct FormatCase {
    const char* format;
    std::vector<Cell> (*args)();
    const char* expected;
};

// Without l, integers wrap to 16 bits: 70000 - 65536 = 4464, and -32769 becomes 32767. With l they
// wrap to 32 bits, so 4294967297 gives 1. A width taken from an argument wraps as well: 65539 is
// width 3. A negative width argument means left-justified, a negative precision counts as none,
// and %c keeps the low byte, so 321 is 65, an A.
const FormatCase format_cases[] = {
    {"%d", [] { return std::vector<Cell>{num(70000)}; }, "4464"},
    {"%ld", [] { return std::vector<Cell>{num(70000)}; }, "70000"},
    {"%d %d", [] { return std::vector<Cell>{num(32768), num(-32769)}; }, "-32768 32767"},
    {"%u %x %X %o", [] { return std::vector<Cell>{num(-1), num(-1), num(-1), num(-1)}; }, "65535 ffff FFFF 177777"},
    {"%lu %lx %lo", [] { return std::vector<Cell>{num(-1), num(-1), num(-1)}; }, "4294967295 ffffffff 37777777777"},
    {"%ld %ld", [] { return std::vector<Cell>{num(2147483648.0), num(4294967297.0)}; }, "-2147483648 1"},
    {"%i|%d", [] { return std::vector<Cell>{num(3.9), num(-3.9)}; }, "3|-3"},
    {"%d", [] { return std::vector<Cell>{num(1e300)}; }, "0"},
    {"%d", [] { return std::vector<Cell>{str("12abc")}; }, "12"},
    {"[%5d][%-5d][%05d][%+d][% d][%.3d]", [] { return std::vector<Cell>{num(42), num(42), num(-42), num(5), num(5), num(7)}; },
     "[   42][42   ][-0042][+5][ 5][007]"},
    {"%---5d|%#x|%#o", [] { return std::vector<Cell>{num(1), num(255), num(8)}; }, "1    |0xff|010"},
    {"%5.2f|%e|%G", [] { return std::vector<Cell>{str("3.14159"), num(12345.678), num(1e-10)}; }, " 3.14|1.234568e+04|1E-10"},
    {"%c%c%c%c", [] { return std::vector<Cell>{str("hello"), num(65), maybe("66"), maybe("6x")}; }, "hAB6"},
    {"%c", [] { return std::vector<Cell>{num(321)}; }, "A"},
    {"[%3c][%-3c]", [] { return std::vector<Cell>{str("x"), str("y")}; }, "[  x][y  ]"},
    {"[%s][%5s][%-5s][%.2s][%6.3s]", [] { return std::vector<Cell>{str("abc"), str("abc"), str("abc"), str("abc"), str("abcdef")}; },
     "[abc][  abc][abc  ][ab][   abc]"},
    {"%s %s", [] { return std::vector<Cell>{num(0.1), num(17)}; }, "0.1 17"},
    {"[%*d][%-*d][%*d]", [] { return std::vector<Cell>{num(5), num(42), num(5), num(42), num(-5), num(42)}; },
     "[   42][42   ][42   ]"},
    {"[%.*f][%*.*f][%.*f]", [] { return std::vector<Cell>{num(2), num(3.14159), num(7), num(2), num(3.14159), num(-1), num(0.5)}; },
     "[3.14][   3.14][0.500000]"},
    {"[%*d]", [] { return std::vector<Cell>{num(65539), num(1)}; }, "[  1]"},
    {"100%% %s%%", [] { return std::vector<Cell>{str("x")}; }, "100% x%"},
    {"no conversions", [] { return std::vector<Cell>{}; }, "no conversions"},
};

TEST(FormatValues, ConversionsIntoTheBuffer) {
    for (const FormatCase& c : format_cases) EXPECT_EQ(sprintf_of(c.format, c.args()), c.expected) << c.format;
}

TEST(FormatValues, ConversionsToAStream) {
    for (const FormatCase& c : format_cases) EXPECT_EQ(printf_of(c.format, c.args()), c.expected) << c.format;
}

// The decimal conversions are formatted without the host; every combination of flags, width and
// precision must still give the host's text.
TEST(FormatValues, DecimalConversionsMatchTheHost) {
    // Some sets hold flags that compete: in C, "-" overrides "0" and "+" overrides the space. The
    // host's own output settles each such case.
    const char* flag_sets[] = {"", "-", "+", " ", "0", "-0", "+0", " 0", "+ ", "-+", "#"};
    const char* widths[] = {"", "1", "6"};
    const char* precisions[] = {"", ".", ".0", ".3", ".8"};
    // The last values lie outside 16 bits on purpose. For 123456 the low 16 bits are 57920, so %d
    // must print -7616 and %u 57920, while %ld prints the full number.
    const double values[] = {0, 7, -7, 32767, -32768, 65535, 123456, -123456};
    for (const char* flags : flag_sets)
        for (const char* width : widths)
            for (const char* precision : precisions)
                for (const char* qualifier : {"", "l"})
                    for (char conversion : {'d', 'i', 'u'})
                        for (double v : values) {
                            // The brackets make padding at either end visible in a failure
                            // message.
                            std::string format = std::string("[%") + flags + width + precision + qualifier + conversion + "]";
                            char expected[64];
                            // The value is narrowed here, before the host sees it: to 32 bits with
                            // the l qualifier, else to the low 16 bits taken as signed.
                            long integer = *qualifier ? static_cast<long>(static_cast<int32_t>(v))
                                                      : static_cast<long>(static_cast<int16_t>(static_cast<int32_t>(v) & 0xffff));
                            // The host's format has an l in every case, because the narrowed value
                            // is passed as a long. For %u the mask below drops the sign extension
                            // again, so -7 becomes 65529 and not a huge number.
                            std::string host = std::string("[%") + flags + width + precision + "l" + conversion + "]";
                            if (conversion == 'u')
                                std::snprintf(expected, sizeof expected, host.c_str(),
                                              static_cast<unsigned long>(static_cast<uint32_t>(integer) & (*qualifier ? 0xffffffffu : 0xffffu)));
                            else
                                std::snprintf(expected, sizeof expected, host.c_str(), integer);
                            EXPECT_EQ(sprintf_of(format.c_str(), {num(v)}), expected) << format << " " << v;
                            EXPECT_EQ(printf_of(format.c_str(), {num(v)}), expected) << format << " " << v;
                        }
}

TEST(FormatValues, NulBytesAreWrittenByPercentCPercentSAndTheFormat) {
    // An empty string, an unset cell and the number 0 each make %c write one NUL byte. The
    // expected length is spelled out because a plain literal would end at its first NUL.
    EXPECT_EQ(sprintf_of("%c%c%c|", {str(""), unset(), num(0)}), std::string("\0\0\0|", 4));
    // The NUL counts as a character for the width too: three bytes under %4s get one space of
    // padding, and the whole result is 3 + 1 + 4 + 1 + 1 = 10 bytes.
    EXPECT_EQ(sprintf_of("%s|%4s|%c", {str(std::string("a\0b", 3)), str(std::string("a\0b", 3)), num(0)}),
              std::string("a\0b| a\0b|\0", 10));
}

TEST(FormatValues, ArgumentsAreConvertedInPlace) {
    init_once();
    Cell args[2] = {str("7"), num(2.5)};
    String* s = format_values(nullptr, FormatText("%d %s").string, 2, args);
    // %d has turned the string cell into a number and %s the number cell into a string. That is
    // why only args[1] still has a string to release at the end.
    EXPECT_EQ(args[0].type, CELL_NUMBER);
    EXPECT_EQ(args[1].type, CELL_STRING);
    EXPECT_STREQ(s->text, "7 2.5");
    release_string(s);
    release_value(&args[1]);
}

TEST(FormatValues, FillsTheBufferExactly) {
    // The width pads the single x with 1019 spaces; the second walk sends the same 1020 bytes back
    // through %s and must return them unchanged.
    std::string full = sprintf_of("%1020s", {str("x")});
    EXPECT_EQ(full.size(), 1020u);
    EXPECT_EQ(full.back(), 'x');
    EXPECT_EQ(sprintf_of("%s", {str(full)}), full);
}

TEST(FormatValues, ResultGrowsPastAnyBuffer) {
    EXPECT_EQ(sprintf_of("%30000d", {num(1)}).size(), 30000u);
    std::string long_text(100000, 'y');
    std::string twice = sprintf_of("%s|%s|%.3000f", {str(long_text), str(long_text), num(0.5)});
    // The two long texts, two bars, and 3002 characters for "0." with its 3000 decimals. The
    // number therefore begins at 100000 + 1 + 100000 + 1 = 200002, where the last check looks.
    EXPECT_EQ(twice.size(), 2 * long_text.size() + 2 + 3002);
    EXPECT_EQ(twice.substr(100000, 1), "|");
    EXPECT_EQ(twice.substr(200002, 5), "0.500");
    // The short buffer serves again afterwards.
    EXPECT_EQ(sprintf_of("%d-%s", {num(7), str("z")}), "7-z");
}

// Random formats of several conversions against the C library, each conversion handed an
// argument of the type the rules say: the walk, its cache of parsed formats and the writers, into
// the buffer and to a stream.
TEST(FormatValues, RandomFormatsAsTheCLibraryWritesThem) {
    init_once();
    // The fixed seed gives the same formats and arguments on each run, so a failure can be
    // repeated.
    std::mt19937_64 rng(21);
    auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    // Infinity, a NaN, a negative zero and values far beyond 32 bits are handed to the integer
    // conversions as well as to the floating ones.
    const double values[] = {0.0,  -0.0, 1.5,          -2.5,         70000,     -70000,           65,
                             1e300, -1e-300, 0.1, 123456789.0, 4294967295.0, 1.0 / 0.0, -std::nan("")};
    // The String objects stay alive through all the rounds, so that the same format comes back to
    // the walker many times; they are released after the last round.
    std::vector<String*> formats;
    for (int i = 0; i < 40; ++i) {   // more formats than the cache holds, each walked many times
        std::string text;
        for (unsigned c = 1 + below(4); c > 0; --c) {
            // One of six characters, and two of the six are a percent sign. Such a pick pairs with
            // the sign added next into a literal %%, and what follows, such as 5d, is then plain
            // text. A format may therefore take fewer arguments than it has rounds of this loop.
            text += "ab|%% "[below(6)];
            text += '%';
            for (char f : {'-', '+', ' ', '#', '0'})
                if (below(4) == 0) text += f;
            if (below(2)) text += std::to_string(below(25));
            if (below(2)) {
                text += '.';
                text += std::to_string(below(20));
            }
            char conversion = "diouxXeEfgGcs"[below(13)];
            // The qualifier goes only to integer conversions, since %lc, %ls and %lf are refused
            // as improper.
            if (std::strchr("diouxX", conversion) && below(3) == 0) text += 'l';
            text += conversion;
        }
        formats.push_back(make_string(text.c_str()));
    }
    for (int i = 0; i < 20000; ++i) {
        String* format = formats[below(static_cast<unsigned>(formats.size()))];
        std::vector<Cell> args;
        std::string expected;
        // Builds the expected text and the argument list together, one conversion at a time, so
        // that the arguments line up with the conversions that use them.
        for (const char* p = format->text; *p;) {
            if (*p != '%' || p[1] == '%') {
                expected += *p;
                p += *p == '%' ? 2 : 1;
                continue;
            }
            const char* start = p;
            Conversion conv;
            // Parsing starts after the percent sign and returns the position behind the
            // conversion, so start to p is exactly one conversion, which the C library can format
            // alone.
            p = parse_conversion(p + 1, conv);
            const std::string host(start, p);
            const char c = conv.conversion;
            double d = values[below(sizeof values / sizeof values[0])];
            // The longest text comes from 1e300 under %f: 301 digits, a point and up to 19
            // decimals, well within the buffer.
            char text[2048];
            if (c == 'c') {
                // A letter from A to Z, never 0: the expected text is appended as a C string,
                // which a NUL would cut short.
                d = 'A' + below(26);
                std::snprintf(text, sizeof text, host.c_str(), static_cast<int>(d));
            } else if (c == 's') {
                std::string word(below(8), 'w');
                std::snprintf(text, sizeof text, host.c_str(), word.c_str());
                args.push_back(str(word));
            } else if (!std::strchr("diouxX", c)) {
                std::snprintf(text, sizeof text, host.c_str(), d);
            } else if (conv.long_qualifier) {
                // The double is reduced by low_32_bits rather than by a cast, because casting an
                // infinity, a NaN or 1e300 to an integer is undefined in C++.
                uint32_t bits = low_32_bits(d);
                if (c == 'd' || c == 'i') std::snprintf(text, sizeof text, host.c_str(), static_cast<long>(static_cast<int32_t>(bits)));
                else std::snprintf(text, sizeof text, host.c_str(), static_cast<unsigned long>(bits));
            } else {
                // The 16-bit case: 70000 leaves 4464, and -70000 leaves 61072, which %d shows as
                // -4464 and %u as 61072.
                uint32_t bits = low_32_bits(d) & 0xffff;
                if (c == 'd' || c == 'i') std::snprintf(text, sizeof text, host.c_str(), static_cast<int>(static_cast<int16_t>(bits)));
                else std::snprintf(text, sizeof text, host.c_str(), static_cast<unsigned>(bits));
            }
            // The %s branch has already added its word; the others pass the original double, so
            // that the walker does the narrowing itself.
            if (c != 's') args.push_back(num(d));
            expected += text;
        }
        // The copies must be made before the first walk, which converts args in place; the stream
        // walk then starts from the same untouched cells. Both sets are released at the end of the
        // round.
        std::vector<Cell> copies(args.size());
        for (size_t k = 0; k < args.size(); ++k) cellcpy(&copies[k], &args[k]);
        String* s = format_values(nullptr, format, static_cast<int>(args.size()), args.data());
        ASSERT_EQ(std::string(s->text, s->len), expected) << format->text;
        release_string(s);
        MemoryOutput out;
        EXPECT_EQ(format_values(&out.output, format, static_cast<int>(copies.size()), copies.data()), nullptr);
        ASSERT_EQ(out.taken(), expected) << format->text;
        for (Cell& c : args) release_value(&c);
        for (Cell& c : copies) release_value(&c);
    }
    for (String* f : formats) release_string(f);
}

// The message is a regular expression searched for in the error output, hence the escaped
// parentheses, stars and dots.
struct ErrorCase {
    const char* format;
    int argument_count;
    const char* message;
};

// The number in "improper conversion" counts each percent sequence, %% included: in "%% %q" the
// bad one is number 2.
const ErrorCase error_cases[] = {
    {"%d %d", 1, "too few arguments passed to sprintf\\(\"%d %d\"\\)"},
    {"%*d", 1, "too few arguments passed to sprintf\\(\"%\\*d\"\\)"},
    {"%.*d", 1, "too few arguments passed to sprintf\\(\"%\\.\\*d\"\\)"},
    {"%d", 2, "too many arguments passed to sprintf\\(\"%d\"\\)"},
    {"plain", 1, "too many arguments passed to sprintf\\(\"plain\"\\)"},
    {"%q", 1, "improper conversion\\(number 1\\) in sprintf\\(\"%q\"\\)"},
    {"%% %q", 1, "improper conversion\\(number 2\\) in sprintf\\(\"%% %q\"\\)"},
    {"%ls", 1, "improper conversion\\(number 1\\)"},
    {"%lc", 1, "improper conversion\\(number 1\\)"},
    {"%d%lf", 2, "improper conversion\\(number 2\\)"},
    {"%hd", 1, "improper conversion\\(number 1\\)"},
    {"%5%", 1, "improper conversion\\(number 1\\)"},
    {"%n", 1, "improper conversion\\(number 1\\)"},
    {"%", 1, "improper conversion\\(number 1\\)"},
    {"%999999d", 1, "program limit exceeded: sprintf width size=32767"},
    {"%.99999999999999999999d", 1, "program limit exceeded: sprintf width size=32767"},
};

// EXPECT_EXIT runs the statement in a child process, so the fatal error ends only the child, which
// must exit with status 1, and the loop goes on to the next case.
TEST(FormatValuesDeathTest, ChecksAndMessages) {
    for (const ErrorCase& c : error_cases) {
        EXPECT_EXIT(
            {
                std::vector<Cell> args(static_cast<size_t>(c.argument_count), num(1));
                sprintf_of(c.format, args);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.format;
    }
}

// The same check as in the table, but with an Output given: the message must then say printf
// instead of sprintf.
TEST(FormatValuesDeathTest, PrintfNamesItself) {
    EXPECT_EXIT(printf_of("%d %d", {num(1)}), ::testing::ExitedWithCode(1),
                "too few arguments passed to printf\\(\"%d %d\"\\)");
}

// Takes over the cell it is given and releases its string, so callers can pass a fresh temporary.
std::string printed(Cell c) {
    init_once();
    MemoryOutput out;
    print_cell(&c, &out.output);
    release_value(&c);
    return out.taken();
}

// Negative zero prints as the integer 0. Beyond 16 bits the general number format takes over:
// 100000 still fits its six digits, but 1000000 becomes 1e+06.
TEST(PrintCell, NumbersAreIntegersOnlyWithin16Bits) {
    EXPECT_EQ(printed(num(3.0)), "3");
    EXPECT_EQ(printed(num(-32768)), "-32768");
    EXPECT_EQ(printed(num(32767)), "32767");
    EXPECT_EQ(printed(num(-0.0)), "0");
    EXPECT_EQ(printed(num(100000)), "100000");
    EXPECT_EQ(printed(num(1000000)), "1e+06");
    EXPECT_EQ(printed(num(3.5)), "3.5");
    EXPECT_EQ(printed(unset()), "");
    EXPECT_EQ(printed(str(std::string("a\0b", 3))), std::string("a\0b", 3));
    EXPECT_EQ(printed(maybe("x")), "x");
}

// A sprintf call as the interpreter makes it: format, arguments, count slot.
TEST(BiSprintf, ResultReplacesTheFormat) {
    init_once();
    Cell stack[5];
    stack[0] = num(99);   // below the call: must be left alone
    stack[1] = str("%s=%d");
    stack[2] = str("x");
    stack[3] = num(4);
    // The count covers the format and its two arguments, so it is 3, and the format sits three
    // cells below the count slot, at stack[1]. The result takes that cell, and the returned
    // pointer is the new top of the stack.
    set_count(&stack[4], 3);
    Cell* top = bi_sprintf(&stack[4]);
    ASSERT_EQ(top, &stack[1]);
    ASSERT_EQ(top->type, CELL_STRING);
    EXPECT_STREQ(text_of(top), "x=4");
    EXPECT_EQ(stack[0].type, CELL_NUMBER);
    release_value(top);
}

// With a count of 1 the only cell is the format itself. The number 2.5 becomes the text "2.5",
// which has no conversions and so comes out as it is.
TEST(BiSprintf, NumericFormatIsConverted) {
    init_once();
    Cell stack[2];
    stack[0] = num(2.5);
    set_count(&stack[1], 1);
    Cell* top = bi_sprintf(&stack[1]);
    ASSERT_EQ(top, &stack[0]);
    EXPECT_STREQ(text_of(top), "2.5");
    release_value(top);
}

}  // namespace
