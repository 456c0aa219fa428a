// Record input: block reads cut into records by rs_shadow, the main input list over ARGV, and the
// command-line assignments.
#include "io/input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/header.h"
#include "data/record.h"
#include "data/separators.h"
#include "data/vars.h"
#include "data/array.h"
#include "values/diagnostics.h"
#include "data/symbols.h"
#include "data/split.h"
#include "values/chars.h"
#include "values/convert.h"
#include "values/pool.h"
#include "values/profile.h"

ArrayTable* argv_array = nullptr;
InputFile* main_input = nullptr;
double next_arg_index = 1;

namespace {

// A closed InputFile points here; so does exhausted_input.
char closed_buffer[1] = "";

constexpr size_t block_units = input_block_size / pool_unit;   // 512

// The pool block of a buffer of `units` 4096-byte units: the data and its terminating NUL.
size_t buffer_pool_units(size_t units) { return units * block_units + 1; }
size_t buffer_bytes(size_t units) { return buffer_pool_units(units) * pool_unit; }
size_t buffer_capacity(const InputFile* in) { return in->units * input_block_size; }

// One read of what is there, at least a byte unless the data has ended.
size_t fill_some(int fd, char* target, size_t count) {
    ssize_t got;
    while ((got = read(fd, target, count)) < 0) {
        if (errno == EINTR) continue;
        report_message(errno, "read error");
        abandon_run(fatal_status);
    }
    target[got] = '\0';
    return static_cast<size_t>(got);
}

// Fills the buffer from data_end up to its capacity; sets at_eof when less came (a streaming
// input: when nothing came).
void fill_rest(InputFile* in) {
    size_t wanted = buffer_capacity(in) - static_cast<size_t>(in->data_end - in->buffer);
    if (in->flags & streaming) {
        size_t got = fill_some(in->fd, in->data_end, wanted);
        in->data_end += got;
        if (got == 0) in->flags |= at_eof;
        return;
    }
    size_t got = input_fill(in->fd, in->data_end, wanted);
    in->data_end += got;
    if (got < wanted) in->flags |= at_eof;
}

// A record longer than the buffer: its size doubles, so that a record of any length is read in
// time linear in its length (each byte is searched for the separator a bounded number of times).
void double_buffer(InputFile* in) {
    size_t next_offset = static_cast<size_t>(in->next - in->buffer);
    size_t data_length = static_cast<size_t>(in->data_end - in->buffer);
    if (in->units > UINT32_MAX / 2) report_string_too_long(buffer_capacity(in) * 2);
    input_buffer_changing(in);
    in->buffer = static_cast<char*>(pool_resize(in->buffer, buffer_bytes(in->units), buffer_bytes(in->units * 2)));
    in->next = in->buffer + next_offset;
    in->data_end = in->buffer + data_length;
    in->units *= 2;
}

void grow_buffer(InputFile* in) {
    double_buffer(in);
    fill_rest(in);
}

// Where the quoted field still open at the end of the data last searched by find_csv_end begins.
const char* open_quote = nullptr;

// The end of the CSV record that begins at p: the LF, or the CR LF, outside quotes; null when the
// data read so far holds none.  A record found adds its lines to in->lines_read.
char* find_csv_end(InputFile* in, char* p, size_t* length) {
    char* end = in->data_end;
    open_quote = nullptr;
    auto* newline = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (newline && !std::memchr(p, '"', static_cast<size_t>(newline - p))) {
        in->lines_read += 1;
    } else {
        newline = nullptr;
        bool quoted = false;
        bool field_start = true;
        size_t inner_lines = 0;
        for (char* q = p; q < end; ++q) {
            char c = *q;
            if (quoted) {
                if (c == '"') {
                    // Whether a quote at the end of the data is doubled shows only with more data.
                    if (q + 1 == end && !(in->flags & at_eof)) return nullptr;
                    if (q + 1 < end && q[1] == '"') ++q;
                    else quoted = false;
                } else if (c == '\n') {
                    ++inner_lines;
                }
                continue;
            }
            if (c == '\n') {
                newline = q;
                break;
            }
            if (c == '"' && field_start) {
                quoted = true;
                open_quote = q;
            }
            field_start = c == ',';
        }
        if (!newline) {
            if (!quoted) open_quote = nullptr;
            return nullptr;
        }
        open_quote = nullptr;
        in->lines_read += 1 + inner_lines;
    }
    if (newline > p && newline[-1] == '\r') {
        *length = 2;
        return newline - 1;
    }
    *length = 1;
    return newline;
}

// The last record of a CSV input ends inside a quoted field: it keeps the rest, and says so once.
void warn_open_quote(const InputFile* in, const char* record) {
    static bool warned = false;
    if (warned) return;
    warned = true;
    size_t line = in->lines_read + 1;
    for (const char* q = record; q < open_quote; ++q)
        if (*q == '\n') ++line;
    if ((in->flags & from_arg_list) && holds_string(filename_cell) && std::strcmp(text_of(filename_cell), "-") != 0)
        report_message(0, "warning: the quoted field that begins on line %zu of %s is not closed: it takes the rest of the file",
                       line, text_of(filename_cell));
    else
        report_message(0, "warning: the quoted field that begins on line %zu is not closed: it takes the rest of the input", line);
}

// The separator at or after p within the buffered data: its start, or null; *length its length.
char* find_separator(InputFile* in, char* p, size_t* length) {
    size_t available = static_cast<size_t>(in->data_end - p);
    switch (rs_shadow.kind) {
    case RsKind::rs_csv:
        return find_csv_end(in, p, length);
    case RsKind::rs_char: {
        *length = 1;
        return static_cast<char*>(std::memchr(p, rs_shadow.character, available));
    }
    case RsKind::rs_string: {
        String* key = static_cast<String*>(rs_shadow.pointer);
        *length = key->len;
        return static_cast<char*>(memmem(p, available, key->text, key->len));
    }
    case RsKind::rs_regex:
    case RsKind::rs_paragraph: {
        RegexMachine* m = static_cast<RegexMachine*>(rs_shadow.pointer);
        // Records are not subjects of their own: "^" holds only at the start of the input.
        const char* text_start = (in->flags & holds_first_byte) ? in->buffer : nullptr;
        size_t match_length = 0;
        const char* match = next_nonempty_match_at(text_start, p, in->data_end, m, &match_length);
        if (!match) return nullptr;
        // More data might extend a match that ends where the buffered data ends.
        if (match + match_length == in->data_end && !(in->flags & at_eof)) return nullptr;
        *length = match_length;
        return const_cast<char*>(match);
    }
    default:
        report_internal_error("type of rs_shadow");
    }
}

// Interactive mode: one line, the buffer growing as it must.  False at end of input.
// The separator the general reader last found (the fast path of a one-character RS notes none):
// its first byte, overwritten by the record's NUL, and where the rest of it is.
struct SeparatorNote {
    bool noted;
    char first;
    const char* rest;
    size_t length;
};
SeparatorNote separator_note;

bool read_line(InputFile* in, size_t* length) {
    input_buffer_changing(in);
    FILE* f = in->stream;
    size_t n = 0;
    bool newline = false;
    for (;;) {
        int c = getc(f);
        if (c == EOF) break;
        if (c == '\n') {
            newline = true;
            break;
        }
        if (n == buffer_capacity(in)) {
            in->next = in->data_end = in->buffer + n;
            double_buffer(in);
        }
        in->buffer[n++] = static_cast<char>(c);
    }
    if (n == 0 && !newline) {
        if (ferror(f)) {
            report_message(errno, "read error");
            abandon_run(fatal_status);
        }
        return false;
    }
    in->buffer[n] = '\0';
    in->next = in->data_end = in->buffer + n;
    *length = n;
    separator_note = {true, '\n', nullptr, newline ? size_t{1} : 0};
    return true;
}

void skip_leading_newlines(InputFile* in) {
    while (in->next < in->data_end && *in->next == '\n') ++in->next;
}

void count_record(Cell* counter) {
    if (counter->type != CELL_NUMBER) cast_to_number(counter);
    counter->num += 1;
}

// -H: the first record of a main input file names the columns.  It runs through no rule, but NR
// and FNR count it; an empty file has none, and the next file still has its own.
void read_header(InputFile* in) {
    uint16_t listed = in->flags & from_arg_list;
    in->flags &= static_cast<uint16_t>(~from_arg_list);   // no going on to the next file from here
    size_t length;
    char* text = input_read_record(in, &length);
    in->flags |= listed;
    if (!text) return;
    load_header(text, length);
    count_record(nr_cell);
    count_record(fnr_cell);
}

void set_filename(String* s) {   // takes over the reference
    release_value(filename_cell);
    set_string(filename_cell, s);
}

}  // namespace

