// Numbers as text: integer conversions of doubles, the parser of conversions, and
// the writers of single conversions.  The floating digits come from std::to_chars, which gives
// printf's digits for a precision; flags, widths and the forms of "#" are done here.
#include "values/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// parse_conversion recognises flags through this table and build_host_format writes them in its
// order, so "%0-5d" is rebuilt as "%-05d".
constexpr struct {
    char character;
    unsigned flag;
} flag_table[] = {{'-', flag_minus}, {'+', flag_plus}, {' ', flag_space}, {'#', flag_hash}, {'0', flag_zero}};

unsigned flag_of(char c) {
    for (const auto& row : flag_table)
        if (row.character == c) return row.flag;
    return 0;
}

// Leaves p after the last digit, however many there are. The test comes before the multiplication,
// so v never overflows: at 214748364 a digit 7 gives exactly INT_MAX, while an 8 gives the
// ceiling, where v then stays.
int read_conversion_number(const char*& p) {
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        v = v > (conversion_number_ceiling - digit) / 10 ? conversion_number_ceiling : v * 10 + digit;
    }
    return v;
}

// Returns the end of the digits and writes no NUL. v must not be negative, so callers first rule
// out the -1 that means none.
char* put_conversion_number(char* p, int v) { return p + unsigned_to_digits(static_cast<unsigned>(v), p); }

// Digits of u in base 2^shift (8 or 16) at out; returns the length.
size_t unsigned_to_base(uint64_t u, unsigned shift, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const uint64_t mask = (uint64_t{1} << shift) - 1;
    // 64 bits take at most 22 octal digits.
    char text[24];
    char* p = text + sizeof text;
    // The body runs at least once, so zero gives the digit "0".
    do {
        *--p = digits[u & mask];
        u >>= shift;
    } while (u);
    size_t n = static_cast<size_t>(text + sizeof text - p);
    std::memcpy(out, p, n);
    return n;
}

// Blanks (or zeros, where the conversion pads with them) up to the width.
void pad_to_width(const Conversion& conv, bool zero_pad, ConversionLayout& out) {
    // Call this last: it measures the sign, prefix, precision zeros and body already laid out. For
    // -42 under "%05d" these take 3 places, so 2 zeros are added and the text is "-0042".
    size_t n = out.prefix_length + out.zeros + out.body_length;
    if (conv.width < 0 || static_cast<size_t>(conv.width) <= n) return;
    size_t pad = static_cast<size_t>(conv.width) - n;
    // "-" wins over "0": a left-aligned conversion is never padded with zeros.
    if (conv.flags & flag_minus) out.right_blanks = pad;
    else if (zero_pad) out.zeros += pad;
    else out.left_blanks = pad;
}

void put_sign(const Conversion& conv, bool negative, ConversionLayout& out) {
    // A minus sign comes first, then "+", then the blank, so "+" hides a space flag.
    char sign = negative ? '-' : (conv.flags & flag_plus) ? '+' : (conv.flags & flag_space) ? ' ' : 0;
    if (sign) out.prefix[out.prefix_length++] = sign;
}

// Beyond this precision the digits could overflow the body: %f of the largest double has 309
// digits before the point.
constexpr int longest_laid_out_precision = 128;
static_assert(1 + 309 + 1 + longest_laid_out_precision < conversion_body_size);

// A whole number below 10^k (k <= 17) is written by %.kg as exactly its digits.
constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                    1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
// Below 10^17 a whole double also converts to uint64_t without loss, so larger precisions use this
// limit too.
constexpr int longest_whole_precision = 17;

// Returns the end of the text, from which the caller takes the length; std::to_chars writes no
// NUL.
char* to_chars_checked(char* first, char* last, double a, std::chars_format style, int precision) {
    std::to_chars_result r = std::to_chars(first, last, a, style, precision);
    return r.ec == std::errc() ? r.ptr : first;   // cannot fail: the body has room
}

