// The scanner: reads the program text (command line or -f files as one stream) and hands tokens
// to the parser, deciding the context-dependent ones (division or regex, call or variable,
// redirections, the ";" inserted before "}").
#include "compiler/scanner.h"
#include "values/profile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "data/record.h"
#include "data/vars.h"
#include "data/array.h"
#include "values/diagnostics.h"
#include "compiler/functions.h"
#include "data/symbols.h"
#include "compiler/syntax_error.h"
#include "io/files.h"
#include "data/re_cache.h"
#include "values/cell.h"
#include "data/header.h"
#include "values/chars.h"
#include "values/pool.h"
#include "values/profile.h"

namespace {

// Declared ahead because name_token calls it, while the table it searches stands further down.
void warn_foreign_name(const char* name);

// These codes share one numbering with class_end, class_blank, class_newline and class_other,
// which are not defined here. A new code must differ from all of those too, since scan_token
// switches on the mixed set.
enum : uint8_t {
    c_semicolon = 3, c_open_brace = 5, c_close_brace = 6, c_question = 7, c_colon = 8, c_bar = 9,
    c_amp = 10, c_plus = 11, c_minus = 12, c_star = 13, c_slash = 14, c_percent = 15, c_caret = 16,
    c_open_paren = 17, c_close_paren = 18, c_open_bracket = 19, c_close_bracket = 20, c_letter = 21,
    c_digit = 22, c_quote = 23, c_backslash = 24, c_hash = 25, c_equal = 26, c_bang = 27, c_less = 28,
    c_greater = 29, c_comma = 30, c_dot = 31, c_tilde = 32, c_dollar = 33, c_at = 35,
};

// Runs once for each byte value to fill char_class. "\r" counts as a blank, so lines ending in
// "\r\n" scan like lines ending in "\n". Bytes from 128 up fall to class_other and so cannot be
// part of a name.
constexpr uint8_t build_class(int c) {
    if (c == 0) return class_end;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') return class_blank;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return c_letter;
    if (c >= '0' && c <= '9') return c_digit;
    switch (c) {
    case '\n': return class_newline;
    case ';': return c_semicolon;
    case '{': return c_open_brace;
    case '}': return c_close_brace;
    case '?': return c_question;
    case ':': return c_colon;
    case '|': return c_bar;
    case '&': return c_amp;
    case '+': return c_plus;
    case '-': return c_minus;
    case '*': return c_star;
    case '/': return c_slash;
    case '%': return c_percent;
    case '^': return c_caret;
    case '(': return c_open_paren;
    case ')': return c_close_paren;
    case '[': return c_open_bracket;
    case ']': return c_close_bracket;
    case '"': return c_quote;
    case '\\': return c_backslash;
    case '#': return c_hash;
    case '=': return c_equal;
    case '!': return c_bang;
    case '<': return c_less;
    case '>': return c_greater;
    case ',': return c_comma;
    case '.': return c_dot;
    case '~': return c_tilde;
    case '$': return c_dollar;
    default: return class_other;   // '@' too, unless -H makes it c_at
    }
}

// Counted in pool units, not bytes. The space must hold refill_bytes + 1 = 4097 bytes: either 4096
// bytes read and the closing 0, or 4095 read, the newline refill adds, and the 0.
constexpr size_t file_buffer_units = 513;
constexpr size_t refill_bytes = 4096;

// -1 while no program file is open. 0 is standard input, which is read like a file but not closed,
// hence the "> 0" tests before close.
int program_fd = -1;
String* command_text;          // the command-line program, when there is one
char* file_buffer;             // the refill buffer of program files
// The next byte to read. A 0 found here is a byte of the text when cursor is below data_end, and
// the end of the buffer otherwise.
char* cursor;
char* data_end;                // end of the bytes read into the current buffer
// Set by the refill that came up short, and from the start for a command-line program, so that
// next_char moves on to the next file instead of reading again.
bool file_at_end;
// Nothing was consumed in that case, so unget_char must not step back.
bool end_reached;              // the last next_char returned the end of all text
// Stays set until unget_char or scan_token clears it; next_char itself does not reset it.
bool embedded_nul;             // the last next_char returned a NUL byte inside the text

// c indexes char_class, so it has to be 0 to 255, which is what next_char returns.
bool is_name_char(int c) { return char_class[c] == c_letter || char_class[c] == c_digit; }

// A token's text is collected in token_text, the shared scratch area where the diagnostics read
// it, while it fits; a longer one (a generated program's long string or regular expression) is
// collected whole in long_token, token_text keeping its start for the messages.
std::string long_token;

// Only one builder can be in use at a time, as all of them write to the same token_text and
// long_token.
struct TextBuilder {
    size_t length = 0;
    void add(int c) {
        // Keeps one byte of token_text free for the closing 0.
        if (length < scratch_size - 1) {
            token_text[length++] = static_cast<char>(c);
            token_text[length] = 0;
            return;
        }
        // The first byte that no longer fits moves the whole start across, and the assign also
        // drops what an earlier long token left behind. From here on token_text stays as it is.
        if (length == scratch_size - 1) long_token.assign(token_text, length);
        long_token.push_back(static_cast<char>(c));
        ++length;
    }
    // Matters for an empty token such as "": add never ran, so token_text would still show the
    // previous token. Long text needs nothing, since a std::string keeps its own closing 0.
    void finish() {
        if (length < scratch_size) token_text[length] = 0;
    }
    // Valid until the next builder starts adding text.
    char* data() { return length < scratch_size ? token_text : long_token.data(); }
};

// A program file that cannot be read is reported as one that cannot be opened, by its name.
[[noreturn]] void cannot_read_program(int error) {
    report_message(error, "cannot open %s", program_file_name);
    program_exit(fatal_status);
}

// Leaves cursor and the buffer alone; the caller has to reset or refill them. "-" stands for
// standard input.
void open_program_file(const char* name) {
    program_fd = std::strcmp(name, "-") == 0 ? 0 : open(name, O_RDONLY | O_CLOEXEC);
    if (program_fd < 0) cannot_read_program(errno);
    struct stat st;
    // A directory can be opened for reading and fails only at the first read, so it is turned away
    // here.
    if (fstat(program_fd, &st) == 0 && S_ISDIR(st.st_mode)) cannot_read_program(EISDIR);
}

// Keeps reading until the block is full or read returns 0. A pipe or terminal may deliver a few
// bytes at a time, and a short read must not be taken for the end of the file.
void refill() {
    size_t got = 0;
    while (got < refill_bytes) {
        ssize_t n = read(program_fd, file_buffer + got, refill_bytes - got);
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) cannot_read_program(errno);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    cursor = file_buffer;
    data_end = file_buffer + got;
    // Less than a full block means the file has ended. The added newline keeps its last line from
    // running into the first line of the next -f file. An empty block gets none.
    if (got < refill_bytes) {
        file_at_end = true;
        if (got > 0 && file_buffer[got - 1] != '\n') *data_end++ = '\n';
    }
    *data_end = 0;
}

// Reads a number whose first byte c has been read; returns 0, tk_bad_char or tk_bad_number.
int read_number_constant(int c, double* value) {
    // Collects digits, a point and an exponent by hand, then lets strtod convert them. The byte
    // that ended the number is put back. There is no hexadecimal form: "0x10" gives the number 0,
    // then the name x10.
    TextBuilder text;
    if (c == '.') {
        int d = next_char();
        if (char_class[d] != c_digit) {
            token_value.integer = '.';
            token_text[0] = '.';
            token_text[1] = 0;
            return tk_bad_char;
        }
        text.add('.');
        c = d;
        while (char_class[c] == c_digit) {
            text.add(c);
            c = next_char();
        }
    } else {
        while (char_class[c] == c_digit) {
            text.add(c);
            c = next_char();
        }
        // Only one point is taken: "1.2.3" scans as 1.2 followed by .3.
        if (c == '.') {
            text.add(c);
            c = next_char();
            while (char_class[c] == c_digit) {
                text.add(c);
                c = next_char();
            }
        }
    }
    // An "e" right after the digits always belongs to the number, so "2em" is a bad number and not
    // 2 followed by the name em.
    if (c == 'e' || c == 'E') {
        text.add(c);
        c = next_char();
        if (char_class[c] == c_digit || c == '+' || c == '-') {
            text.add(c);
            c = next_char();
            while (char_class[c] == c_digit) {
                text.add(c);
                c = next_char();
            }
        } else {
            // A newline or the end goes back, so that it still makes its own token and the line is
            // counted. Any other byte joins the text shown in the message.
            if (c == '\n' || c == 0) unget_char();
            else text.add(c);
            text.finish();
            return tk_bad_number;
        }
    }
    unget_char();
    text.finish();
    char* stop;
    // strtod sets errno only on failure, so an older ERANGE has to be cleared first.
    errno = 0;
    *value = std::strtod(text.data(), &stop);
    if (errno == ERANGE)
        report_compile_error("%s : decimal %sflow", token_text, std::isinf(*value) ? "over" : "under");
    // Catches an exponent with a sign and no digits: for "1e+" strtod converts the 1 and stops at
    // the "e".
    if (*stop != 0) return tk_bad_number;
    return 0;
}

// The formats passed in print at most ten bytes of token_text, so the collected text must be
// finished before the call.
[[noreturn]] void runaway(const char* format) {
    report_compile_error(format, token_text);
    program_exit(fatal_status);
}

// The opening quote has already been read. Escapes are collected as written, backslash included,
// and converted together at the end.
int read_string_constant() {
    TextBuilder text;
    bool escaped = false;
    for (;;) {
        int c = next_char();
        if (c == '"') break;
        if (c == '\n' || c == 0) {
            text.finish();
            runaway("runaway string constant \"%.10s ...");
        }
        if (c == '\\') {
            int d = next_char();
            // A backslash before a newline joins the two lines: neither byte enters the string,
            // but the line still counts.
            if (d == '\n') {
                ++source_line;
                continue;
            }
            // The end is put back so that the next turn of the loop meets it and reports the
            // runaway string.
            if (d == 0) {
                unget_char();
                text.add(c);
                continue;
            }
            // Both bytes are taken at once, so the quote in "a\"b" does not end the string.
            escaped = true;
            text.add(c);
            text.add(d);
            continue;
        }
        text.add(c);
    }
    text.finish();
    // The conversion works in the builder's own storage and its result replaces the raw length:
    // a\tb is four bytes as collected and three as a string. Text without a backslash skips this
    // step.
    size_t length = escaped ? process_escapes(text.data()) : text.length;
    token_value.string = make_string_n(text.data(), length);
    return tk_string;
}

// Where a regex constant's text is with respect to a bracket expression, inside which "/" is a
// member and not the end (/[/]/).  The bracket ends as the regex lexer ends it: a "]" right after
// "[" or "[^" is a member, and so is the "]" of a "[:name:]".
class BracketTracker {
public:
    bool outside() const { return state_ == outside_; }
    // c is the next character of the text; next peeks at the one after it.
    template <typename Peek>
    void see(int c, Peek next) {
        // Trace of [[:alpha:]/]: "[" gives opened, the second "[" sees ":" ahead and gives name,
        // ":" sets colon_, five letters are counted, ":" gives name_end, "]" returns to inside,
        // "/" is a member, and the last "]" gives outside_.
        switch (state_) {
        case outside_:
            if (c == '[') state_ = opened;
            return;
        // Whatever follows "[" or "[^" is a member, so these two states return before the closing
        // test at the bottom. In []/] the first "]" does not close the bracket.
        case opened:
            if (c == '^') {
                state_ = opened_caret;
                return;
            }
            [[fallthrough]];
        case opened_caret:
            state_ = inside;
            if (c == '[') class_start(next());
            return;
        case name:   // "[:" letters ":]"; anything else makes "[" an ordinary member
            if (c >= 'a' && c <= 'z') { ++letters_; return; }
            if (c >= 'A' && c <= 'Z') { ++letters_; return; }
            if (c == ':' && letters_ > 0) { state_ = name_end; return; }
            if (c == ':' && letters_ == 0 && !colon_) { colon_ = true; return; }
            // Not a class name after all. The break lets the test below look at c again, so the
            // "]" of "[[:al]" closes the bracket.
            state_ = inside;
            break;
        case name_end:
            if (c == ']') { state_ = inside; return; }
            state_ = inside;
            break;
        case inside:
            break;
        }
        if (c == ']') state_ = outside_;
        else if (c == '[') class_start(next());
    }

private:
    enum State { outside_, opened, opened_caret, inside, name, name_end } state_ = outside_;
    int letters_ = 0;
    bool colon_ = false;
    // Without a ":" ahead the state stays inside and the "[" is an ordinary member.
    void class_start(int next) {
        if (next != ':') return;
        state_ = name;
        letters_ = 0;
        colon_ = false;
    }
};

// The opening "/" has already been read. The bracket tracker sees each byte before it is stored,
// since it decides whether the next "/" ends the constant.
int read_regex_constant() {
    TextBuilder text;
    BracketTracker bracket;
    for (;;) {
        int c = next_char();
        if (c == '/' && bracket.outside()) break;
        if (c != '\\') {
            // The peek reads one byte and puts it back, which is as far as unget_char can go.
            bracket.see(c, [] {
                int d = next_char();
                unget_char();
                return d;
            });
        } else if (!bracket.outside()) {
            // The 1 moves the tracker from opened to inside. In [\]] the escaped "]" is then
            // stored without being shown to the tracker, and the second "]" closes the bracket.
            bracket.see(1, [] { return 0; });   // an escaped member: no letter, no bracket
        }
        if (c == '\n' || c == 0) {
            text.finish();
            runaway("runaway regular expression /%.10s ...");
        }
        if (c == '\\') {
            int d = next_char();
            // The backslash was needed only to keep the "/" from ending the constant: /a\/b/ is
            // compiled as a/b. Other escapes keep their backslash for the regex compiler.
            if (d == '/') {
                text.add('/');
                continue;
            }
            if (d == '\n') {
                ++source_line;
                continue;
            }
            text.add(c);
            if (d == 0) {
                unget_char();
                continue;
            }
            text.add(d);
            continue;
        }
        text.add(c);
    }
    text.finish();
    // No 0 byte is ever added to the text above, so the closing 0 marks its true end. The string
    // is made just for the lookup and released after it.
    String* s = make_string(text.data());
    token_value.pointer = compile_regex_cached(s);
    release_string(s);
    return tk_regex;
}

// The tests run from special to general and their order matters: 0 is the whole record, then come
// the index too large to accept, the one too large to set up now, and the ordinary field.
int field_token(double value) {
    Cell* cell;
    if (value == 0) {
        cell = field0_cell;
    } else if (value > max_field_index) {
        // Any field stands in: the program will not run.
        report_compile_error("$%g exceeds maximum field(%d)", value, max_field_index);
        cell = field_cell(1);
    } else if (value > fixed_field_limit) {
        // Storage for every field up to a large index would be made now, for a program that may
        // never reach it: the index becomes a number the code computes the field from.
        cell = new_cell();
        set_number(cell, value);
    } else {
        // The cast drops a fraction: $1.9 is field 1.
        cell = field_cell(static_cast<int>(value));
    }
    token_value.pointer = cell;
    return tk_field;
}

// A name standing for a variable or an array; after "$" the parser needs to tell it apart.
int variable_token(Symbol* s) {
    // Notes that the program mentions IGNORECASE at all, whatever it does with it. The last_token
    // tested below is still the token before this name, because next_token updates it after the
    // scan.
    if (s == ignorecase_symbol) ignorecase_named = true;
    token_value.pointer = s;
    return last_token == tk_dollar ? tk_dollar_name : tk_name;
}

// The symbol's kind decides the token, and some kinds change here on first use, so the order in
// which names appear in the program matters.
int name_token(Symbol* s) {
    switch (s->kind) {
    case kind_none: {
        warn_foreign_name(s->name);   // the first time the name is seen
        // A new name is a function only when "(" follows with no blank between: f(x) is a call,
        // while in f (x) the f is a variable.
        int c = next_char();
        unget_char();
        if (c == '(') {
            // The call may come before the definition. The block is made now, and later uses of
            // the name find it through kind_function.
            s->kind = kind_function;
            s->payload.function = new_function_block(s->name);
            token_value.pointer = s->payload.function;
            return tk_function_name;
        }
        return variable_token(s);
    }
    case kind_record_counter:
        // Happens once: the kind becomes an ordinary variable, so nr_referenced records that the
        // program names the counter.
        nr_referenced = 1;
        s->kind = kind_variable;
        [[fallthrough]];
    case kind_variable:
    case kind_array:
    case kind_local_unknown:
    case kind_local_variable:
    case kind_local_array:
        return variable_token(s);
    case kind_environ:
        // The environment is loaded only for a program that names this array, and once, since the
        // kind then changes.
        s->kind = kind_array;
        s->payload.array = new_array();
        load_environment(s->payload.array);
        return variable_token(s);
    case kind_keyword:
        return s->payload.token;
    case kind_builtin:
        token_value.pointer = const_cast<BuiltinRow*>(s->payload.builtin);
        // length gets a token of its own because AWK allows it without parentheses.
        return s->payload.builtin->function == bi_length ? tk_length : tk_builtin_name;
    case kind_field:
        token_value.pointer = s->payload.cell;
        return tk_field;
    case kind_function:
        token_value.pointer = s->payload.function;
        return tk_function_name;
    default:
        report_internal_error("find returned bad st type");
    }
}

// These tokens can end an operand, so a "/" after them divides, as in "i++ / 2". After anything
// else, as in "x ~ /b/", it opens a regular expression.
bool is_division_follower(int token) {
    switch (token) {
    case tk_number: case tk_string: case tk_close_paren: case tk_name: case tk_dollar_name:
    case tk_regex: case tk_close_bracket: case tk_field: case tk_getline: case tk_incdec:
    case tk_dollar_field: case tk_length:
        return true;
    default:
        return false;
    }
}

void set_text(const char* text) { std::strcpy(token_text, text); }

// After "^" or "**", whose text is in token_text: a following "=" makes the assignment.
int power_token() {
    if (next_char() == '=') {
        std::strcat(token_text, "=");
        return tk_power_assign;
    }
    unget_char();
    return tk_power;
}

int scan_token() {
    for (;;) {
        // Taken on every turn, so it is the line where the token starts, even when blank lines
        // skipped after the token move source_line on.
        token_line = source_line;
        int c = next_char();
        switch (char_class[c]) {
        case class_end:
            if (embedded_nul) {
                // Reported and counted here, each one: error recovery drops bad characters
                // unseen, and a file of NUL bytes would then never stop compiling.
                embedded_nul = false;
                token_value.integer = 0;
                report_unexpected_character(0, token_line);
                count_compile_error();
                return tk_bad_char;
            }
            return tk_end_of_input;
        case class_blank:
            continue;
        case c_hash:
            // The newline after the comment is left unread and still ends the statement.
            skip_comment();
            continue;
        case class_newline:
            ++source_line;
            // A run of blank and comment lines gives the parser a single newline token.
            skip_blank_lines();
            return tk_newline;
        case c_semicolon:
            // A newline after ";", ",", "{", "&&" or "||" ends nothing in AWK, so it is swallowed
            // together with the token.
            skip_blank_lines();
            return tk_semicolon;
        case c_comma:
            skip_blank_lines();
            return tk_comma;
        case c_open_brace:
            skip_blank_lines();
            ++brace_depth;
            return tk_open_brace;
        case c_close_brace:
            // The depth goes down first. An unmatched "}" is reported and dropped along with a ";"
            // after it, and the depth is set back to 0 so that later braces count properly.
            if (--brace_depth < 0) {
                report_compile_error("extra '}'");
                skip_semicolon();
                brace_depth = 0;
                continue;
            }
            // In "{ print x }" the last token is x, so the depth goes from 1 to 0 and back to 1,
            // the "}" is put back and a semicolon is returned. The next call finds
            // tk_inserted_semicolon as last_token and returns the "}" itself.
            if (last_token == tk_newline || last_token == tk_semicolon ||
                last_token == tk_inserted_semicolon || last_token == tk_close_brace) {
                // A ";" after the brace that closes a whole rule or function is dropped; inside a
                // block it stays a token.
                if (brace_depth == 0) skip_semicolon();
                skip_blank_lines();
                return tk_close_brace;
            }
            ++brace_depth;
            unget_char();
            return tk_inserted_semicolon;
        case c_open_paren:
            ++paren_depth;
            return tk_open_paren;
        case c_close_paren:
            if (--paren_depth < 0) {
                report_compile_error("extra ')'");
                paren_depth = 0;
                continue;
            }
            return tk_close_paren;
        case c_open_bracket: return tk_open_bracket;
        case c_close_bracket: return tk_close_bracket;
        case c_question: return tk_question;
        case c_colon: return tk_colon;
        case c_plus:
        case c_minus: {
            int d = next_char();
            if (d == c) {
                // Both operators share one token, and the value tells them apart. The longest
                // match wins: "x+++y" is x, "++", "+", y.
                token_value.integer = c;
                set_text(c == '+' ? "++" : "--");
                return tk_incdec;
            }
            if (d == '=') return c == '+' ? tk_plus_assign : tk_minus_assign;
            unget_char();
            return c == '+' ? tk_plus : tk_minus;
        }
        case c_star: {
            int d = next_char();
            if (d == '=') return tk_times_assign;
            if (d == '*') {   // ** and **= are ^ and ^=
                set_text("**");
                return power_token();
            }
            unget_char();
            return tk_times;
        }
        case c_percent:
            if (next_char() == '=') return tk_modulo_assign;
            unget_char();
            return tk_modulo;
        case c_caret:
            set_text("^");
            return power_token();
        case c_equal:
            if (next_char() == '=') return tk_equal;
            unget_char();
            return tk_assign;
        case c_bang: {
            int d = next_char();
            if (d == '~') {
                // 0 for "!~" and 1 for "~", which share tk_match_op.
                token_value.integer = 0;
                set_text("!~");
                return tk_match_op;
            }
            if (d == '=') return tk_not_equal;
            unget_char();
            return tk_not;
        }
        case c_amp:
            if (next_char() == '&') {
                skip_blank_lines();
                return tk_and;
            }
            unget_char();
            token_value.integer = '&';
            return tk_bad_char;
        case c_tilde:
            token_value.integer = 1;
            set_text("~");
            return tk_match_op;
        case c_bar:
            if (next_char() == '|') {
                skip_blank_lines();
                return tk_or;
            }
            unget_char();
            // After print the first "|" outside parentheses sends the output to a command.
            // Clearing the flag makes this apply once per print.
            if (print_pending && paren_depth == 0) {
                print_pending = 0;
                token_value.integer = redirection_code(RedirectionKind::to_command);
                set_text("|");
                return tk_output_redirect;
            }
            // Other AWKs run "echo " $0 | getline as the concatenation; the dialect binds the
            // pipe to the last term.
            return profile == Profile::modern ? tk_pipe_concat : tk_pipe;
        case c_less:
            // In "getline line < file" the first "<" names the input. The flag is then cleared,
            // and a later "<" compares.
            if (getline_pending) {
                getline_pending = 0;
                return tk_input_redirect;
            }
            if (next_char() == '=') return tk_less_equal;
            unget_char();
            return tk_less;
        case c_greater:
            // "print a > b" writes to a file, while "print (a > b)" prints a comparison, since
            // paren_depth is 1 there.
            if (print_pending && paren_depth == 0) {
                print_pending = 0;
                if (next_char() == '>') {
                    token_value.integer = redirection_code(RedirectionKind::append_file);
                    set_text(">>");
                } else {
                    unget_char();
                    token_value.integer = redirection_code(RedirectionKind::to_file);
                    set_text(">");
                }
                return tk_output_redirect;
            }
            if (next_char() == '=') return tk_greater_equal;
            unget_char();
            return tk_greater;
        case c_slash:
            // "/=" is looked for only after an operand, so /=x/ can still be a regular expression
            // elsewhere.
            if (is_division_follower(last_token)) {
                if (next_char() == '=') return tk_divide_assign;
                unget_char();
                return tk_divide;
            }
            return read_regex_constant();
        case c_backslash: {
            int d;
            // Blanks between the backslash and the newline are allowed. As "\r" is a blank,
            // continuation lines ending in "\r\n" work too.
            do d = next_char(); while (char_class[d] == class_blank);
            if (d == '\n') {
                ++source_line;
                continue;
            }
            if (d == 0 && !embedded_nul) return tk_end_of_input;
            unget_char();
            token_value.integer = '\\';
            return tk_bad_char;
        }
        case c_quote:
            return read_string_constant();
        case c_digit:
        case c_dot: {
            double value;
            int error = read_number_constant(c, &value);
            if (error) return error;
            // Zero and one share static doubles and any other constant gets a pool unit of its
            // own. Nothing may write through token_value.number, or every 0 or 1 in the program
            // would change.
            if (value == 0.0) token_value.number = &zero_constant;
            else if (value == 1.0) token_value.number = &one_constant;
            else {
                double* d = static_cast<double*>(pool_alloc(1));
                *d = value;
                token_value.number = d;
            }
            return tk_number;
        }
        case c_dollar: {
            int d;
            // "$ 3" and "$3" both become one field token here. For "$i" only the "$" is returned,
            // and the name follows as tk_dollar_name.
            do d = next_char(); while (char_class[d] == class_blank);
            if (char_class[d] == c_digit || d == '.') {
                double value;
                int error = read_number_constant(d, &value);
                if (error) return error;
                return field_token(value);
            }
            unget_char();
            return tk_dollar;
        }
        case c_at:
            return tk_at;
        case c_letter: {
            TextBuilder text;
            while (is_name_char(c)) {
                text.add(c);
                c = next_char();
            }
            unget_char();
            text.finish();
            return name_token(find_symbol(text.data()));
        }
        default:
            token_value.integer = c;
            return tk_bad_char;
        }
    }
}

struct Keyword {
    const char* spelling;
    int16_t token;
};
// "function" has to stand before "func": they share a token, and keyword_spelling returns the
// first match.
constexpr Keyword keyword_table[] = {
    {"print", tk_print}, {"printf", tk_printf}, {"do", tk_do}, {"while", tk_while}, {"for", tk_for},
    {"break", tk_break}, {"continue", tk_continue}, {"if", tk_if}, {"else", tk_else}, {"in", tk_in},
    {"delete", tk_delete}, {"split", tk_split}, {"match", tk_match}, {"BEGIN", tk_begin}, {"END", tk_end},
    {"exit", tk_exit}, {"next", tk_next}, {"return", tk_return}, {"getline", tk_getline}, {"sub", tk_sub},
    {"gsub", tk_gsub}, {"function", tk_function}, {"func", tk_function}, {"nextfile", tk_nextfile},
};
// The modern profile's own, and its meaning of "match": installed over the table above.
constexpr Keyword modern_keyword_table[] = {
    {"gensub", tk_gensub}, {"match", tk_match_groups}, {"asort", tk_asort}, {"asorti", tk_asorti},
    {"BEGINFILE", tk_beginfile}, {"ENDFILE", tk_endfile},
};

// Names other AWKs give a meaning to and the DOS dialect does not: there a program that uses one
// is told once, since it silently means nothing here (IGNORECASE = 1 ignores no case).
struct ForeignName {
    const char* name;
    const char* meaning;   // in other AWKs
    bool modern;           // --modern gives it that meaning too
};
// Each meaning completes the warning's sentence after "it is", so it has to be a noun phrase.
constexpr ForeignName foreign_name_table[] = {
    {"BEGINFILE", "a pattern that matches before each input file", true},
    {"ENDFILE", "a pattern that matches after each input file", true},
    {"IGNORECASE", "a variable that makes matching and comparing ignore case", true},
    {"FIELDWIDTHS", "a variable that splits records at fixed widths", false},
    {"FPAT", "a variable whose pattern describes the fields", false},
    {"PROCINFO", "an array of facts about the run", true},
    {"RT", "the variable that holds the text that ended the record", true},
};
// Empty unless install_keywords finds the DOS profile, and then warn_foreign_name has nothing to
// search.
std::span<const ForeignName> foreign_names;   // those to warn about, chosen at start-up

void warn_foreign_name(const char* name) {
    for (const ForeignName& f : foreign_names) {
        if (std::strcmp(f.name, name) != 0) continue;
        // For RT the text reads: RT is an ordinary name here; in other AWKs and with --modern it
        // is the variable that holds the text that ended the record.
        report_compile_warning("%s is an ordinary name here; in other AWKs%s it is %s", name,
                               f.modern ? " and with --modern" : "", f.meaning);
        return;
    }
}

}  // namespace

