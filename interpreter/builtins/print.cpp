// print, printf and sprintf, and the format walker they share.
//
// User format text never reaches the host formatter as it is: each format is parsed once (and
// kept for the next call), each conversion checked against its argument and written by the
// number-text writers.  Only what those leave out (very long floating precisions, %#g) goes to
// the host, rebuilt as one small host format with an argument of exactly the right type.
#include "builtins/print.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data/csv.h"
#include "data/record.h"
#include "data/vars.h"
#include "values/diagnostics.h"
#include "io/files.h"
#include "values/convert.h"
#include "values/profile.h"
#include "values/utf8.h"

namespace {

// sprintf builds here while its result is short.  It is not the shared scratch area: the
// number-to-text conversions made while walking a format (%s of a number) write there.
char sprintf_area[scratch_size];

// Widths and precisions are 16-bit values, as "*" arguments are.
constexpr long longest_width = 32767;

// Where format_values writes: an output, or the sprintf buffer.  The buffer starts as
// sprintf_area and doubles into a pool block whenever a piece does not fit, so a result is as
// long as memory allows; a grown block is given back when the result is made, or when the sink
// goes out of scope.
struct Sink {
    Output* stream;
    char* start;
    char* position;
    char* end;

    // Room for n more bytes at position.
    void reserve(size_t n) {
        if (n > static_cast<size_t>(end - position)) grow(n);
    }
    void grow(size_t n) {
        size_t used = static_cast<size_t>(position - start);
        size_t size = static_cast<size_t>(end - start);
        while (size - used < n) size *= 2;
        char* bigger = static_cast<char*>(pool_alloc(units_for_bytes(size)));
        std::memcpy(bigger, start, used);
        release();
        start = bigger;
        position = bigger + used;
        end = bigger + size;
    }
    void release() {
        if (start != sprintf_area) pool_free(start, units_for_bytes(static_cast<size_t>(end - start)));
        start = position = sprintf_area;
        end = sprintf_area + sizeof sprintf_area;
    }
    // A format that stops with an error inside a test harness's trap unwinds past the sink.
    ~Sink() { release(); }
};

void put_bytes(Sink& sink, const char* bytes, size_t n) {
    if (n == 0) return;
    if (sink.stream) {
        output_put(sink.stream, bytes, n);
        return;
    }
    sink.reserve(n);
    std::memcpy(sink.position, bytes, n);
    sink.position += n;
}

void put_repeated(Sink& sink, char c, size_t n) {
    if (sink.stream) {
        output_put_repeated(sink.stream, c, n);
        return;
    }
    sink.reserve(n);
    std::memset(sink.position, c, n);
    sink.position += n;
}

// One conversion through the host formatter.  Into the buffer, a result that does not fit with
// the host's terminating NUL is formatted again once the buffer has grown to hold it.  For an
// output the text is made here first, in a pool block when it is long.
template <class T> void put_converted(Sink& sink, const char* host_format, T value) {
    if (sink.stream) {
        char text[conversion_body_size];
        int n = std::snprintf(text, sizeof text, host_format, value);
        if (n < 0) report_runtime_error("output error in printf");
        size_t length = static_cast<size_t>(n);
        if (length < sizeof text) {
            output_put(sink.stream, text, length);
            return;
        }
        size_t units = units_for_bytes(length + 1);
        auto* long_text = static_cast<char*>(pool_alloc(units));
        std::snprintf(long_text, length + 1, host_format, value);
        output_put(sink.stream, long_text, length);
        pool_free(long_text, units);
        return;
    }
    size_t room = static_cast<size_t>(sink.end - sink.position);
    int n = std::snprintf(sink.position, room, host_format, value);
    if (n < 0) report_runtime_error("output error in sprintf");
    size_t written = static_cast<size_t>(n);
    if (written >= room) {
        sink.reserve(written + 1);
        std::snprintf(sink.position, written + 1, host_format, value);
    }
    sink.position += written;
}

// One laid-out conversion.  To a stream, a short one is assembled first and written once.
void put_layout(Sink& sink, const ConversionLayout& layout) {
    if (sink.stream) {
        char text[conversion_body_size];
        if (layout.length() <= sizeof text) {
            output_put(sink.stream, text, write_layout(layout, text));
            return;
        }
        put_repeated(sink, ' ', layout.left_blanks);
        put_bytes(sink, layout.prefix, layout.prefix_length);
        put_repeated(sink, '0', layout.zeros);
        put_bytes(sink, layout.body, layout.body_length);
        put_repeated(sink, ' ', layout.right_blanks);
        return;
    }
    sink.reserve(layout.length());
    sink.position += write_layout(layout, sink.position);
}

// %c in the character mode: a number is a code point, a string gives its first character.
size_t character_bytes_utf8(Cell* c, char* out) {
    if (c->type == CELL_MAYBENUM) resolve_maybe_numeric(c);
    if (c->type == CELL_NUMBER || c->type == CELL_NUMSTR) {
        double d = c->num;
        if (!(d >= 0 && d <= 0x10ffff)) d = 0xfffd;
        return encode_char(static_cast<uint32_t>(d), out);
    }
    if (c->type != CELL_STRING) {
        out[0] = 0;
        return 1;
    }
    const String* s = string_of(c);
    if (s->len == 0) {
        out[0] = 0;
        return 1;
    }
    size_t n = char_length_at(s->text, s->len);
    std::memcpy(out, s->text, n);
    return n;
}

int character_code(Cell* c) {
    switch (c->type) {
    case CELL_UNSET:
        return 0;
    case CELL_MAYBENUM:
        resolve_maybe_numeric(c);
        if (c->type == CELL_NUMSTR) return to_int16(c->num);
        [[fallthrough]];
    case CELL_STRING:
        return static_cast<unsigned char>(text_of(c)[0]);
    case CELL_NUMBER:
    case CELL_NUMSTR:
        return to_int16(c->num);
    default:
        report_internal_error("printf %c");
    }
}

size_t character_bytes_dos(Cell* c, char* out) {
    out[0] = static_cast<char>(character_code(c));
    return 1;
}

size_t (*character_bytes)(Cell* c, char* out) = character_bytes_dos;

// A "*" width or precision: the DOS dialect's integers are 16 bits; the modern profile's are
// whole, so a width past the limit is reported rather than wrapped.
int star_value_dos(double d) { return to_int16(d); }
int star_value_modern(double d) {
    if (!(d == d)) return 0;
    if (d >= INT_MAX) return INT_MAX;
    if (d <= -INT_MAX) return -INT_MAX;
    return static_cast<int>(d);
}
int (*star_value)(double d) = star_value_dos;
int star_limit = INT_MAX;   // modern: the longest width; a 16-bit value is never checked

// A width or precision of digits: more than 16 bits of them is refused.
void check_conversion_number(int v, const char* name) {
    if (v > longest_width) {
        char what[32];
        std::snprintf(what, sizeof what, "%s width", name);
        report_runtime_limit_exceeded(what, longest_width);
    }
}

// A format parsed once: literal runs in order, each followed by the conversion it ends at, if any.
struct FormatPiece {
    uint32_t literal_offset;
    uint32_t literal_length;
    bool has_conversion;
    int counter;   // the conversion's number in messages: every "%" so far
    Conversion conv;
};

// Every byte of the format is text, NUL ones too; format[length] is its NUL.
void parse_format(const char* format, size_t length, std::vector<FormatPiece>& pieces) {
    pieces.clear();
    const char* p = format;
    const char* end = format + length;
    int counter = 0;
    for (;;) {
        const char* run = p;
        while (p < end && *p != '%') ++p;
        FormatPiece piece{static_cast<uint32_t>(run - format), static_cast<uint32_t>(p - run), false, 0, {}};
        if (p == end) {
            pieces.push_back(piece);
            return;
        }
        ++counter;
        if (p[1] == '%') {   // "%%": the run goes on through the first "%"
            ++piece.literal_length;
            p += 2;
        } else {
            piece.has_conversion = true;
            piece.counter = counter;
            p = parse_conversion(p + 1, piece.conv);
        }
        pieces.push_back(piece);
    }
}

// Programs print through a few formats many times.  A cached format holds a reference to its
// String, so the String cannot be freed and another made at its address while the parse is kept;
// and a String never changes once shared.
const std::vector<FormatPiece>& parsed_format(String* format) {
    struct Slot {
        String* text = nullptr;
        std::vector<FormatPiece> pieces;
    };
    static Slot slots[8];
    static unsigned next_slot = 0;
    for (const Slot& slot : slots)
        if (slot.text == format) return slot.pieces;
    Slot& slot = slots[next_slot];
    next_slot = (next_slot + 1) % 8;
    if (slot.text) release_string(slot.text);
    slot.text = retain_string(format);
    parse_format(format->text, format->len, slot.pieces);
    return slot.pieces;
}

// One value as print writes it: a whole number within 16 bits as its digits, another number
// through OFMT.
void put_cell(Output* out, Cell* c) {
    switch (c->type) {
    case CELL_UNSET:
        break;
    case CELL_NUMBER:
        if (is_small_integer(c->num)) {
            char digits[integer_text_size];
            output_put(out, digits, integer_to_digits(static_cast<int>(c->num), digits));
        } else {
            output_put(out, scratch_area, ofmt_text(c->num, scratch_area));
        }
        break;
    case CELL_STRING:
    case CELL_NUMSTR:
    case CELL_MAYBENUM:
        output_put(out, text_of(c), string_of(c)->len);
        break;
    default:
        report_internal_error("bad cell passed to print_cell");
    }
}

// One text and ORS: the line print writes for a record or a field lying in place.
inline void put_line(Output* out, const char* text, size_t length) {
    if (holds_string(ors_cell)) {
        const String* ors = string_of(ors_cell);
        output_put_line(out, text, length, ors->text, ors->len);
    } else {
        output_put(out, text, length);
        put_cell(out, ors_cell);
    }
}

// The end of a print or printf: written now to a terminal or standard error, and an output that
// cannot be written stops the run.
[[gnu::noinline]] void finish_statement(Output* out) {
    output_statement_end(out);
    check_output(out);
}
inline void end_statement(Output* out) {
    if (__builtin_expect(out->at_statement_end != 0, 0)) finish_statement(out);
}

// The output of a print or printf, and the top of its argument list: with a redirection the top
// two slots are the destination and the kind.
Cell* take_destination(Cell* sp, Output** out) {
    int kind = count_of(sp);
    if (kind >= 0) {
        *out = &standard_output;
        return sp;
    }
    Cell* destination = sp - 1;
    cast_to_string(destination);
    *out = file_table_output(string_of(destination), static_cast<RedirectionKind>(kind));
    release_string(string_of(destination));
    if (!*out) report_internal_error("no stream for output redirection");
    return sp - 2;
}

}  // namespace

