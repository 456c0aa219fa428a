// Every message of the interpreter: formats, the compile-error count and the fatal exits.
#include "frontend/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "builtins/vars.h"
#include "frontend/scanner.h"
#include "frontend/symbols.h"
#include "startup/convert.h"
#include "startup/startup.h"

// Writes the interpreter's messages to standard error and decides which of them end the run.
// Compile errors are added up by count_compile_error, so parsing can go on after one until the
// limit is reached, while run-time, limit and internal errors leave through program_exit(1) at
// once. A syntax error is worded from what the scanner left behind: last_token, token_text,
// token_line and the two nesting depths. Run-time reports add a second line giving the input
// position.
uint16_t compile_errors = 0;

namespace {

constexpr int max_compile_errors = 5;

// How the hook shows the token it stopped at.  A null text means "the current token's text".
struct TokenDisplay {
    int16_t token;
    const char* text;
};
// Searched from the top down to the row with token 0, which must stay last. A token without a row
// is looked up among the keywords instead.
constexpr TokenDisplay token_display_table[] = {
    {tk_end_of_input, "end of file"}, {tk_newline, "end of line"}, {tk_semicolon, ";"},
    {tk_open_brace, "{"}, {tk_close_brace, "}"}, {tk_inserted_semicolon, "}"}, {tk_open_paren, "("},
    {tk_close_paren, ")"}, {tk_open_bracket, "["}, {tk_close_bracket, "]"}, {tk_question, "?"},
    {tk_colon, ":"}, {tk_or, "||"}, {tk_and, "&&"}, {tk_assign, "="}, {tk_plus_assign, "+="}, {tk_minus_assign, "-="},
    {tk_times_assign, "*="}, {tk_divide_assign, "/="}, {tk_modulo_assign, "%="}, {tk_power_assign, "^="},
    {tk_equal, "=="}, {tk_not_equal, "!="}, {tk_less, "<"}, {tk_less_equal, "<="}, {tk_greater, ">"},
    {tk_greater_equal, ">="}, {tk_match_op, nullptr}, {tk_plus, "+"}, {tk_minus, "-"}, {tk_times, "*"},
    {tk_divide, "/"}, {tk_modulo, "%"}, {tk_power, "^"}, {tk_not, "!"}, {tk_comma, ","}, {tk_incdec, nullptr},
    {tk_number, nullptr}, {tk_string, nullptr}, {tk_name, nullptr}, {tk_function_name, nullptr},
    {tk_builtin_name, nullptr}, {tk_output_redirect, nullptr}, {tk_input_redirect, "<"}, {tk_pipe, "|"},
    {tk_dollar, "$"}, {tk_field, "$"}, {0, nullptr},
};

// Tokens at which a parenthesis still open is reported as missing its ")", rather than as a plain
// syntax error.
constexpr int missing_paren_set[] = {tk_end_of_input, tk_newline, tk_semicolon, tk_inserted_semicolon,
                                     tk_close_brace};
// BEGIN and END count here because neither can come inside braces: meeting one with a brace open
// means the block before it was not closed.
constexpr int missing_brace_set[] = {tk_end_of_input, tk_begin, tk_end};

template <size_t N> bool in_set(const int (&set)[N], int token) {
    for (int t : set)
        if (t == token) return true;
    return false;
}

// Text shown for a token, or null when the table and the keywords do not know it.
const char* token_display(int token) {
    // A null text stands for tokens whose spelling varies, such as names and numbers; token_text
    // is a shared buffer, so the result holds only until that buffer is written again.
    for (const TokenDisplay* row = token_display_table; row->token != 0; ++row)
        if (row->token == token) return row->text ? row->text : token_text;
    return keyword_spelling(token);
}

const char* file_name_or_empty() { return program_file_name ? program_file_name : ""; }
const char* file_separator() { return program_file_name ? ": " : ""; }

// Guards against a report raised while the position trailer itself converts NR or FILENAME.
bool printing_position = false;

}  // namespace