// Writable because scanner_open changes the entry for "@". The two macros spell out the 256 calls,
// sixteen to each C16.
uint8_t char_class[256] = {
#define C4(n) build_class(n), build_class(n + 1), build_class(n + 2), build_class(n + 3)
#define C16(n) C4(n), C4(n + 4), C4(n + 8), C4(n + 12)
    C16(0), C16(16), C16(32), C16(48), C16(64), C16(80), C16(96), C16(112),
    C16(128), C16(144), C16(160), C16(176), C16(192), C16(208), C16(224), C16(240),
#undef C16
#undef C4
};

// The token as scanned, with an inserted semicolon kept distinct from a written one; -1 before the
// first token.
int last_token = -1;
TokenValue token_value;
char* const token_text = scratch_area;
uint32_t source_line = 1;
uint32_t token_line = 1;
int16_t paren_depth;
int16_t brace_depth;
// While non-zero, the next "<" is an input redirection; scan_token clears it on taking one.
int16_t getline_pending;
// While non-zero, the next ">" , ">>" or "|" outside parentheses redirects the output; scan_token
// clears it on taking one.
int16_t print_pending;
int16_t nr_referenced;
const char* program_file_name = nullptr;
// The program files still to come after the open one. next_char takes them from the front and
// frees each node.
ProgramFileNode* program_files = nullptr;
double zero_constant = 0.0;
double one_constant = 1.0;

