// Numbers as text: the small-integer rule, integer digits, the 16- and 32-bit wrap of integer
// conversions, and printf-style conversions with the one parser that reads them
// (for printf and sprintf, and for CONVFMT and OFMT).
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- whole numbers

// A whole number from -32768 to 32767 is written as an integer, not through CONVFMT or OFMT.
inline bool is_small_integer(double d) {
    return d >= -32768.0 && d <= 32767.0 && static_cast<double>(static_cast<int>(d)) == d;
}

// Longest decimal text of a 64-bit integer: a sign and 19 digits.
constexpr size_t integer_text_size = 20;

namespace number_text_detail {
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs digit_pairs;
}  // namespace number_text_detail

// Number of decimal digits of u (1 for 0).
inline unsigned decimal_width(uint64_t u) {
    unsigned n = 1;
    for (uint64_t limit = 10; u >= limit; limit *= 10)
        if (++n == 20) break;   // 10^20 does not fit: every larger u has 20 digits
    return n;
}

// The digits of u written at out (decimal_width(u) bytes, no NUL); returns the length.
inline size_t unsigned_to_digits(uint64_t u, char* out) {
    const char* pairs = number_text_detail::digit_pairs.text;
    const size_t n = decimal_width(u);
    char* p = out + n;
    while (u >= 100) {
        const size_t i = static_cast<size_t>(u % 100) * 2;
        u /= 100;
        *--p = pairs[i + 1];
        *--p = pairs[i];
    }
    if (u >= 10) {
        p[-1] = pairs[u * 2 + 1];
        p[-2] = pairs[u * 2];
    } else {
        p[-1] = static_cast<char>('0' + u);
    }
    return n;
}

// The decimal text of v ("-" and digits, no leading zeros) at out, which has room for
// integer_text_size bytes; no NUL.  Returns the length.
inline size_t integer_to_digits(int64_t v, char* out) {
    if (v >= 0) return unsigned_to_digits(static_cast<uint64_t>(v), out);
    *out = '-';
    return 1 + unsigned_to_digits(0 - static_cast<uint64_t>(v), out + 1);
}

// ---- integer conversions of doubles

uint32_t low_32_bits_of_large(double d);

// The integer part of d (toward zero) modulo 2^32, as a 32-bit C int would hold it; NaN and the
// infinities give 0.  The 16-bit forms are its low half.
inline uint32_t low_32_bits(double d) {
    if (d > -4294967296.0 && d < 4294967296.0) return static_cast<uint32_t>(static_cast<int64_t>(d));
    return low_32_bits_of_large(d);
}
inline int32_t to_int32(double d) { return static_cast<int32_t>(low_32_bits(d)); }
inline int16_t to_int16(double d) { return static_cast<int16_t>(low_32_bits(d) & 0xffff); }
inline uint16_t to_uint16(double d) { return static_cast<uint16_t>(low_32_bits(d) & 0xffff); }

// ---- conversions

// The format of CONVFMT and OFMT until a program sets them, and of an unusable one.
constexpr const char default_number_format[] = "%.6g";

enum ConversionFlag : unsigned { flag_minus = 1, flag_plus = 2, flag_space = 4, flag_hash = 8, flag_zero = 16 };

// Digits of a width or precision stop growing here; every user refuses far smaller values.
constexpr int conversion_number_ceiling = INT_MAX;

// One conversion as written after its "%": flags, width and precision (digits or "*"), an
// "l" qualifier and the conversion character.
struct Conversion {
    unsigned flags = 0;          // ConversionFlag bits
    int width = -1;              // -1: none (or "*")
    int precision = -1;          // -1: none (or "*")
    bool width_star = false;
    bool precision_star = false;
    bool long_qualifier = false;
    char conversion = 0;         // 0 when the text ended first
};

// Reads the conversion that starts just after a "%", through its conversion character;
// returns where it stopped.
const char* parse_conversion(const char* p, Conversion& conv);

