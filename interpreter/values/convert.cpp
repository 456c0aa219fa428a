// In-place conversions between numbers and text, and the number formatting they share.
#include "values/convert.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <cstring>
#include <unistd.h>

#include "values/diagnostics.h"
#include "values/chars.h"
#include "values/profile.h"

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of the longest prefix of p shaped like a decimal number; p itself when there is none.
const char* decimal_prefix_end(const char* p) {
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    size_t digits = 0;
    while (is_digit(*q)) ++q, ++digits;
    if (*q == '.') {
        ++q;
        while (is_digit(*q)) ++q, ++digits;
    }
    if (digits == 0) return p;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (is_digit(*e)) {
            while (is_digit(*e)) ++e;
            q = e;
        }
    }
    return q;
}

// Powers of ten that are exact doubles: 5^22 < 2^53.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int max_exact_power = 22;

// The common decimal numbers without strtod.  When at most 19 digits form an integer m <= 2^53
// and the value is m * 10^k with |k| <= 22, both m and 10^|k| are exact doubles, so the one
// multiplication or division is correctly rounded and gives the very double strtod gives.
// Returns the end of the decimal prefix of p (p itself, with 0 in *value, when there is none), or
// nullptr when the number needs the full conversion.
const char* quick_decimal(const char* p, double* value) {
#if FLT_EVAL_METHOD != 0
    // Wider intermediate arithmetic would round twice.
    (void)p;
    (void)value;
    return nullptr;
#else
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    // Unsigned arithmetic wraps harmlessly past 19 digits, which are sent to strtod.
    uint64_t mantissa = 0;
    const char* digits = q;
    for (; is_digit(*q); ++q) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    ptrdiff_t digit_count = q - digits;
    ptrdiff_t fraction_digits = 0;
    if (*q == '.') {
        const char* fraction = ++q;
        for (; is_digit(*q); ++q) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
        fraction_digits = q - fraction;
        digit_count += fraction_digits;
    }
    if (digit_count == 0) {
        *value = 0.0;
        return p;
    }
    int exponent = 0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        bool negative_exponent = false;
        if (*e == '+' || *e == '-') negative_exponent = *e++ == '-';
        if (is_digit(*e)) {
            // Capped well below int overflow; anything that large leaves the fast range anyway.
            for (; is_digit(*e); ++e)
                if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
            if (negative_exponent) exponent = -exponent;
            q = e;
        }
    }
    // Leading zeros count too: rarely worth a second look.
    if (digit_count > 19 || mantissa > (uint64_t{1} << 53)) return nullptr;
    ptrdiff_t k = exponent - fraction_digits;
    if (k < -max_exact_power || k > max_exact_power) return nullptr;
    double d = static_cast<double>(mantissa);
    if (k < 0) d /= exact_powers_of_ten[-k];
    else d *= exact_powers_of_ten[k];
    *value = negative ? -d : d;
    return q;
#endif
}

// The formats in force, parsed when CONVFMT and OFMT were assigned.
const NumberFormat default_format = parse_number_format(default_number_format);
NumberFormat convfmt = default_format;
NumberFormat ofmt = default_format;
// What a bad CONVFMT or OFMT formats with: the default, as the profile adopts it.
NumberFormat fallback_format = default_format;

// The modern profile writes every whole number as its digits, whatever the format.
bool every_whole_number_plain = false;

NumberFormat adopted(NumberFormat f) {
    if (every_whole_number_plain) f.plain_integer_limit = HUGE_VAL;
    return f;
}

// The dialect's one note per run, armed at start-up when standard error is a terminal: for the
// first whole number whose text loses digits or integer conversion that drops high bits.
bool whole_number_note_armed = false;
void disarm_note() {
    whole_number_note_armed = false;
    layout_integer_value = layout_integer_16;
}
constexpr const char* note_tail = "--modern prints every digit";

void note_whole_number(double d, const char* text, size_t n, const NumberFormat& format);