// Returns the next byte, 1 to 255, or 0 both at the end of all text and for a NUL byte inside it;
// end_reached and embedded_nul tell the two apart.
int next_char() {
    end_reached = false;
    unsigned char c = static_cast<unsigned char>(*cursor);
    if (c) {
        ++cursor;
        return c;
    }
    if (cursor < data_end) {
        // A NUL byte inside the text: the caller sees an end, next_token a bad character.
        ++cursor;
        embedded_nul = true;
        return 0;
    }
    // Loops because a refill or a newly opened file may bring nothing: an empty -f file is simply
    // passed over.
    while (*cursor == 0 && cursor >= data_end) {
        if (program_fd >= 0 && !file_at_end) {
            refill();
        } else if (program_files) {
            if (program_fd > 0) close(program_fd);
            // After a command-line program no buffer exists yet.
            if (!file_buffer) file_buffer = static_cast<char*>(pool_alloc(file_buffer_units));
            file_at_end = false;
            ProgramFileNode* node = program_files;
            // Name and link are copied out before the node is freed, and the name is set before
            // the open so that a failure reports the right file.
            program_file_name = node->name;
            program_files = node->next;
            pool_free(node, units_of<ProgramFileNode>());
            open_program_file(program_file_name);
            source_line = token_line = 1;
            // Makes the buffer look used up, so the next turn of the loop refills it from the new
            // file.
            cursor = data_end = file_buffer;
            *cursor = 0;
        } else {
            end_reached = true;
            return 0;
        }
    }
    // Goes one level deep at most: the loop ends only with a byte to deliver.
    return next_char();
}