void init_print() {
    if (char_mode) character_bytes = character_bytes_utf8;
    if (profile == Profile::modern) {
        star_value = star_value_modern;
        star_limit = static_cast<int>(longest_width);
    }
}

void print_cell(Cell* c, Output* out) { put_cell(out, c); }

Cell* bi_print(Cell* sp) {
    Output* out;
    sp = take_destination(sp, &out);
    int n = count_of(sp);
    Cell* first = sp - n;
    const char* record;
    size_t record_length;
    if (n == 0 && borrowed_record_text(&record, &record_length)) {
        put_line(out, record, record_length);   // straight from the input buffer
    } else {
        if (n == 0) put_cell(out, record_cell());
        for (Cell* a = first; a < sp; ++a) {
            if (a > first) put_cell(out, ofs_cell);
            put_cell(out, a);
            release_value(a);
        }
        put_cell(out, ors_cell);
    }
    end_statement(out);
    return first - 1;
}

Cell* bi_print_csv(Cell* sp) {
    Cell* count = count_of(sp) >= 0 ? sp : sp - 2;
    for (Cell* a = count - count_of(count); a < count; ++a) {
        if (!holds_string(a)) continue;
        if (String* quoted = csv_quoted(text_of(a), string_of(a)->len)) {
            release_value(a);
            set_string(a, quoted);
        }
    }
    return bi_print(sp);
}