void note_dropped_bits(const Conversion& conv, double d, char* body, ConversionLayout& out) {
    layout_integer_16(conv, d, body, out);
    char digits[whole_number_text_size + 1];
    double t = std::trunc(d);
    if (t == 0 || !std::isfinite(t)) return;
    size_t n = whole_number_text(t, digits);
    char shown[conversion_body_size + 2];
    size_t k = 0;
    if (out.prefix_length == 1 && out.prefix[0] == '-') shown[k++] = '-';
    std::memcpy(shown + k, out.body, out.body_length);
    k += out.body_length;
    bool same = (conv.conversion == 'd' || conv.conversion == 'i') && k == n && std::memcmp(shown, digits, n) == 0;
    if (same) return;
    // %o, %u, %x and %X of a value that fits the bits keep it whole.
    double kept = conv.long_qualifier ? 4294967296.0 : 65536.0;
    if (conv.conversion != 'd' && conv.conversion != 'i' && t >= 0 && t < kept) return;
    digits[n] = 0;
    shown[k] = 0;
    char directive[host_format_size];
    build_host_format(Conversion{0, -1, -1, false, false, conv.long_qualifier, conv.conversion}, directive);
    report_message(0, "note: %s of %s gave %s (%s-bit integers); %s", directive, digits, shown,
                   conv.long_qualifier ? "32" : "16", note_tail);
    disarm_note();
}

// A CONVFMT whose text for this number is longer than the limit is refused.
constexpr double convfmt_probe = 3.1459;
constexpr size_t convfmt_longest = 256;

// A width or precision above the conversion buffer's room could never give a text that fits, and
// the host formatter would first take memory in proportion to it: such a format is refused before
// anything is formatted with it.
bool fits_buffer(const NumberFormat& f) {
    constexpr int room = static_cast<int>(scratch_size) - 1;
    return f.conv.width <= room && f.conv.precision <= room;
}

// Length of the probe number's text under a format, measured without writing more than fits, so
// that a format whose text would not even fit the conversion buffer is still just unusable.
size_t probe_length(const NumberFormat& f) {
    char text[scratch_size];
    return number_format_text(f, convfmt_probe, text, sizeof text);
}

// `needed` is SIZE_MAX when the host formatter could not say.
[[noreturn]] void conversion_too_long(size_t needed) {
    report_limit("number conversion buffer", static_cast<unsigned>(needed == SIZE_MAX ? scratch_size : needed));
}

// The rest, through strtod, out of line so that the quick path stays small.
[[gnu::noinline]] double strtod_decimal(const char* text, const char* p, const char** stop) {
    const char* end = decimal_prefix_end(p);
    if (end == p) {
        if (stop) *stop = text;
        return 0.0;
    }
    if (stop) *stop = end;
    // strtod alone would also take hexadecimal numbers and the names of infinity and NaN; only
    // the decimal prefix is handed to it.
    std::string prefix(p, end);
    errno = 0;
    double d = std::strtod(prefix.c_str(), nullptr);
    // Underflow passes silently (to 0 or a denormal); only an infinite result is an overflow.
    if (errno == ERANGE && std::isinf(d)) report_runtime_error("overflow converting %s to double", text);
    return d;
}

}  // namespace

double decimal_to_double(const char* text, const char** stop) {
    const char* p = text;
    // Digits, signs and the point are never white space, whatever the locale; most numbers start
    // with one of them and skip the library call.
    if (!is_digit(*p) && *p != '-' && *p != '+' && *p != '.')
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    double quick;
    const char* end = quick_decimal(p, &quick);
    if (!end) return strtod_decimal(text, p, stop);
    if (stop) *stop = end == p ? text : end;
    return quick;
}

size_t format_number(double d, const NumberFormat& format, char* out) {
    if (is_small_integer(d)) {
        size_t n = integer_to_digits(static_cast<int>(d), out);
        out[n] = 0;
        return n;
    }
    const NumberFormat& f = format.kind == NumberFormatKind::bad ? fallback_format : format;
    const double a = std::fabs(d);
    if (a < f.plain_integer_limit && std::trunc(d) == d) {
        // Most whole numbers fit 64 bits: their digits without a call.
        size_t n = a < 9223372036854775808.0 ? integer_to_digits(static_cast<int64_t>(d), out) : whole_number_text(d, out);
        out[n] = 0;
        return n;
    }
    size_t n = number_format_text(f, d, out, scratch_size);
    // A text that does not fit is a limit, not a silently shortened number.
    if (n >= scratch_size) conversion_too_long(n);
    if (whole_number_note_armed && std::trunc(d) == d) note_whole_number(d, out, n, format);
    return n;
}