// Takes back one byte and no more: after a refill that byte is the first of the buffer, and a
// second step would leave it. After the end of the text it only clears the flag.
void unget_char() {
    if (end_reached) {
        end_reached = false;
        return;
    }
    embedded_nul = false;
    --cursor;
}

// The newline stays unread, so the caller counts the line.
void skip_comment() {
    int c;
    do c = next_char(); while (c != '\n' && c != 0);
    unget_char();
}

// Counts the lines it passes in source_line and leaves the first other byte unread.
void skip_blank_lines() {
    for (;;) {
        int c = next_char();
        if (char_class[c] == class_blank) continue;
        if (c == '\n') {
            ++source_line;
            continue;
        }
        if (c == '#') {
            skip_comment();
            continue;
        }
        unget_char();
        return;
    }
}

// Looks on the same line only, since a newline is not a blank.
void skip_semicolon() {
    int c;
    do c = next_char(); while (char_class[c] == class_blank);
    if (c != ';') unget_char();
}

// Without program_text, program_file_name must already name the first file.
void scanner_open(char* program_text) {
    source_line = token_line = 1;
    last_token = -1;
    // Only header names (-H) give "@" a meaning; elsewhere it stays an unexpected character.
    if (header_mode) char_class[static_cast<unsigned char>('@')] = c_at;
    if (program_text) {
        size_t n = std::strlen(program_text);
        // The length covers the added newline, which ends the last line as refill does for files.
        // data_end then lies on the closing 0, so next_char takes that 0 for the end and not for a
        // NUL byte in the text.
        command_text = make_string_of_length(n + 1);
        std::memcpy(command_text->text, program_text, n);
        command_text->text[n] = '\n';
        command_text->text[n + 1] = 0;
        cursor = command_text->text;
        data_end = cursor + n + 1;
        file_at_end = true;
        program_fd = -1;
    } else {
        open_program_file(program_file_name);
        file_buffer = static_cast<char*>(pool_alloc(file_buffer_units));
        file_at_end = false;
        refill();
    }
    // The first token is thus never a newline, and a program of nothing but blanks and comments is
    // reported as no program.
    skip_blank_lines();
    int c = next_char();
    if (c == 0 && !embedded_nul) {
        report_message(0, "no program");
        program_exit(fatal_status);
    }
    unget_char();
}

