/*
 * Feeds short program texts to the scanner and checks the token codes, the value and spelling that
 * come with them, the line counts and the messages. Most tests go through open_text, which
 * prepares the symbol table, clears the context flags and opens the text; next_token then advances
 * and leaves its results in the globals token_value and token_text, to be read before the next
 * call. Flags such as print_pending change how one character is read, so tests set them between
 * opening and the first token. The symbol table outlives each test, so names made functions stay
 * functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "data/record.h"
#include "data/vars.h"
#include "exit_capture.h"
#include "values/diagnostics.h"
#include "compiler/functions.h"
#include "compiler/scanner.h"
#include "data/symbols.h"
#include "values/cell.h"
#include "values/chars.h"

namespace {

// The static flag lets open_text call this every time while the tables are filled once per
// process.
void init_names() {
    static bool done = false;
    if (done) return;
    done = true;
    init_builtin_variables();
    init_builtins();
    install_keywords();
    init_fields();
}

// Opens the scanner on a program text with the context flags cleared.
void open_text(const char* text) {
    // Since the flags are cleared here, a test that wants print_pending or getline_pending set
    // must do so after this call.
    init_names();
    static std::string keep;   // the scanner edits nothing, but wants a writable text
    // Being static, the buffer is still there when next_token runs after this function has
    // returned; the next open_text replaces the text.
    keep = text;
    // A test may stop in the middle of its text, and depths left over from it would change how the
    // next text is read.
    paren_depth = brace_depth = 0;
    print_pending = getline_pending = 0;
    scanner_open(keep.data());
}

// Collects codes up to, but without, tk_end_of_input. Tests that need token_value or token_text
// must step with next_token themselves, because those globals describe just the latest token.
std::vector<int> tokens_of(const char* text) {
    open_text(text);
    std::vector<int> out;
    for (int t = next_token(); t != tk_end_of_input; t = next_token()) out.push_back(t);
    return out;
}

using V = std::vector<int>;

// The token before the slash decides: after a name, a closing parenthesis or bracket, or "++" it
// divides; after "=" or print it opens a regular expression.
TEST(Scanner, SlashDividesAfterOperandsAndStartsRegexElsewhere) {
    EXPECT_EQ(tokens_of("a / b / c"), (V{tk_name, tk_divide, tk_name, tk_divide, tk_name, tk_newline}));
    EXPECT_EQ(tokens_of("x = /re/"), (V{tk_name, tk_assign, tk_regex, tk_newline}));
    EXPECT_EQ(tokens_of("print /a/"), (V{tk_print, tk_regex, tk_newline}));
    // The ")" ends an operand, so "/2/" is read as two divisions around the number 2 and not as a
    // pattern.
    EXPECT_EQ(tokens_of("(x) /2/ 1"),
              (V{tk_open_paren, tk_name, tk_close_paren, tk_divide, tk_number, tk_divide, tk_number, tk_newline}));
    // For the same reason "/=" after "]" is one assignment operator, not a pattern that begins
    // with "=".
    EXPECT_EQ(tokens_of("A[1] /= 2"), (V{tk_name, tk_open_bracket, tk_number, tk_close_bracket, tk_divide_assign,
                                        tk_number, tk_newline}));
    EXPECT_EQ(tokens_of("x++ / 2"), (V{tk_name, tk_incdec, tk_divide, tk_number, tk_newline}));
}

// A name directly followed by "(" is entered as a function by the scanner itself. The change is
// permanent, so the names used here should not be used as variables by other tests.
TEST(Scanner, NameBeforeParenthesisBecomesAFunction) {
    EXPECT_EQ(tokens_of("scanfoo(1)"), (V{tk_function_name, tk_open_paren, tk_number, tk_close_paren, tk_newline}));
    Symbol* s = find_symbol("scanfoo");
    EXPECT_EQ(s->kind, kind_function);
    EXPECT_STREQ(s->payload.function->name, "scanfoo");
    // The call alone creates the function record; its code is still null at this point.
    EXPECT_EQ(s->payload.function->code, nullptr);
    // With a blank in between it is a variable (a concatenation follows).
    EXPECT_EQ(tokens_of("scanbar (1)"), (V{tk_name, tk_open_paren, tk_number, tk_close_paren, tk_newline}));
    // Scanning an ordinary name does not give its symbol a kind.
    EXPECT_EQ(find_symbol("scanbar")->kind, kind_none);
    // Once a function, always a function token.
    EXPECT_EQ(tokens_of("scanfoo"), (V{tk_function_name, tk_newline}));
}

TEST(Scanner, KeywordsBuiltinsAndFieldVariables) {
    // Keywords are matched by exact case, so "begin" is an ordinary name.
    EXPECT_EQ(tokens_of("BEGIN begin while getline in"), (V{tk_begin, tk_name, tk_while, tk_getline, tk_in, tk_newline}));
    open_text("length NF substr func nextfile");
    EXPECT_EQ(next_token(), tk_length);   // the one built-in that may stand without parentheses
    EXPECT_STREQ(static_cast<const BuiltinRow*>(token_value.pointer)->name, "length");
    // NF does not come out as tk_name with a Symbol; its token carries the address of the cell
    // itself.
    EXPECT_EQ(next_token(), tk_field);
    EXPECT_EQ(token_value.pointer, nf_cell);
    EXPECT_EQ(next_token(), tk_builtin_name);
    EXPECT_EQ(next_token(), tk_function);
    EXPECT_EQ(next_token(), tk_nextfile);
}

// print_pending makes the next ">", ">>" or "|" outside parentheses a redirection, and that
// redirection clears it. The three share one token code and are told apart by token_value.integer:
// -1, -2 and -3 in that order.
TEST(Scanner, OutputRedirectionsOnlyAfterPrintOutsideParentheses) {
    open_text("a > b >> c | d");
    print_pending = 1;
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_output_redirect);
    EXPECT_EQ(token_value.integer, -1);
    EXPECT_STREQ(token_text, ">");
    EXPECT_EQ(print_pending, 0);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_greater);   // print_pending was consumed: ">>" is two comparisons
    EXPECT_EQ(next_token(), tk_greater);
    EXPECT_EQ(next_token(), tk_name);
    // With the flag already consumed, "|" is a plain pipe, not a print redirection.
    EXPECT_EQ(next_token(), tk_pipe);

    // Inside the parentheses ">" compares and leaves print_pending set, so the ">>" after the ")"
    // still finds the flag and becomes the redirection.
    open_text("(a > b) >> c");
    print_pending = 1;
    EXPECT_EQ(next_token(), tk_open_paren);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_greater);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_close_paren);
    EXPECT_EQ(next_token(), tk_output_redirect);
    EXPECT_EQ(token_value.integer, -2);
    EXPECT_STREQ(token_text, ">>");

    open_text("| x");
    print_pending = 1;
    EXPECT_EQ(next_token(), tk_output_redirect);
    EXPECT_EQ(token_value.integer, -3);
}

// The flag survives the name x and is spent on the first "<"; the second "<" is then a comparison.
TEST(Scanner, InputRedirectionOnlyAfterGetline) {
    open_text("x < f < g <= h");
    getline_pending = 1;
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_input_redirect);
    EXPECT_EQ(getline_pending, 0);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_less);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_less_equal);
}

TEST(Scanner, SemicolonInsertedBeforeClosingBrace) {
    open_text("{ x }");
    EXPECT_EQ(next_token(), tk_open_brace);
    EXPECT_EQ(next_token(), tk_name);
    // The caller sees an ordinary semicolon, while last_token records that it was inserted. The
    // "}" is held back for the next call, which is why brace_depth is still 1 here.
    EXPECT_EQ(next_token(), tk_semicolon);
    EXPECT_EQ(last_token, tk_inserted_semicolon);
    EXPECT_EQ(brace_depth, 1);
    EXPECT_EQ(next_token(), tk_close_brace);
    EXPECT_EQ(brace_depth, 0);
    // After a separator nothing is inserted; a ";" after the outermost "}" goes with it.
    // (blank lines after it too, here the final newline).
    EXPECT_EQ(tokens_of("{ x; } ; y"), (V{tk_open_brace, tk_name, tk_semicolon, tk_close_brace, tk_name, tk_newline}));
    // An opening brace does not count as a separator, so an empty block gets its semicolon too.
    // The final newline is swallowed after the outermost "}", hence no tk_newline at the end.
    EXPECT_EQ(tokens_of("{}"), (V{tk_open_brace, tk_semicolon, tk_close_brace}));
}

TEST(Scanner, TwoCharacterOperators) {
    // The longer operator wins where two readings are possible, and "~" and "!~" share one code.
    EXPECT_EQ(tokens_of("+= -= *= %= ^= == != !~ ~ ! && || ++ -- + - * % ^ ="),
              (V{tk_plus_assign, tk_minus_assign, tk_times_assign, tk_modulo_assign, tk_power_assign, tk_equal,
                 tk_not_equal, tk_match_op, tk_match_op, tk_not, tk_and, tk_or, tk_incdec, tk_incdec, tk_plus,
                 tk_minus, tk_times, tk_modulo, tk_power, tk_assign, tk_newline}));
    open_text("!~ ~ -- ++");
    next_token();
    // The sense of a match operator is in the value: 0 for "!~", 1 for "~". In the same way
    // tk_incdec carries '-' or '+'.
    EXPECT_EQ(token_value.integer, 0);
    EXPECT_STREQ(token_text, "!~");
    next_token();
    EXPECT_EQ(token_value.integer, 1);
    next_token();
    EXPECT_EQ(token_value.integer, '-');
    EXPECT_STREQ(token_text, "--");
    next_token();
    EXPECT_EQ(token_value.integer, '+');
}

TEST(Scanner, FieldsAfterDollar) {
    // A "$" followed by a number, even after a blank, is resolved while scanning into one tk_field
    // that holds the cell. Before anything else "$" is a token of its own, and the name, NF or
    // parenthesis after it gets a special code.
    open_text("$ 3 $0 $300 $NF $x $(1)");
    EXPECT_EQ(next_token(), tk_field);
    EXPECT_EQ(token_value.pointer, field_cell(3));
    EXPECT_EQ(next_token(), tk_field);
    EXPECT_EQ(token_value.pointer, field0_cell);
    EXPECT_EQ(next_token(), tk_field);
    EXPECT_EQ(token_value.pointer, field_cell(300));
    EXPECT_EQ(next_token(), tk_dollar);
    EXPECT_EQ(next_token(), tk_dollar_field);   // so that "$" takes it before "++" can
    EXPECT_EQ(token_value.pointer, nf_cell);
    EXPECT_EQ(next_token(), tk_dollar);
    EXPECT_EQ(next_token(), tk_dollar_name);
    EXPECT_EQ(next_token(), tk_dollar);
    EXPECT_EQ(next_token(), tk_dollar_paren);
    // The special code covers just the parenthesis; what stands inside is scanned as usual.
    EXPECT_EQ(next_token(), tk_number);
    EXPECT_EQ(next_token(), tk_close_paren);
}

TEST(Scanner, PowerOperatorsKeepTheirSpellingForMessages) {
    // Both spellings of the power operator give one code, so token_text is the sole record of
    // which was written. The blank between "*" and "*=" keeps them from joining into "**=".
    open_text("^ ** ^= **= * *=");
    EXPECT_EQ(next_token(), tk_power);
    EXPECT_STREQ(token_text, "^");
    EXPECT_EQ(next_token(), tk_power);
    EXPECT_STREQ(token_text, "**");
    EXPECT_EQ(next_token(), tk_power_assign);
    EXPECT_STREQ(token_text, "^=");
    EXPECT_EQ(next_token(), tk_power_assign);
    EXPECT_STREQ(token_text, "**=");
    EXPECT_EQ(next_token(), tk_times);
    EXPECT_EQ(next_token(), tk_times_assign);
}

TEST(Scanner, NumberConstants) {
    open_text("0 1 1.5e3 .25 12. 1E-2");
    EXPECT_EQ(next_token(), tk_number);
    // Compared by address: the constants 0 and 1 point at shared cells instead of new numbers.
    EXPECT_EQ(token_value.number, &zero_constant);
    EXPECT_EQ(next_token(), tk_number);
    EXPECT_EQ(token_value.number, &one_constant);
    const double expected[] = {1500, 0.25, 12, 0.01};
    for (double d : expected) {
        EXPECT_EQ(next_token(), tk_number);
        EXPECT_DOUBLE_EQ(*token_value.number, d);
    }
    // An exponent without digits spoils the whole constant: "1e+" comes back as one bad token, and
    // scanning goes on at x.
    open_text("1e+ x");
    EXPECT_EQ(next_token(), tk_bad_number);
    EXPECT_STREQ(token_text, "1e+");
    EXPECT_EQ(next_token(), tk_name);
    // A dot starts a number when a digit follows, as in ".25" above; before a letter it is a bad
    // character.
    open_text(".a");
    EXPECT_EQ(next_token(), tk_bad_char);
    EXPECT_EQ(token_value.integer, '.');
}

TEST(Scanner, StringConstantsAndEscapes) {
    // Without the C++ escaping the second constant reads \101\x41\q. Octal 101 and hex 41 are both
    // 'A', and the unknown \q keeps its backslash, which gives AA\q.
    open_text("\"a\\\"b\" \"\\101\\x41\\q\" \"ab\\0cd\" \"x\\\ny\"");
    EXPECT_EQ(next_token(), tk_string);
    EXPECT_STREQ(token_value.string->text, "a\"b");
    EXPECT_EQ(next_token(), tk_string);
    EXPECT_STREQ(token_value.string->text, "AA\\q");
    EXPECT_EQ(next_token(), tk_string);
    // The \0 escape ends the text as a C string, so "cd" is not seen.
    EXPECT_STREQ(token_value.string->text, "ab");
    EXPECT_EQ(next_token(), tk_string);
    EXPECT_STREQ(token_value.string->text, "xy");
    // The backslash and newline vanish from the string, but the line is still counted.
    EXPECT_EQ(source_line, 2);
}

TEST(Scanner, ProcessEscapesInPlace) {
    // in holds the escapes as a program spells them, out the characters they become. Octal 777 is
    // 511, whose low 8 bits are 255, or \377. "\0101" relies on C++ having the same three-digit
    // limit: character 8 followed by '1'.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"\\n\\t\\f\\b\\r\\a\\v\\\\\\\"", "\n\t\f\b\r\a\v\\\""},
        {"\\0101", "\0101"},         // at most three octal digits
        {"\\777", "\377"},           // kept to 8 bits
        {"\\x414", "A4"},            // at most two hex digits
        {"\\xg", "\\xg"},            // no hex digit: both stay
        {"\\q", "\\q"},
        {"end\\", "end\\"},          // a final backslash stays
        {"cut\\x00here", "cut"},
    };
    for (const Row& r : rows) {
        // The conversion overwrites its input, so each row is copied into a writable buffer first.
        // A new row must fit in 64 bytes with its terminator.
        char buf[64];
        std::strcpy(buf, r.in);
        process_escapes(buf);
        EXPECT_STREQ(buf, r.out) << r.in;
    }
}

TEST(Scanner, LinesCountedThroughBlankLinesCommentsAndContinuations) {
    open_text("a # comment\n\n\n  b \\\n c");
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(next_token(), tk_newline);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(token_line, 4);
    EXPECT_EQ(next_token(), tk_name);
    EXPECT_EQ(token_line, 5);
    EXPECT_EQ(next_token(), tk_newline);   // the text always ends with a newline
    EXPECT_EQ(next_token(), tk_end_of_input);
    EXPECT_EQ(next_token(), tk_end_of_input);   // and stays there
}

TEST(Scanner, BadCharactersAndBraceErrorsInAChild) {
    // capture_exit hands back what the lambda printed on both streams, so codes and messages can
    // be compared as text.
    auto r = zelk_test::capture_exit([] {
        open_text("@ & \\ x } ) y");
        for (int i = 0; i < 3; ++i) {
            int t = next_token();
            std::printf("%d:%d ", t, token_value.integer);
        }
        std::printf("%d ", next_token());
        std::printf("%d ", next_token());   // "}" and ")" dropped with their messages
        std::printf("%u", compile_errors);
    });
    // The three bad characters come back as tokens with their character codes, and a backslash not
    // at a line end is one of them. They are not counted in compile_errors: the 2 stands for the
    // dropped "}" and ")".
    EXPECT_EQ(r.out, "257:64 257:38 257:92 306 306 2");
    EXPECT_EQ(r.err, "zelk: line 1: extra '}'\nzelk: line 1: extra ')'\n");
}

// A token longer than the scratch area is whole (its start stays there for the messages), and the
// tokens after it are read as usual.
TEST(Scanner, LongTokensAreWholeAndTheNextFollows) {
    auto r = zelk_test::capture_exit([] {
        // The number is 1 with 1200 zeros, scaled by e-1200, so its value is 1. The digits alone
        // would overflow a double, which means a cut or piecewise conversion would show.
        std::string text = "\"" + std::string(3000, 'x') + "\\n\" " + std::string(1500, 'y') + " 1" + std::string(1200, '0') + "e-1200";
        open_text(text.c_str());
        int t = next_token();
        std::printf("%d %u %c ", t, token_value.string->len, token_value.string->text[3000] == '\n' ? 'n' : '?');
        t = next_token();
        // The symbol has the full name of 1500 characters, while token_text keeps just the first
        // 1019.
        std::printf("%d %zu %zu ", t, std::strlen(static_cast<Symbol*>(token_value.pointer)->name), std::strlen(token_text));
        t = next_token();
        std::printf("%d %g", t, *token_value.number);
    });
    // The string length 3001 is the 3000 letters plus the one newline that \n becomes.
    EXPECT_EQ(r.out, "304 3001 n 306 1500 1019 303 1");
    EXPECT_EQ(r.err, "");
}

TEST(Scanner, EmptyProgramIsNoProgram) {
    // No token is requested: opening the text already skips blanks and comments, finds nothing and
    // exits with status 1.
    auto r = zelk_test::capture_exit([] { open_text("  \n # only a comment\n\n"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: no program\n");
}

TEST(Scanner, RecordCountersAndEnvironOnFirstMention) {
    // Reset first, because an earlier text may already have mentioned a record counter.
    nr_referenced = 0;
    tokens_of("FNR");
    EXPECT_EQ(nr_referenced, 1);
    EXPECT_EQ(find_symbol("FNR")->kind, kind_variable);
    tokens_of("ENVIRON");
    Symbol* s = find_symbol("ENVIRON");
    EXPECT_EQ(s->kind, kind_array);
    EXPECT_NE(s->payload.array, nullptr);
}

TEST(Keywords, InstalledWithTheirTokenCodes) {
    // init_names may have run before in this process, so the checks below must also hold after a
    // second installation.
    install_keywords();
    struct Row {
        const char* spelling;
        int token;
    } rows[] = {{"print", 310}, {"in", 278}, {"getline", 287}, {"BEGIN", 324}, {"function", 329}, {"gsub", 315}};
    for (const Row& r : rows) {
        Symbol* s = find_symbol(r.spelling);
        EXPECT_EQ(s->kind, kind_keyword) << r.spelling;
        // The codes are written as numbers on purpose of comparison, so renumbering the tokens
        // fails here.
        EXPECT_EQ(s->payload.token, r.token) << r.spelling;
        EXPECT_STREQ(keyword_spelling(r.token), r.spelling);
    }
    EXPECT_EQ(find_symbol("begin")->kind, kind_none);
    // 306 is the code of a name, which has no keyword spelling, so the reverse lookup gives null.
    EXPECT_EQ(keyword_spelling(306), nullptr);
}

}  // namespace