// %#.0e: the point after the first digit, with no decimals after it.
char* insert_point(char* body, char* end) {
    // "5e+20" becomes "5.e+20": the four bytes from the exponent on move right by one, so the body
    // needs a spare byte after end.
    std::memmove(body + 2, body + 1, static_cast<size_t>(end - body - 1));
    body[1] = '.';
    return end + 1;
}

}  // namespace

uint32_t low_32_bits_of_large(double d) {
    // NaN fails both comparisons in low_32_bits and so arrives here with the infinities.
    if (!std::isfinite(d)) return 0;
    double t = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign of its first operand. For -4294967301 it gives -5, and adding 2^32 makes
    // 4294967291, the 32-bit pattern of -5.
    if (t < 0) t += 4294967296.0;
    return static_cast<uint32_t>(t);
}

// The fields must be read in this order: flags, width, precision, "l", character. A "*" only sets
// its star field and leaves the number at -1, so the caller has to look at both.
const char* parse_conversion(const char* p, Conversion& conv) {
    conv = Conversion{};
    while (unsigned f = *p ? flag_of(*p) : 0) {
        conv.flags |= f;
        ++p;
    }
    if (*p == '*') {
        conv.width_star = true;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        conv.width = read_conversion_number(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            conv.precision_star = true;
            ++p;
        } else {
            conv.precision = read_conversion_number(p);   // "." alone is precision 0
        }
    }
    // Only one "l" is taken; in "%lld" the second becomes the conversion character.
    if (*p == 'l') {
        conv.long_qualifier = true;
        ++p;
    }
    conv.conversion = *p;
    // At the end of the text p stays on the NUL, so a caller that goes on scanning does not run
    // past it.
    if (*p) ++p;
    return p;
}

// The longest result is "%", five flags, two numbers of ten digits, the point, "l", the character
// and the NUL: 30 bytes, within host_format_size.
void build_host_format(const Conversion& conv, char* out, bool with_long, char conversion) {
    char* p = out;
    *p++ = '%';
    for (const auto& row : flag_table)
        if (conv.flags & row.flag) *p++ = row.character;
    if (conv.width >= 0) p = put_conversion_number(p, conv.width);
    if (conv.precision >= 0) {
        *p++ = '.';
        p = put_conversion_number(p, conv.precision);
    }
    if (with_long && conv.long_qualifier) *p++ = 'l';
    *p++ = conversion ? conversion : conv.conversion;
    *p = 0;
}

namespace {

// The body of n bytes is written: zeros for the precision, the sign or the "#" forms, the width.
void finish_integer(const Conversion& conv, bool negative, bool nonzero, const char* body, size_t n,
                    ConversionLayout& out) {
    const char c = conv.conversion;
    out.body = body;
    out.body_length = n;
    // The precision is a minimum number of digits: 42 under "%.5d" gets three zeros.
    if (conv.precision > 0 && static_cast<size_t>(conv.precision) > n) out.zeros = static_cast<size_t>(conv.precision) - n;
    // Only the signed conversions show a sign; "+" and space have no effect on u, o, x and X.
    if (c == 'd' || c == 'i') {
        put_sign(conv, negative, out);
    } else if (conv.flags & flag_hash) {
        // "#" makes an octal text start with 0, adding one only if neither the precision nor the
        // body supplies it: 8 gives "010". Zero under "%#.0o" has an empty body and still gives
        // "0".
        if (c == 'o' && out.zeros == 0 && (n == 0 || body[0] != '0')) out.zeros = 1;
        if ((c == 'x' || c == 'X') && nonzero) {
            out.prefix[0] = '0';
            out.prefix[1] = c;
            out.prefix_length = 2;
        }
    }
    // "0" pads only when there is no precision.
    pad_to_width(conv, (conv.flags & flag_zero) && conv.precision < 0, out);
}

// Both powers are exact as doubles. They bound the casts to 64-bit integers, which are undefined
// for values outside the type.
constexpr double two_to_63 = 9223372036854775808.0;
constexpr double two_to_64 = 18446744073709551616.0;

// Digits of a finite whole magnitude of any size: %.0f of a whole number is exact.
size_t whole_magnitude_digits(double a, char* out) {
    if (a < two_to_63) return unsigned_to_digits(static_cast<uint64_t>(a), out);
    std::to_chars_result r = std::to_chars(out, out + whole_number_text_size, a, std::chars_format::fixed, 0);
    return static_cast<size_t>(r.ptr - out);
}

}  // namespace