int next_token() {
    int token = scan_token();
    // last_token still holds the previous token here. The range test on c relies on the cells from
    // nf_cell to ofmt_cell lying next to each other.
    if (last_token == tk_dollar) {
        // $NF++ increments the field NF names; $$0++ is $($0++), as $$i++ is $($i++).
        const Cell* c = static_cast<const Cell*>(token_value.pointer);
        if (token == tk_field && c >= nf_cell && c <= ofmt_cell) token = tk_dollar_field;
        else if (token == tk_open_paren) token = tk_dollar_paren;
    }
    // Stored before the inserted semicolon is turned into an ordinary one, because scan_token has
    // to recognise it when it meets the same "}" again.
    last_token = token;
    if (token == tk_inserted_semicolon) return tk_semicolon;
    return token;
}

// Resets each pointer and the descriptor after releasing it, so a second call does nothing. Number
// constants from the pool are not freed here.
void scanner_close() {
    if (command_text) {
        release_string(command_text);
        command_text = nullptr;
    }
    if (file_buffer) {
        pool_free(file_buffer, file_buffer_units);
        file_buffer = nullptr;
    }
    if (program_fd > 0) close(program_fd);
    program_fd = -1;
    cursor = data_end = nullptr;
}

// Has to run before the first name is scanned, since name_token goes by the kind set here. The
// modern table comes second so that its "match" replaces the common one.
void install_keywords() {
    if (profile == Profile::dos) foreign_names = foreign_name_table;
    auto install = [](const Keyword& k) {
        Symbol* s = find_symbol(k.spelling);
        s->kind = kind_keyword;
        s->payload.token = k.token;
    };
    for (const Keyword& k : keyword_table) install(k);
    if (profile == Profile::modern)
        for (const Keyword& k : modern_keyword_table) install(k);
}

// The way back from token to text; null when the token is not a keyword.
const char* keyword_spelling(int token) {
    for (const Keyword& k : keyword_table)
        if (k.token == token) return k.spelling;
    for (const Keyword& k : modern_keyword_table)
        if (k.token == token) return k.spelling;
    return nullptr;
}

// The character is filled in for tk_bad_char alone, as for other tokens token_value may hold a
// pointer or nothing current.
ScanPosition scan_position() {
    return {last_token, token_text, last_token == tk_bad_char ? token_value.integer : 0, token_line,
            paren_depth > 0, brace_depth > 0};
}

// Forgets every open delimiter of that kind, not just the innermost. With paren_depth at 0 a ">"
// after print is a redirection again.
void forget_open_delimiter(char delimiter) {
    if (delimiter == ')') paren_depth = 0;
    else if (delimiter == '}') brace_depth = 0;
}
