// In-place conversions between numbers and text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "startup/cell.h"

void cast_to_number(Cell* c);
void cast_to_string(Cell* c);
void cast_pair_to_number(Cell* first);   // first, then first + 1
void cast_pair_to_string(Cell* first);
void resolve_maybe_numeric(Cell* c);     // CELL_STRING or CELL_NUMSTR, same String

// The decimal conversion: skips leading white space, converts the longest decimal prefix (0 when
// there is none), and stores where it stopped.  Reports "overflow converting %s to double" on a
// range error that overflows, showing `text`.
double decimal_to_double(const char* text, const char** stop);

// Text of a number by the 16-bit integer rule and the given format (CONVFMT or OFMT), into `out`
// (at least scratch_size bytes); returns the length.  Never writes past the buffer.
size_t format_number(double d, const char* format, char* out);

// A decimal integer as start-up reads ZELKBINMODE and -W values: optional white space and sign,
// digits, stop at anything else; the result taken as 16 bits.
int16_t decimal_to_int16(const char* text);

// ---- number text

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