InputFile exhausted_input = {0, nullptr, closed_buffer, closed_buffer, 1, at_eof, closed_buffer, 0};

size_t input_fill(int fd, char* target, size_t count) {
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(fd, target + total, count - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            report_message(errno, "read error");
            abandon_run(fatal_status);
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    target[total] = '\0';
    return total;
}

InputFile* input_open_fd(int fd, bool from_arg_list) {
    InputFile* in = pool_new<InputFile>();
    in->fd = static_cast<int16_t>(fd);
    in->stream = nullptr;
    // The main input and standard input, when they are regular files, are read in the largest
    // blocks at once: every read returns a full block anyway, and a few big reads cost far less
    // than many small ones.  A pipe or a device keeps one-unit blocks, so that records reach the
    // program as soon as a block has come; other files keep them too, so that a program with
    // many open inputs stays small.
    struct stat st;
    bool big_blocks = (from_arg_list || fd == 0) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    in->units = big_blocks ? input_big_units : 1;
    in->flags = static_cast<uint16_t>(at_start | holds_first_byte |
                                      (from_arg_list ? InputFlags::from_arg_list : 0));
    in->buffer = static_cast<char*>(pool_alloc(buffer_pool_units(in->units)));
    in->buffer[0] = '\0';
    in->next = in->data_end = in->buffer;
    in->lines_read = 0;
    if (isatty(fd) && rs_shadow.kind == RsKind::rs_char && rs_shadow.character == '\n') {
        in->stream = fd == 0 ? stdin : fdopen(fd, "r");
        if (!in->stream) {
            report_message(errno, "fdopen failed");
            abandon_run(fatal_status);
        }
    }
    return in;
}

InputFile* input_open(const char* name, bool from_arg_list) {
    // Text and binary modes read the same bytes on this host: BINMODE changes nothing here.
    if (std::strcmp(name, "-") == 0) return input_open_fd(0, from_arg_list);
    // A standard input closed at start holds a write-only placeholder: reopening it by name
    // would read the placeholder's empty file as if it were the input.
    if (std::strcmp(name, "/dev/stdin") == 0 && (fcntl(0, F_GETFL) & O_ACCMODE) == O_WRONLY) {
        report_message(EBADF, "cannot open %s", name);
        return nullptr;
    }
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd < 0) {
        report_message(errno, "cannot open %s", name);
        return nullptr;
    }
    return input_open_fd(fd, from_arg_list);
}