void print_field(int i) {
    Output* out = &standard_output;
    const char* text;
    size_t length;
    bool in_place = i == 0 ? borrowed_record_text(&text, &length) : field_view_text(i, &text, &length);
    if (in_place) {
        put_line(out, text, length);
    } else {
        put_cell(out, i == 0 ? record_cell() : field_for_read(i));
        put_cell(out, ors_cell);
    }
    end_statement(out);
}

Cell* bi_printf(Cell* sp) {
    Output* out;
    sp = take_destination(sp, &out);
    int n = count_of(sp);
    Cell* first = sp - n;
    if (n > 0) {
        cast_to_string(first);
        format_values(out, string_of(first), n - 1, first + 1);
        for (Cell* a = first; a < sp; ++a) release_value(a);
        end_statement(out);
    }
    return first - 1;
}

Cell* bi_sprintf(Cell* sp) {
    int n = count_of(sp);
    Cell* first = sp - n;
    if (first->type != CELL_STRING) cast_to_string(first);
    String* result = format_values(nullptr, string_of(first), n - 1, first + 1);
    for (Cell* a = first; a < sp; ++a) release_value(a);
    set_string(first, result);
    return first;
}

String* format_values(Output* out, String* format_string, int argc, Cell* first) {
    const char* name = out ? "printf" : "sprintf";
    const char* format = format_string->text;
    Sink sink = {out, sprintf_area, sprintf_area, sprintf_area + sizeof sprintf_area};
    Cell* argument = first;
    int k = argc;
    auto take_argument = [&]() -> Cell* {
        if (k == 0) report_runtime_error("too %s arguments passed to %s(\"%s\")", "few", name, format);
        --k;
        return argument++;
    };
    auto star_argument = [&]() -> int {   // a "*" width or precision
        Cell* w = take_argument();
        cast_to_number(w);
        return star_value(w->num);
    };
    char body[conversion_body_size];
    ConversionLayout layout;
    for (const FormatPiece& piece : parsed_format(format_string)) {
        put_bytes(sink, format + piece.literal_offset, piece.literal_length);
        if (!piece.has_conversion) continue;
        Conversion cv = piece.conv;
        if (cv.width_star) {
            int v = star_argument();
            if (v < 0) {   // a negative width from an argument means left adjustment
                cv.flags |= flag_minus;
                v = v == INT_MIN ? INT_MAX : -v;
            }
            cv.width = v;
            if (v > star_limit) check_conversion_number(v, name);
        } else {
            check_conversion_number(cv.width, name);
        }
        if (cv.precision_star) {
            int v = star_argument();
            cv.precision = v < 0 ? -1 : v;   // a negative precision is none at all
            if (v > star_limit) check_conversion_number(v, name);
        } else {
            check_conversion_number(cv.precision, name);
        }
        Cell* value = take_argument();
        switch (cv.conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            cast_to_number(value);
            layout_integer_value(cv, value->num, body, layout);
            put_layout(sink, layout);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            if (cv.long_qualifier) goto improper;
            cast_to_number(value);
            if (layout_floating(cv, value->num, body, layout)) {
                put_layout(sink, layout);
            } else {
                char host_format[host_format_size];
                build_host_format(cv, host_format);
                put_converted(sink, host_format, value->num);
            }
            break;
        case 'c': {
            if (cv.long_qualifier) goto improper;
            char c[4];
            layout_counted_text(cv, c, character_bytes(value, c), 1, layout);
            put_layout(sink, layout);
            break;
        }
        case 's': {
            if (cv.long_qualifier) goto improper;
            cast_to_string(value);
            const String* s = string_of(value);
            size_t n = s->len;
            if (char_mode && !is_ascii_text(s->text, n)) {
                if (cv.precision >= 0) n = char_offset(s->text, n, static_cast<size_t>(cv.precision));
                layout_counted_text(cv, s->text, n, char_count(s->text, n), layout);
            } else {
                layout_text(cv, s->text, n, true, layout);
            }
            put_layout(sink, layout);
            break;
        }
        default:
        improper:
            report_runtime_error("improper conversion(number %d) in %s(\"%s\")", piece.counter, name, format);
        }
    }
    if (k != 0) report_runtime_error("too %s arguments passed to %s(\"%s\")", "many", name, format);
    if (out) return nullptr;
    String* result = make_string_n(sink.start, static_cast<size_t>(sink.position - sink.start));
    sink.release();
    return result;
}