void layout_integer(const Conversion& conv, bool negative, uint64_t magnitude, char* body, ConversionLayout& out) {
    out = ConversionLayout{};
    const char c = conv.conversion;
    size_t n = 0;
    // Zero with precision 0 has no digits at all, so "%.0d" of 0 is empty and "%3.0d" is three
    // blanks.
    if (conv.precision != 0 || magnitude != 0) {
        if (c == 'o') n = unsigned_to_base(magnitude, 3, false, body);
        else if (c == 'x' || c == 'X') n = unsigned_to_base(magnitude, 4, c == 'X', body);
        else n = unsigned_to_digits(magnitude, body);
    }
    finish_integer(conv, negative, magnitude != 0, body, n, out);
}

// number_format_text converts integers through this pointer, so changing it also changes what an
// integer CONVFMT or OFMT writes.
IntegerLayout layout_integer_value = layout_integer_16;

// 40000 is -25536 under "%d", since its low 16 bits are read as signed, but 40000 under "%u" and
// "%ld".
void layout_integer_16(const Conversion& conv, double d, char* body, ConversionLayout& out) {
    uint32_t bits = low_32_bits(d);
    if (!conv.long_qualifier) bits &= 0xffff;
    // Held in 64 bits so that -2147483648 can be negated below without overflow.
    int64_t v = bits;
    if (conv.conversion == 'd' || conv.conversion == 'i')
        v = conv.long_qualifier ? static_cast<int32_t>(bits) : static_cast<int16_t>(bits);
    layout_integer(conv, v < 0, static_cast<uint64_t>(v < 0 ? -v : v), body, out);
}

// Three ways out: values that fit 64 bits go to layout_integer, larger finite ones under d and i
// get all their digits, and the rest is written as %g. NaN fails every range test and so reaches
// the last.
void layout_integer_64(const Conversion& conv, double d, char* body, ConversionLayout& out) {
    const double t = std::trunc(d);
    const char c = conv.conversion;
    if (c == 'd' || c == 'i') {
        const double a = std::fabs(t);
        if (a < two_to_63) {
            layout_integer(conv, t < 0, static_cast<uint64_t>(a), body, out);
            return;
        }
        if (std::isfinite(a)) {
            out = ConversionLayout{};
            // Here the magnitude is at least 2^63, too large for layout_integer's argument. 1e20
            // under "%d" is written as 1 and twenty zeros.
            finish_integer(conv, t < 0, true, body, whole_magnitude_digits(a, body), out);
            return;
        }
    } else if (t >= -two_to_63 && t < two_to_64) {
        // A negative value goes through int64_t because casting it straight to an unsigned type is
        // undefined. -1 under "%x" gives sixteen f's.
        uint64_t u = t < 0 ? static_cast<uint64_t>(static_cast<int64_t>(t)) : static_cast<uint64_t>(t);
        layout_integer(conv, false, u, body, out);
        return;
    }
    // Width and the other flags are kept: minus infinity under "%6d" is "-inf" after two blanks,
    // and 2^64 under "%u" is "1.84467e+19".
    Conversion g = conv;
    g.conversion = 'g';
    g.precision = -1;
    g.flags &= ~flag_hash;
    layout_floating(g, d, body, out);   // with the default precision and no "#", always laid out
}

size_t whole_number_text(double d, char* out) {
    if (d > -two_to_63 && d < two_to_63) return integer_to_digits(static_cast<int64_t>(d), out);
    *out = '-';
    // The "-" is already written; when d is not negative the offset is 0 and the first digit
    // replaces it.
    const size_t sign = d < 0;
    return sign + whole_magnitude_digits(std::fabs(d), out + sign);
}