void input_close(InputFile* in) {
    input_buffer_changing(in);
    if (in->buffer == closed_buffer) return;
    pool_free(in->buffer, buffer_pool_units(in->units));
    if (in->stream) {
        if (in->stream != stdin) fclose(in->stream);
    } else if (in->fd != 0) {
        close(in->fd);
    }
    in->stream = nullptr;
    in->buffer = in->next = in->data_end = closed_buffer;
    in->flags |= at_eof;
}

void input_free(InputFile* in) {
    if (in == &exhausted_input) return;
    input_close(in);
    pool_delete(in);
}

static char* read_record(InputFile* in, size_t* length) {
    // Most records: a one-character RS, found in the data read already.
    if (rs_shadow.kind == RsKind::rs_char && in->next < in->data_end) {
        char* p = in->next;
        if (auto* q = static_cast<char*>(std::memchr(p, rs_shadow.character, static_cast<size_t>(in->data_end - p)))) {
            *q = '\0';
            *length = static_cast<size_t>(q - p);
            in->next = q + 1;
            return p;
        }
    }
    for (;;) {
        if (in->next >= in->data_end) {
            if (in->flags & at_eof) {
                if (in->flags & from_arg_list) {
                    if (stop_at_file_end) {
                        main_file_ended = true;
                        *length = 0;
                        return nullptr;
                    }
                    in = next_main_input(false);
                    continue;
                }
                *length = 0;
                return nullptr;
            }
            if (in->stream) {
                if (read_line(in, length)) return in->buffer;
                in->flags |= at_eof;
                in->buffer[0] = '\0';
                in->next = in->data_end = in->buffer;
                continue;
            }
            if (!(in->flags & at_start)) in->flags &= static_cast<uint16_t>(~holds_first_byte);
            input_buffer_changing(in);
            in->data_end = in->buffer;
            fill_rest(in);
            in->next = in->buffer;
            if (in->data_end == in->buffer) {
                in->flags |= at_eof;
                continue;
            }
            if (in->flags & at_start) {
                if (rs_shadow.kind == RsKind::rs_paragraph) {
                    skip_leading_newlines(in);
                    // Only newlines so far: the next block still begins the file.
                    if (in->next == in->data_end) continue;
                }
                in->flags &= static_cast<uint16_t>(~at_start);
            }
        }

        char* p = in->next;
        for (;;) {
            size_t separator_length = 0;
            char* q = find_separator(in, p, &separator_length);
            if (q) {
                separator_note = {true, *q, q + 1, separator_length};
                *q = '\0';
                *length = static_cast<size_t>(q - p);
                in->next = q + separator_length;
                return p;
            }
            if (in->flags & at_eof) {
                separator_note = {true, 0, nullptr, 0};
                *length = static_cast<size_t>(in->data_end - p);
                in->next = in->data_end;
                if (open_quote && rs_shadow.kind == RsKind::rs_csv) warn_open_quote(in, p);
                if (rs_shadow.kind == RsKind::rs_paragraph && *length > 0 && p[*length - 1] == '\n') {
                    --*length;
                    p[*length] = '\0';
                    separator_note = {true, '\n', nullptr, 1};
                }
                return p;
            }
            if (p > in->buffer) {
                size_t partial = static_cast<size_t>(in->data_end - p);
                input_buffer_changing(in);
                std::memmove(in->buffer, p, partial);
                in->flags &= static_cast<uint16_t>(~holds_first_byte);
                in->data_end = in->buffer + partial;
                in->next = p = in->buffer;
                fill_rest(in);
            } else if (in->data_end < in->buffer + buffer_capacity(in)) {
                fill_rest(in);
            } else {
                grow_buffer(in);
                p = in->next;
            }
        }
    }
}

