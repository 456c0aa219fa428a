// Numbers as text: integer conversions of doubles and the parser of conversion specifications.
#include "startup/number_text.h"

#include <cmath>
#include <cstring>

namespace {

// The row order is also the order in which build_host_format writes the flags, so "%0-5d" is
// rebuilt as "%-05d".
constexpr struct {
    char character;
    unsigned flag;
} flag_table[] = {{'-', flag_minus}, {'+', flag_plus}, {' ', flag_space}, {'#', flag_hash}, {'0', flag_zero}};

unsigned flag_of(char c) {
    for (const auto& row : flag_table)
        if (row.character == c) return row.flag;
    return 0;
}

// Reads digits and leaves p on the first character after them. The test is made before
// multiplying, so v cannot overflow: a number past spec_number_ceiling becomes the ceiling and
// stays there while its remaining digits are consumed.
int read_spec_number(const char*& p) {
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        v = v > (spec_number_ceiling - digit) / 10 ? spec_number_ceiling : v * 10 + digit;
    }
    return v;
}

char* put_spec_number(char* p, int v) { return p + unsigned_to_digits(static_cast<unsigned>(v), p); }

}  // namespace

// Reduces d modulo 2^32 after dropping its fraction; infinities and NaN give 0. fmod keeps the
// sign of its first argument, so a negative remainder is moved up by 2^32: -1.5 becomes -1, then
// 4294967295.
uint32_t low_32_bits_of_large(double d) {
    if (!std::isfinite(d)) return 0;
    double t = std::fmod(std::trunc(d), 4294967296.0);
    if (t < 0) t += 4294967296.0;
    return static_cast<uint32_t>(t);
}

// p points just after the '%'; the result points just after the conversion letter. A specification
// cut short by the end of the text gets conversion 0, and the result then stays on the terminating
// null, so a caller cannot run past it.
const char* parse_conversion(const char* p, ConversionSpec& spec) {
    spec = ConversionSpec{};
    // Leading zeros are taken here as flags, so "05d" gives flag_zero and width 5.
    while (unsigned f = *p ? flag_of(*p) : 0) {
        spec.flags |= f;
        ++p;
    }
    if (*p == '*') {
        spec.width_star = true;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        spec.width = read_spec_number(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            spec.precision_star = true;
            ++p;
        } else {
            spec.precision = read_spec_number(p);   // "." alone is precision 0
        }
    }
    if (*p == 'l') {
        spec.long_qualifier = true;
        ++p;
    }
    spec.conversion = *p;
    if (*p) ++p;
    return p;
}

// Writes width and precision only when they are not negative, and writes no '*', so a caller must
// have put star values into the spec first. A nonzero `conversion` replaces the letter of the
// spec.
void build_host_format(const ConversionSpec& spec, char* out, bool with_long, char conversion) {
    char* p = out;
    *p++ = '%';
    for (const auto& row : flag_table)
        if (spec.flags & row.flag) *p++ = row.character;
    if (spec.width >= 0) p = put_spec_number(p, spec.width);
    if (spec.precision >= 0) {
        *p++ = '.';
        p = put_spec_number(p, spec.precision);
    }
    if (with_long && spec.long_qualifier) *p++ = 'l';
    *p++ = conversion ? conversion : spec.conversion;
    *p = 0;
}

// Accepts a text with exactly one conversion and no star; anything else gives a default
// NumberFormat.
NumberFormat parse_number_format(const char* text) {
    NumberFormat result;
    int conversions = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            result.host += *p;
            continue;
        }
        if (p[1] == '%') {
            result.host += "%%";
            ++p;
            continue;
        }
        if (++conversions > 1) return {};
        ConversionSpec spec;
        const char* end = parse_conversion(p + 1, spec);
        if (spec.width_star || spec.precision_star) return {};
        char c = spec.conversion;
        NumberFormatKind kind;
        // strchr also finds the terminating null, so c must be tested first or a lone '%' at the
        // end would pass as floating.
        if (c && std::strchr("eEfFgG", c)) kind = NumberFormatKind::floating;
        else if (c == 'd' || c == 'i') kind = spec.long_qualifier ? NumberFormatKind::signed32 : NumberFormatKind::signed16;
        else if (c && std::strchr("ouxX", c)) kind = spec.long_qualifier ? NumberFormatKind::unsigned32 : NumberFormatKind::unsigned16;
        else return {};
        result.kind = kind;
        result.spec = spec;
        char host[host_format_size];
        // The 'l' is dropped because `kind` already records the width: "%ld" becomes signed32 with
        // the host text "%d".
        build_host_format(spec, host, false, c == 'i' ? 'd' : c);
        result.host += host;
        // The loop's ++p then lands on the first character after the conversion.
        p = end - 1;
    }
    if (conversions != 1) return {};
    return result;
}
