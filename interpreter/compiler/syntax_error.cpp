// The parser's error hook: the token display table, the missing-delimiter guesses and the
// messages for tokens the scanner could not make sense of.
#include "compiler/syntax_error.h"

#include <cstddef>
#include <cstdio>

#include "values/diagnostics.h"
#include "compiler/scanner.h"

namespace {

// How the hook shows the token it stopped at.  A null text means "the current token's text".
struct TokenDisplay {
    // Every TokenCode fits in 16 bits. No token has the code 0, which leaves 0 free to mark the
    // end of the table.
    int16_t token;
    const char* text;
};
// The parser's keywords have no row here, so token_display falls through to keyword_spelling for
// them. tk_bad_char, tk_bad_number and tk_regex also have no row, which is how they reach their
// own messages in report_syntax_error.
constexpr TokenDisplay token_display_table[] = {
    {tk_end_of_input, "end of file"}, {tk_newline, "end of line"}, {tk_semicolon, ";"},
    {tk_open_brace, "{"}, {tk_close_brace, "}"}, {tk_inserted_semicolon, "}"}, {tk_open_paren, "("},
    {tk_close_paren, ")"}, {tk_open_bracket, "["}, {tk_close_bracket, "]"}, {tk_question, "?"},
    {tk_colon, ":"}, {tk_or, "||"}, {tk_and, "&&"}, {tk_assign, "="}, {tk_plus_assign, "+="}, {tk_minus_assign, "-="},
    {tk_times_assign, "*="}, {tk_divide_assign, "/="}, {tk_modulo_assign, "%="}, {tk_power_assign, nullptr},
    {tk_equal, "=="}, {tk_not_equal, "!="}, {tk_less, "<"}, {tk_less_equal, "<="}, {tk_greater, ">"},
    {tk_greater_equal, ">="}, {tk_match_op, nullptr}, {tk_plus, "+"}, {tk_minus, "-"}, {tk_times, "*"},
    {tk_divide, "/"}, {tk_modulo, "%"}, {tk_power, nullptr}, {tk_not, "!"}, {tk_comma, ","}, {tk_incdec, nullptr},
    {tk_number, nullptr}, {tk_string, nullptr}, {tk_name, nullptr}, {tk_function_name, nullptr},
    {tk_builtin_name, nullptr}, {tk_length, nullptr}, {tk_output_redirect, nullptr}, {tk_input_redirect, "<"}, {tk_pipe, "|"}, {tk_pipe_concat, "|"},
    {tk_dollar, "$"}, {tk_field, "$"}, {tk_dollar_field, "$"}, {tk_dollar_paren, "("}, {tk_at, "@"}, {0, nullptr},
};

// Tokens that end a statement or block: stopping at one with a parenthesis still open, as at the
// "}" of { print (1 }, is taken as a missing ')'.
constexpr int missing_paren_set[] = {tk_end_of_input, tk_newline, tk_semicolon, tk_inserted_semicolon,
                                     tk_close_brace};
constexpr int missing_brace_set[] = {tk_end_of_input, tk_begin, tk_end};

template <size_t N> bool in_set(const int (&set)[N], int token) {
    for (int t : set)
        if (t == token) return true;
    return false;
}

// Text shown for a token, or null when the table and the keywords do not know it.
const char* token_display(int token, const char* text) {
    // The 0 row must stay last, since this loop has no other bound.
    for (const TokenDisplay* row = token_display_table; row->token != 0; ++row)
        if (row->token == token) return row->text ? row->text : text;
    return keyword_spelling(token);
}

}  // namespace

void report_unexpected_character(int byte, unsigned line) {
    // A byte that arrives as a negative char is brought back to 0..255: -23 becomes 233.
    unsigned c = static_cast<unsigned>(byte) & 0xff;
    std::fprintf(stderr, "%s: %u: ", program_name, line);
    // Control codes and the space would not be visible between quotes, so they go out in hex: a
    // tab prints as 0x09.
    if (c > 32)
        std::fprintf(stderr, "unexpected character '%c'\n", static_cast<char>(c));
    else
        std::fprintf(stderr, "unexpected character 0x%02x\n", c);
}

char report_syntax_error(const ScanPosition& at) {
    const char* s = token_display(at.token, at.text);
    if (s) {
        // The parenthesis is tested before the brace because end of input is in both sets: with
        // both open there, the inner ')' is the one reported, and a single call never reports two
        // delimiters.
        if (at.paren_open && in_set(missing_paren_set, at.token)) {
            report_missing_delimiter(')', s, at.line);
            count_compile_error();
            return ')';
        }
        if (at.brace_open && in_set(missing_brace_set, at.token)) {
            report_missing_delimiter('}', s, at.line);
            count_compile_error();
            return '}';
        }
        report_compile_error("syntax error at or near %s", s);
        return 0;
    }
    // Reached only when token_display returned null, so these messages must not use s.
    switch (at.token) {
    case tk_bad_char:
        if (at.bad_byte == 0) break;   // a NUL byte: the scanner has reported it
        report_unexpected_character(at.bad_byte, at.line);
        // report_unexpected_character only prints, so the error has to be counted separately.
        count_compile_error();
        break;
    case tk_bad_number:
        report_compile_error("syntax error in decimal constant %s", at.text);
        break;
    case tk_regex:
        report_compile_error("syntax error at or near /%s/", at.text);
        break;
    default:
        report_compile_error("syntax error");
        break;
    }
    return 0;
}