// The conversion as the host formatter takes it: "%", each flag once, plain width and
// precision, "l" when `with_long` and the conversion has it, the conversion character `conversion`
// (the conversion's own when 0).  No "*".
constexpr size_t host_format_size = 32;
void build_host_format(const Conversion& conv, char* out, bool with_long = true, char conversion = 0);

// ---- writing one conversion

// A conversion laid out for writing, so that widths need no buffer of their own: blanks, a sign
// or a prefix ("0x"), zeros, the body, blanks.
struct ConversionLayout {
    size_t left_blanks = 0;
    char prefix[2] = {};
    size_t prefix_length = 0;
    size_t zeros = 0;
    const char* body = nullptr;
    size_t body_length = 0;
    size_t right_blanks = 0;
    size_t length() const { return left_blanks + prefix_length + zeros + body_length + right_blanks; }
};

// Room for the body of an integer or floating conversion.
constexpr size_t conversion_body_size = 512;

// d, i, u, o, x, X of a value given as its sign and magnitude, with the host formatter's rules
// for flags, width and precision.  The body is written into `body` (conversion_body_size bytes).
void layout_integer(const Conversion& conv, bool negative, uint64_t magnitude, char* body, ConversionLayout& out);

// d, i, u, o, x, X of a number.  The profile chooses the widths once, at start-up:
// - the dialect's: the low 16 bits, 32 with "l", as a 16-bit int and a 32-bit long hold them;
// - the modern: d and i the digits of the whole integral part; o, u, x, X the integral part as a
//   64-bit integer (a negative one in two's complement), and beyond 64 bits, or for NaN and the
//   infinities, the number as %g with the same flags and width.
using IntegerLayout = void (*)(const Conversion& conv, double d, char* body, ConversionLayout& out);
void layout_integer_16(const Conversion& conv, double d, char* body, ConversionLayout& out);
void layout_integer_64(const Conversion& conv, double d, char* body, ConversionLayout& out);
extern IntegerLayout layout_integer_value;   // layout_integer_16 until start-up chooses

// The whole number d (finite, trunc(d) == d) as its exact decimal digits at out, which has room
// for whole_number_text_size bytes; no NUL.  Returns the length.
constexpr size_t whole_number_text_size = 1 + 309;
size_t whole_number_text(double d, char* out);
// e, E, f, F, g, G: the digits printf gives, through std::to_chars.  Returns false, laying out
// nothing, for a precision whose digits would not fit the body (the host formatter does those).
bool layout_floating(const Conversion& conv, double d, char* body, ConversionLayout& out);
// s and c: the text cut to the precision (`cut`) and padded with blanks to the width.
void layout_text(const Conversion& conv, const char* text, size_t n, bool cut, ConversionLayout& out);
// The same for text already cut, padded as if it were `shown` characters wide.
void layout_counted_text(const Conversion& conv, const char* text, size_t n, size_t shown, ConversionLayout& out);
// Writes the layout at out (room for out.length() bytes); returns the length.
size_t write_layout(const ConversionLayout& layout, char* out);

// ---- CONVFMT and OFMT

// A CONVFMT or OFMT text checked once: exactly one numeric conversion, any literal text around it.
enum class NumberFormatKind { bad, floating, signed16, unsigned16, signed32, unsigned32 };
struct NumberFormat {
    NumberFormatKind kind = NumberFormatKind::bad;
    Conversion conv;
    std::string before, after;   // the literal text around the conversion, "%%" as "%"
    std::string host;            // the whole text for the host formatter, "%%" kept
    // Whole numbers below this in magnitude are written as their plain digits ("%.6g": 10^6).
    double plain_integer_limit = 0;
};
NumberFormat parse_number_format(const char* text);
// The text of d under a format that is not bad, at out; returns its length.  Writes only when
// the text and a NUL fit `room` bytes, so a length >= room says it did not.
size_t number_format_text(const NumberFormat& format, double d, char* out, size_t room);