void init_conversions() {
    if (profile == Profile::modern) {
        every_whole_number_plain = true;
        layout_integer_value = layout_integer_64;
        fallback_format = convfmt = ofmt = adopted(default_format);
    } else if (isatty(2)) {
        whole_number_note_armed = true;
        layout_integer_value = note_dropped_bits;
    }
}

namespace {
void note_whole_number(double d, const char* text, size_t n, const NumberFormat& format) {
    char digits[whole_number_text_size + 1];
    size_t k = whole_number_text(d, digits);
    if (k == n && std::memcmp(digits, text, n) == 0) return;
    digits[k] = 0;
    std::string shown(text, n);
    const bool printed = &format == &ofmt;
    report_message(0, "note: %s was %s as %s (16-bit integers); %s", digits, printed ? "printed" : "converted to text",
                   shown.c_str(), note_tail);
    disarm_note();
}
}  // namespace

size_t convfmt_text(double d, char* out) { return format_number(d, convfmt, out); }
size_t ofmt_text(double d, char* out) { return format_number(d, ofmt, out); }

// A format the conversions would not accept formats with the default, and is not refused.
bool set_convfmt(const char* text) {
    NumberFormat f = parse_number_format(text);
    if (f.kind != NumberFormatKind::bad && (!fits_buffer(f) || probe_length(f) > convfmt_longest)) return false;
    convfmt = adopted(std::move(f));
    return true;
}

bool set_ofmt(const char* text) {
    NumberFormat f = parse_number_format(text);
    if (f.kind != NumberFormatKind::bad && !fits_buffer(f)) return false;
    ofmt = adopted(std::move(f));
    return true;
}

int16_t decimal_to_int16(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint16_t value = 0;   // 16-bit arithmetic wraps like the original's int
    while (is_digit(*p)) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p++ - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

void cast_to_number(Cell* c) {
    switch (c->type) {
    case CELL_UNSET:
        c->num = 0;
        break;
    case CELL_NUMBER:
        break;
    case CELL_NUMSTR:
        release_string(string_of(c));
        break;
    case CELL_STRING:
    case CELL_MAYBENUM: {
        String* s = string_of(c);
        c->num = decimal_to_double(s->text, nullptr);
        release_string(s);
        break;
    }
    default:
        report_internal_error("cast on bad type");
    }
    c->type = CELL_NUMBER;
}

void cast_to_string(Cell* c) {
    switch (c->type) {
    case CELL_UNSET:
        c->ref = retain_string(empty_string);
        break;
    case CELL_NUMBER: {
        size_t n = convfmt_text(c->num, scratch_area);
        c->ref = make_string_n(scratch_area, n);
        break;
    }
    case CELL_STRING:
    case CELL_NUMSTR:
    case CELL_MAYBENUM:
        break;
    default:
        report_internal_error("bad type on cast");
    }
    c->type = CELL_STRING;
}

void cast_pair_to_number(Cell* first) {
    cast_to_number(first);
    cast_to_number(first + 1);
}

void cast_pair_to_string(Cell* first) {
    cast_to_string(first);
    cast_to_string(first + 1);
}

void resolve_maybe_numeric(Cell* c) {
    c->type = CELL_STRING;
    String* str = string_of(c);
    const char* s = str->text;
    const char* e = s + str->len;
    while (s < e && is_blank_char(static_cast<unsigned char>(*s))) ++s;
    if (s == e) return;
    while (is_blank_char(static_cast<unsigned char>(e[-1]))) --e;
    char last = e[-1];
    if (!is_digit(last) && last != '.') return;
    char first = *s;
    if (!is_digit(first) && first != '+' && first != '-' && first != '.') return;
    const char* stop;
    double d = decimal_to_double(s, &stop);
    if (stop >= e) {
        c->num = d;
        c->type = CELL_NUMSTR;
    }
}