// Digits are made from the magnitude and the sign is added at the end. When this returns false the
// layout is empty and the caller must format the number another way.
bool layout_floating(const Conversion& conv, double d, char* body, ConversionLayout& out) {
    out = ConversionLayout{};
    const char c = conv.conversion;
    const bool upper = c == 'E' || c == 'F' || c == 'G';
    const bool alternate = conv.flags & flag_hash;
    const double a = std::fabs(d);
    const bool finite = std::isfinite(a);
    char* end;
    if (!finite) {
        std::memcpy(body, std::isnan(a) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 3);
        end = body + 3;
    } else {
        const int precision = conv.precision < 0 ? 6 : conv.precision;
        // %#g goes to the host formatter as well: where rounding carries into a new power of ten,
        // the C library writes fewer zeros than the rule gives, and the output stays the library's.
        if (precision > longest_laid_out_precision || (alternate && (c | 0x20) == 'g')) return false;
        char* const last = body + conversion_body_size;
        // Setting bit 0x20 turns an ASCII capital into its small letter, so each case serves both
        // forms.
        switch (c | 0x20) {
        case 'f':
            end = to_chars_checked(body, last, a, std::chars_format::fixed, precision);
            if (alternate && precision == 0) *end++ = '.';
            break;
        case 'e':
            end = to_chars_checked(body, last, a, std::chars_format::scientific, precision);
            if (alternate && precision == 0) end = insert_point(body, end);
            break;
        default: {
            const int p = precision == 0 ? 1 : precision;
            // A shortcut with the same text: under "%.6g" 123456 is written directly, while
            // 1234567 is not below 10^6 and becomes "1.23457e+06".
            if (a == std::trunc(a) && a < powers_of_ten[std::min(p, longest_whole_precision)])
                end = body + unsigned_to_digits(static_cast<uint64_t>(a), body);
            else
                end = to_chars_checked(body, last, a, std::chars_format::general, p);
            break;
        }
        }
        // std::to_chars writes a small "e"; the capital conversions need "E".
        if (upper)
            for (char* q = body; q < end; ++q)
                if (*q == 'e') *q = 'E';
    }
    out.body = body;
    out.body_length = static_cast<size_t>(end - body);
    // signbit, unlike d < 0, also sees the sign of negative zero, which prints as "-0".
    put_sign(conv, std::signbit(d), out);
    // Infinities and NaN pad with blanks whatever the flags.
    pad_to_width(conv, finite && (conv.flags & flag_zero), out);
    return true;
}

// The layout points into text and copies nothing, so text must stay valid until the layout is
// written. The "0" flag is ignored.
void layout_text(const Conversion& conv, const char* text, size_t n, bool cut, ConversionLayout& out) {
    out = ConversionLayout{};
    if (cut && conv.precision >= 0 && static_cast<size_t>(conv.precision) < n) n = static_cast<size_t>(conv.precision);
    out.body = text;
    out.body_length = n;
    pad_to_width(conv, false, out);
}

void layout_counted_text(const Conversion& conv, const char* text, size_t n, size_t shown, ConversionLayout& out) {
    out = ConversionLayout{};
    out.body = text;
    out.body_length = n;
    // The width is measured against shown, not bytes: three bytes shown as one character under
    // width 4 get three blanks, six bytes in all.
    if (conv.width >= 0 && static_cast<size_t>(conv.width) > shown) {
        size_t pad = static_cast<size_t>(conv.width) - shown;
        if (conv.flags & flag_minus) out.right_blanks = pad;
        else out.left_blanks = pad;
    }
}

// The prefix must precede the zeros, or -42 under "%06d" would come out as "000-42".
size_t write_layout(const ConversionLayout& layout, char* out) {
    char* p = out;
    std::memset(p, ' ', layout.left_blanks);
    p += layout.left_blanks;
    std::memcpy(p, layout.prefix, layout.prefix_length);
    p += layout.prefix_length;
    std::memset(p, '0', layout.zeros);
    p += layout.zeros;
    std::memcpy(p, layout.body, layout.body_length);
    p += layout.body_length;
    std::memset(p, ' ', layout.right_blanks);
    p += layout.right_blanks;
    return static_cast<size_t>(p - out);
}