char* (*input_read_record)(InputFile* in, size_t* length) = read_record;

namespace {

Cell rt_cell;

// RT takes the separator of each record read; a separator like the last one keeps its String.
char* read_record_noting_terminator(InputFile* in, size_t* length) {
    separator_note.noted = false;
    char* record = read_record(in, length);
    if (!record) return record;
    char text[2];
    const char* sep = text;
    size_t n = 1;
    if (!separator_note.noted) {   // the fast path: one byte of a one-character RS
        text[0] = rs_shadow.character;
    } else if (separator_note.length <= 1) {
        text[0] = separator_note.first;
        n = separator_note.length;
    } else {
        sep = nullptr;
        n = separator_note.length;
    }
    const String* now = string_of(&rt_cell);
    bool same = now->len == n && (n == 0 || (sep ? now->text[0] == sep[0]
                                                 : now->text[0] == separator_note.first &&
                                                       std::memcmp(now->text + 1, separator_note.rest, n - 1) == 0));
    if (!same) {
        String* s = make_string_of_length(n);
        if (sep) {
            std::memcpy(s->text, sep, n);
        } else {
            s->text[0] = separator_note.first;
            std::memcpy(s->text + 1, separator_note.rest, n - 1);
        }
        release_value(&rt_cell);
        set_string(&rt_cell, s);
    }
    return record;
}

}  // namespace