void report_message(int errnum, const char* format, ...) {
    std::fprintf(stderr, "%s: ", program_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // Callers with no system error pass 0. An error number the C library has no text for adds
    // nothing, rather than a useless "(Unknown error 999)".
    if (errnum >= 1) {
        const char* text = std::strerror(errnum);
        if (text && std::strncmp(text, "Unknown error", 13) != 0) std::fprintf(stderr, " (%s)", text);
    }
    std::fputc('\n', stderr);
}

void count_compile_error() {
    // The increment comes before the test, so the fifth error itself leaves the program, after its
    // message has been printed.
    if (++compile_errors >= max_compile_errors) program_exit(1);
}

void report_compile_error(const char* format, ...) {
    std::fprintf(stderr, "%s: %s%sline %u: ", program_name, file_name_or_empty(), file_separator(),
                 static_cast<unsigned>(token_line));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    count_compile_error();
}

// Does not count the error, unlike report_compile_error; the caller must call count_compile_error
// afterwards.
void report_missing_delimiter(int c, const char* near, unsigned line) {
    report_message(0, "%s%sline %u: missing %c near %s", file_name_or_empty(), file_separator(), line, c, near);
}

void report_unexpected_character() {
    // The mask keeps one byte, so a character stored as a negative integer, say -61, is shown as
    // 195. Control characters and the space go out in hexadecimal: a tab prints as 0x09.
    unsigned c = static_cast<unsigned>(token_value.integer) & 0xff;
    std::fprintf(stderr, "%s: %u: ", program_name, static_cast<unsigned>(token_line));
    if (c > 32)
        std::fprintf(stderr, "unexpected character '%c'\n", static_cast<char>(c));
    else
        std::fprintf(stderr, "unexpected character 0x%02x\n", c);
}

// The parser's own message is ignored. Parentheses are tested before braces, so at the end of
// input with both open only the ")" is reported.
void report_syntax_error(const char*) {
    const char* s = token_display(last_token);
    if (s) {
        if (paren_depth > 0 && in_set(missing_paren_set, last_token)) {
            report_missing_delimiter(')', s, token_line);
            // With the depth cleared, the same open parenthesis is not blamed again at the next
            // syntax error.
            paren_depth = 0;
            count_compile_error();
        } else if (brace_depth > 0 && in_set(missing_brace_set, last_token)) {
            report_missing_delimiter('}', s, token_line);
            brace_depth = 0;
            count_compile_error();
        } else {
            report_compile_error("syntax error at or near %s", s);
        }
        return;
    }
    // Reached when token_display knows no text for the token. The bad character is counted here
    // because its report does not do so; the other cases are counted inside report_compile_error.
    switch (last_token) {
    case tk_bad_char:
        report_unexpected_character();
        count_compile_error();
        break;
    case tk_bad_number:
        report_compile_error("syntax error in decimal constant %s", token_text);
        break;
    case tk_regex:
        report_compile_error("syntax error at or near /%s/", token_text);
        break;
    default:
        report_compile_error("syntax error");
        break;
    }
}

void print_runtime_position() {
    if (printing_position) return;
    printing_position = true;
    // Converts the cell in place, as do the two casts below. A conversion that fails comes back
    // here through report_runtime_error, finds printing_position set and returns, so the nesting
    // stops at one level.
    if (filename_cell->type != CELL_STRING) cast_to_string(filename_cell);
    std::fprintf(stderr, "\tFILENAME=\"%s\"", text_of(filename_cell));
    if (nr_referenced) {
        if (fnr_cell->type != CELL_NUMBER) cast_to_number(fnr_cell);
        if (nr_cell->type != CELL_NUMBER) cast_to_number(nr_cell);
        // %g keeps six significant digits: record 1234567 is shown as 1.23457e+06.
        std::fprintf(stderr, " FNR=%g NR=%g", fnr_cell->num, nr_cell->num);
    }
    std::fputc('\n', stderr);
    printing_position = false;
}

void report_runtime_error(const char* format, ...) {
    std::fprintf(stderr, "%s: run time error: ", program_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    // The position has to be printed before program_exit, which does not come back.
    print_runtime_position();
    program_exit(1);
}

void report_internal_error(const char* text) {
    report_message(0, "bozo: %s", text);
    program_exit(1);
}

void report_limit_exceeded(const char* what, unsigned size) {
    report_message(0, "program limit exceeded: %s size=%u", what, size);
    program_exit(1);
}

// Same message as report_limit_exceeded, followed by the input position, which means something
// only once the program is running.
void report_runtime_limit_exceeded(const char* what, unsigned size) {
    report_message(0, "program limit exceeded: %s size=%u", what, size);
    print_runtime_position();
    program_exit(1);
}

void report_string_too_long(size_t length) {
    // Clamped because the limit reports take an unsigned: 5000000000 is shown as 4294967295, where
    // a bare cast would give 705032704.
    unsigned size = length > 0xffffffffu ? 0xffffffffu : static_cast<unsigned>(length);
    // This call does not return, so the line below serves the other phases.
    if (run_phase == 1) report_runtime_limit_exceeded("string length", size);
    report_limit_exceeded("string length", size);
}

const char* type_to_str(int kind) {
    switch (kind) {
    case kind_variable:
        return "variable";
    case kind_array:
        return "array";
    case kind_function:
        return "function";
    case kind_local_variable:
        return "local variable";
    case kind_local_array:
        return "local array";
    default:
        // Does not return, so no value is needed after the switch. A new symbol kind that can
        // reach report_illegal_reference needs a case above, or the message turns into an internal
        // error.
        report_internal_error("type_to_str");
    }
}

void report_illegal_reference(Symbol* s) {
    report_compile_error("illegal reference to %s %s", type_to_str(s->kind), s->name);
}