// Returns a default NumberFormat, whose kind is bad, for a "*", an unknown conversion character,
// or any count of conversions but one.
NumberFormat parse_number_format(const char* text) {
    NumberFormat result;
    int conversions = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            result.host += *p;
            (conversions ? result.after : result.before) += *p;
            continue;
        }
        if (p[1] == '%') {
            result.host += "%%";
            (conversions ? result.after : result.before) += '%';
            ++p;
            continue;
        }
        if (++conversions > 1) return {};
        Conversion conv;
        const char* end = parse_conversion(p + 1, conv);
        if (conv.width_star || conv.precision_star) return {};
        char c = conv.conversion;
        NumberFormatKind kind;
        // strchr also finds the terminating NUL, so c is tested first; otherwise a text ending
        // after "%" would pass as floating.
        if (c && std::strchr("eEfFgG", c)) kind = NumberFormatKind::floating;
        else if (c == 'd' || c == 'i') kind = conv.long_qualifier ? NumberFormatKind::signed32 : NumberFormatKind::signed16;
        else if (c && std::strchr("ouxX", c)) kind = conv.long_qualifier ? NumberFormatKind::unsigned32 : NumberFormatKind::unsigned16;
        else return {};
        result.kind = kind;
        result.conv = conv;
        char host[host_format_size];
        build_host_format(conv, host, false, c == 'i' ? 'd' : c);
        result.host += host;
        // The loop's own ++p then lands on the first character after the conversion.
        p = end - 1;
    }
    if (conversions != 1) return {};
    const Conversion& conv = result.conv;
    // The shortcut holds only where plain digits are the entire text, so any literal text, flag or
    // width leaves the limit at 0.
    if (result.before.empty() && result.after.empty() && conv.flags == 0 && conv.width < 0) {
        if ((conv.conversion | 0x20) == 'g') {
            // As in layout_floating, no precision means 6 and precision 0 means 1, so "%.0g" has
            // the limit 10.
            int p = conv.precision < 0 ? 6 : conv.precision == 0 ? 1 : conv.precision;
            result.plain_integer_limit = powers_of_ten[std::min(p, longest_whole_precision)];
        } else if (result.kind == NumberFormatKind::signed32 && conv.precision < 0) {
            result.plain_integer_limit = 2147483648.0;
        }
    }
    return result;
}

size_t number_format_text(const NumberFormat& format, double d, char* out, size_t room) {
    // The layout may point into this buffer, so it has to live until write_layout has run.
    char body[conversion_body_size];
    ConversionLayout layout;
    const Conversion& conv = format.conv;
    switch (format.kind) {
    case NumberFormatKind::signed16:
    case NumberFormatKind::signed32:
    case NumberFormatKind::unsigned16:
    case NumberFormatKind::unsigned32:
        layout_integer_value(conv, d, body, layout);
        break;
    default:
        if (!layout_floating(conv, d, body, layout)) {
            int n = std::snprintf(out, room, format.host.c_str(), d);
            // A failed snprintf gives SIZE_MAX, which the caller sees as a length that does not
            // fit.
            return n < 0 ? SIZE_MAX : static_cast<size_t>(n);
        }
        break;
    }
    const size_t n = format.before.size() + layout.length() + format.after.size();
    // The NUL needs a byte too: a text of room - 1 bytes is the longest written. Otherwise out is
    // untouched and n tells the caller how much is needed.
    if (n >= room) return n;
    char* p = out;
    std::memcpy(p, format.before.data(), format.before.size());
    p += format.before.size();
    p += write_layout(layout, p);
    std::memcpy(p, format.after.data(), format.after.size());
    p[format.after.size()] = 0;
    return n;
}