void init_record_terminator() {
    if (profile != Profile::modern) return;
    set_string(&rt_cell, retain_string(empty_string));
    Symbol* s = find_symbol("RT");
    s->kind = kind_variable;
    s->payload.cell = &rt_cell;
    input_read_record = read_record_noting_terminator;
}

void main_from_stdin() {
    set_filename(make_string("-"));
    main_input = input_open_fd(0, true);
    if (header_mode) read_header(main_input);
}

void open_main_input() {
    Cell argc;
    cellcpy(&argc, argc_cell);
    cast_to_number(&argc);
    if (argc.num == 1)
        main_from_stdin();
    else
        next_main_input(true);
}

bool stop_at_file_end;
bool main_file_ended;

bool main_input_left() { return main_input && main_input != &exhausted_input; }

InputFile* next_main_input(bool first_open) {
    main_file_ended = false;
    if (main_input) {
        input_free(main_input);
        main_input = nullptr;
    }
    // The last file's FILENAME and FNR come back if no file follows, so that END still sees them.
    Cell last_filename = *filename_cell;
    Cell last_fnr = *fnr_cell;
    set_string(filename_cell, retain_string(empty_string));
    set_number(fnr_cell, 0);

    for (;;) {
        Cell argc;
        cellcpy(&argc, argc_cell);
        cast_to_number(&argc);
        if (!(next_arg_index < argc.num)) break;
        Cell* element = lookup_number_element(argv_array, next_arg_index, lookup_find);
        next_arg_index += 1;
        if (!element) continue;
        Cell operand;
        cellcpy(&operand, element);
        cast_to_string(&operand);
        if (string_of(&operand)->len == 0 || command_line_assign(const_cast<char*>(text_of(&operand)))) {
            release_value(&operand);
            continue;
        }
        InputFile* in = input_open(text_of(&operand), true);
        if (!in) abandon_run(fatal_status);
        release_value(filename_cell);
        *filename_cell = operand;
        release_value(&last_filename);
        release_value(&last_fnr);
        main_input = in;
        if (header_mode) read_header(in);
        return in;
    }

    if (first_open) {
        release_value(&last_filename);
        release_value(&last_fnr);
        main_from_stdin();
        return main_input;
    }
    release_value(filename_cell);
    *filename_cell = last_filename;
    release_value(fnr_cell);
    *fnr_cell = last_fnr;
    main_input = &exhausted_input;
    return main_input;
}

void end_main_input_file() {
    if (main_input && main_input != &exhausted_input) input_close(main_input);
}

bool command_line_assign(char* text) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    if (!is_name_start_char(t[0])) return false;
    size_t name_length = 1;
    while (is_name_char(t[name_length])) ++name_length;
    if (t[name_length] != '=') return false;

    // Work on copies: the operand text may be shared with ARGV and stays as it was.
    size_t name_units = units_for_bytes(name_length + 1);
    char* name = static_cast<char*>(pool_alloc(name_units));
    std::memcpy(name, text, name_length);
    name[name_length] = '\0';
    Symbol* s = find_symbol(name);

    Cell* target = nullptr;
    switch (s->kind) {
    case kind_none:
        s->kind = kind_variable;
        s->payload.cell = new_cell();
        target = s->payload.cell;
        break;
    case kind_variable:
    case kind_record_counter:
    case kind_field:
        target = s->payload.cell;
        break;
    default:
        report_runtime_error("cannot command line assign to %s\n\ttype clash or keyword", name);
    }
    pool_free(name, name_units);

    const char* value_text = text + name_length + 1;
    size_t value_length = std::strlen(value_text);
    size_t value_units = units_for_bytes(value_length + 1);
    char* value_copy = static_cast<char*>(pool_alloc(value_units));
    std::memcpy(value_copy, value_text, value_length + 1);
    size_t length = process_escapes(value_copy);
    Cell value;
    value.type = CELL_MAYBENUM;
    value.ref = make_string_n(value_copy, length);
    pool_free(value_copy, value_units);

    if (s->kind == kind_field) {
        assign_field(target, &value);
        release_value(&value);
    } else {
        release_value(target);
        *target = value;
    }
    return true;
}
