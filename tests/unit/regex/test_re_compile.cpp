// The regex lexer and compiler: token streams, machine listings, compile errors, limits.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_lex.h"
#include "regex/re_match.h"

namespace {

// Gives the compiled machine as text, or "error: " and the message when the pattern is refused, so
// a table row that fails to compile shows its reason in the mismatch.
std::string listing(const std::string& pattern) {
    RegexMachine* m = REcompile(pattern.c_str());
    if (!m) return std::string("error: ") + regex_error_text(regex_error_code);
    return regex_dump(m);
}

// Collects token kinds up to and including tok_end. The lexer keeps its position between calls, so
// lex_start must come first. Each call gets an empty slot, and only a token that filled it has a
// fragment to free.
std::vector<int> tokens(const char* pattern) {
    std::vector<int> out;
    lex_start(pattern, std::strlen(pattern));
    for (;;) {
        RegexFragment slot{nullptr, nullptr};
        int t = RE_lex(&slot);
        out.push_back(t);
        if (slot.first) fragment_free(&slot);
        if (t == tok_end) return out;
    }
}

// A repetition binds to the last character only, so "abc*" lexes as the string ab, a tok_cat, the
// string c and the star. Braces that form no interval, or have no operand before them, are
// ordinary text: "{}]" is one string, and so is the leading "{2}" in "{2}^{2}".
TEST(RegexLexer, TokenStreams) {
    struct Case {
        const char* pattern;
        std::vector<int> expected;
    } cases[] = {
        {".+", {tok_any, tok_cat, tok_skip, tok_end}},
        {".*$", {tok_skip, tok_cat, tok_dollar, tok_end}},
        {"(a)$(b)", {tok_lparen, tok_string, tok_rparen, tok_cat, tok_dollar, tok_cat, tok_lparen,
                     tok_string, tok_rparen, tok_end}},
        {"abc*", {tok_string, tok_cat, tok_string, tok_star, tok_end}},
        {"a\\.*", {tok_string, tok_cat, tok_string, tok_star, tok_end}},
        {"ab+", {tok_string, tok_cat, tok_string, tok_plus, tok_end}},
        {"a\\x41?", {tok_string, tok_cat, tok_string, tok_query, tok_end}},
        {"\\101+", {tok_string, tok_plus, tok_end}},
        {"$", {tok_dollar, tok_end}},
        {"a*(b)", {tok_string, tok_star, tok_cat, tok_lparen, tok_string, tok_rparen, tok_end}},
        {"a|^b", {tok_string, tok_or, tok_start, tok_cat, tok_string, tok_end}},
        {"{}]", {tok_string, tok_end}},
        {"ab{2}", {tok_string, tok_cat, tok_string, tok_interval, tok_end}},
        {"a{2}(b)", {tok_string, tok_interval, tok_cat, tok_lparen, tok_string, tok_rparen, tok_end}},
        {"a{2}b", {tok_string, tok_interval, tok_cat, tok_string, tok_end}},
        {"a{,}{x}{", {tok_string, tok_end}},
        {"{2}^{2}", {tok_string, tok_cat, tok_start, tok_cat, tok_string, tok_end}},
        {".+{2}", {tok_any, tok_plus, tok_interval, tok_end}},
        {".+*", {tok_any, tok_plus, tok_star, tok_end}},
        {"[]]", {tok_class, tok_end}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.pattern), c.expected) << c.pattern;
}

// Each listed line starts with the state's index, and the signed number after a fork or jump is
// relative to that index. In "ab|c*" the jump at 2 with +4 lands on the accept at 6, and the fork
// at 5 with -1 goes back to the string at 4.
TEST(RegexCompiler, Listings) {
    struct Case {
        const char* pattern;
        // Rows that call listing for the expected text state that two spellings give the same
        // machine, as "a{0,}" and "a*" do. Counted repetition is written out as copies: in
        // "a{1,3}" the forks at 1 and 3 both lead to the accept at 5, so each optional copy can be
        // skipped. A reversed range such as "[z-a]" is no range but the three members z, - and a,
        // and an unclosed name such as "[[:alpha]" adds its characters as plain members.
        std::string expected;
    } cases[] = {
        {"ab|c*",
         "0 st_fork_next +3\n1 st_string ab\n2 st_jump +4\n3 st_fork_next +3\n4 st_string c\n"
         "5 st_fork_target -1\n6 st_accept\n"},
        {"", "0 st_accept\n"},
        {"a+", "0 st_string a\n1 st_fork_target -1\n2 st_accept\n"},
        {"a?", "0 st_fork_target +2\n1 st_string a\n2 st_accept\n"},
        {"abc*", "0 st_string ab\n1 st_fork_next +3\n2 st_string c\n3 st_fork_target -1\n4 st_accept\n"},
        {"x$", "0 st_string_end x\n1 st_accept\n"},
        {"^$", "0 st_start_end\n1 st_accept\n"},
        {"$", "0 st_end\n1 st_accept\n"},
        {".*", "0 st_skip\n1 st_accept\n"},
        {".$", "0 st_any_end\n1 st_accept\n"},
        {"[ab]$", "0 st_class_end ab\n1 st_accept\n"},
        {".+", "0 st_any\n1 st_skip\n2 st_accept\n"},
        {"x$y", "0 st_string_end x\n1 st_string y\n2 st_accept\n"},
        {"\\x41\\101", "0 st_string AA\n1 st_accept\n"},
        {"\\x4g", "0 st_string \\x04g\n1 st_accept\n"},
        {"\\xg", "0 st_string xg\n1 st_accept\n"},
        {"\\0", "0 st_string \\x00\n1 st_accept\n"},
        {"\\777", "0 st_string \\xff\n1 st_accept\n"},
        {"a\\", "0 st_string a\\x5c\n1 st_accept\n"},
        {"\\n\\t\\f\\b\\r\\a\\v\\q", "0 st_string \\x0a\\x09\\x0c\\x08\\x0d\\x07\\x0bq\n1 st_accept\n"},
        {"[a-]", "0 st_class -a\n1 st_accept\n"},
        {"[-a]", "0 st_class -a\n1 st_accept\n"},
        {"[z-a]", "0 st_class -az\n1 st_accept\n"},
        {"[a-c-e]", "0 st_class -abce\n1 st_accept\n"},
        {"[\\]a]", "0 st_class ]a\n1 st_accept\n"},
        {"[\\0a]", "0 st_class \\x00a\n1 st_accept\n"},
        {"a**", "0 st_fork_next +5\n1 st_fork_next +3\n2 st_string a\n3 st_fork_target -1\n"
                "4 st_fork_target -3\n5 st_accept\n"},
        {"[]a]", "0 st_class ]a\n1 st_accept\n"},
        {"[^]]", listing("[^\\]]")},
        {"[]-a]", "0 st_class ]^_`a\n1 st_accept\n"},
        {"[\\60-\\62]", "0 st_class 012\n1 st_accept\n"},
        {"[\\x61-c]", "0 st_class abc\n1 st_accept\n"},
        {"[c-\\x61]", "0 st_class -ac\n1 st_accept\n"},
        {"[[:digit:]x]", "0 st_class 0123456789x\n1 st_accept\n"},
        {"[[:xdigit:]]", "0 st_class 0123456789ABCDEFabcdef\n1 st_accept\n"},
        {"[[:blank:]]", "0 st_class \\x09\\x20\n1 st_accept\n"},
        {"[[:space:]]", "0 st_class \\x09\\x0a\\x0b\\x0c\\x0d\\x20\n1 st_accept\n"},
        {"[[:punct:]]", "0 st_class !\"#$%&'()*+,-./:;<=>?@[\\x5c]^_`{|}~\n1 st_accept\n"},
        {"[[:alpha:]-]", "0 st_class -ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\n1 st_accept\n"},
        {"[a-[:digit:]]", "0 st_class -0123456789a\n1 st_accept\n"},
        {"[[:alpha]", "0 st_class :[ahlp\n1 st_accept\n"},
        {"[[:]", "0 st_class :[\n1 st_accept\n"},
        {"a{3}", "0 st_string a\n1 st_string a\n2 st_string a\n3 st_accept\n"},
        {"a{1,3}", "0 st_string a\n1 st_fork_target +4\n2 st_string a\n3 st_fork_target +2\n"
                   "4 st_string a\n5 st_accept\n"},
        {"a{2,}", "0 st_string a\n1 st_string a\n2 st_fork_target -1\n3 st_accept\n"},
        {"a{0,}", listing("a*")},
        {"a{,1}", listing("a?")},
        {"a{1}", "0 st_string a\n1 st_accept\n"},
        {"a{0}", "0 st_jump +1\n1 st_accept\n"},
        {"xa{0,0}y", "0 st_string x\n1 st_jump +1\n2 st_string y\n3 st_accept\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(listing(c.pattern), c.expected) << c.pattern;
}

TEST(RegexCompiler, ComplementedClassHoldsAllButTheMembers) {
    RegexMachine* m = REcompile("[^\\n]");
    ASSERT_NE(m, nullptr);
    const RegexState* s = first_state(m);
    // The kind is asserted before the loop because the bitmap is read as that of a class state.
    // The loop starts at 0, so the NUL byte must be in the complement too.
    ASSERT_EQ(s->kind, st_class);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(class_has(s->bitmap, static_cast<unsigned char>(c)), c != '\n') << c;
}

// Every named class, byte by byte, against the C library's classification in the C locale.
TEST(RegexCompiler, NamedClassesHoldTheirBytes) {
    struct Case {
        // The C functions promise only some nonzero value for a member, hence the comparison with
        // 0 before the result is set against the bitmap.
        const char* name;
        int (*has)(int);
    } cases[] = {
        {"alpha", isalpha}, {"digit", isdigit}, {"alnum", isalnum}, {"upper", isupper},
        {"lower", islower}, {"space", isspace}, {"blank", isblank}, {"punct", ispunct},
        {"print", isprint}, {"graph", isgraph}, {"cntrl", iscntrl}, {"xdigit", isxdigit},
    };
    for (const Case& c : cases) {
        // Each name is tried plain and complemented. The shape is a format string, and its second
        // character tells the two apart: '[' for the plain class, '^' for the complement, which
        // turns the expected answer round for every byte.
        for (const char* shape : {"[[:%s:]]", "[^[:%s:]]"}) {
            char pattern[32];
            std::snprintf(pattern, sizeof pattern, shape, c.name);
            RegexMachine* m = REcompile(pattern);
            ASSERT_NE(m, nullptr) << pattern;
            const bool complement = shape[1] == '^';
            for (int b = 0; b < 256; ++b)
                EXPECT_EQ(class_has(first_state(m)->bitmap, static_cast<unsigned char>(b)),
                          (c.has(b) != 0) != complement) << pattern << " " << b;
        }
    }
}

TEST(RegexCompiler, IdenticalClassesShareOneBitmap) {
    RegexMachine* a = REcompile("[a-c]x");
    RegexMachine* b = REcompile("y[abc]");
    ASSERT_TRUE(a && b);
    // Compares the pointers, not the contents: "[a-c]" and "[abc]" hold the same bytes, so both
    // machines must point at one bitmap. In the second pattern the class is state 1, after the
    // string y.
    EXPECT_EQ(first_state(a)->bitmap, first_state(b)[1].bitmap);
}

TEST(RegexCompiler, ErrorCodes) {
    using enum RegexError;
    // The rows sit on both sides of the limits. A count may reach 255 but not 256, and 62 nested
    // parentheses compile where 63 do not. Repetitions multiply: two levels of {255} make 65025
    // copies, which pass, and a third level would make 16581375, which is too_large. Empty
    // alternatives are allowed, but a repetition with nothing before it is missing_operand, even
    // after a '|'.
    struct Case {
        std::string pattern;
        RegexError code;
    } cases[] = {
        {"a|", none}, {"|a", none}, {"a||b", none}, {"()", none}, {"(|a)", none}, {"(a|)", none},
        {"|", none}, {"(|)*", none}, {"|*", missing_operand}, {"(|*a)", missing_operand},
        {"*a", missing_operand}, {"(*a)", missing_operand},
        {"+", missing_operand}, {"?", missing_operand},
        {"(", missing_rparen}, {"(a", missing_rparen}, {"((a)", missing_rparen},
        {")", missing_lparen}, {"a)", missing_lparen}, {"(a))", missing_lparen},
        {"[]", bad_class}, {"[^]", bad_class}, {"[abc", bad_class}, {"[]a", bad_class},
        {"[a\\]", bad_class}, {"[", bad_class}, {"[a-\\", bad_class}, {"[[:alpha:]", bad_class},
        {"[[:foo:]]", unknown_class_name}, {"[[:ALPHA:]]", unknown_class_name},
        {"x[a[:digits:]]", unknown_class_name},
        {"a{3,2}", interval_order}, {"(ab){1,0}", interval_order},
        {"a{256}", interval_count}, {"a{1,256}", interval_count}, {"a{99999999999}", interval_count},
        {"a{255}", none}, {"a{0,255}", none}, {"(ab|cd){255}", none}, {"a{2}{3}", none},
        {"(a{255}){255}", none}, {"((a{255}){255}){255}", too_large}, {"(a{255}){16}", none},
        {"{2}", none}, {"a|{2}", none}, {"({2})", none},
        {std::string(64, '('), too_large},
        {std::string(63, '(') + "a" + std::string(63, ')'), too_large},
        {std::string(62, '(') + "a" + std::string(62, ')'), none},
    };
    for (const Case& c : cases) {
        // The code is global, so it is cleared for each row; otherwise an error left by an earlier
        // pattern could satisfy the check. For patterns that compile, only the machine is checked,
        // not the code.
        regex_error_code = none;
        RegexMachine* m = REcompile(c.pattern.c_str());
        if (c.code == none) {
            EXPECT_NE(m, nullptr) << c.pattern;
        } else {
            EXPECT_EQ(m, nullptr) << c.pattern;
            EXPECT_EQ(regex_error_code, c.code) << c.pattern;
        }
    }
    EXPECT_STREQ(regex_error_text(missing_lparen), "missing '('");
    EXPECT_STREQ(regex_error_text(missing_rparen), "missing ')'");
    EXPECT_STREQ(regex_error_text(bad_class), "bad class -- [], [^] or [");
    EXPECT_STREQ(regex_error_text(missing_operand), "missing operand");
    EXPECT_STREQ(regex_error_text(too_large), "resource exhaustion -- regular expression too large");
}

TEST(RegexCompiler, PendingOperandsAreLimited) {
    // Each "a(" leaves an operand and two operators pending.
    std::string nested;
    // Forty open parentheses alone stay under the depth that ErrorCodes accepts. The concatenation
    // between each a and its parenthesis doubles the pending operators to 80, and the limit must
    // be reported rather than the missing ')'.
    for (int i = 0; i < 40; ++i) nested += "a(";
    EXPECT_EQ(REcompile(nested.c_str()), nullptr);
    EXPECT_EQ(regex_error_code, RegexError::too_large);
}

// Machines far beyond 65535 bytes and 4095 states compile.
TEST(RegexCompiler, LargeMachinesCompile) {
    std::string classes;
    for (int i = 0; i < 20000; ++i) classes += "[ab]";
    RegexMachine* m = REcompile(classes.c_str());
    ASSERT_NE(m, nullptr);
    // One state for each of the 20000 classes, plus the accept.
    EXPECT_EQ(regex_state_count(m), 20001u);
    REfree(m);
}

// A long alternation is laid out at its end: a fork to the next alternative before each one but
// the last, a jump to the common accept after it; grouped alternatives join the same list.
TEST(RegexCompiler, AlternationsAreLaidOutOnce) {
    // Both jumps meet at the accept: 2 + 5 and 5 + 2 are 7. In the starred group further down, the
    // alternatives meet at the loop's fork instead: 4 + 5 and 7 + 2 are 9, from where -7 leads
    // back to the first alternative at 2.
    EXPECT_EQ(listing("ab|c|de"),
              "0 st_fork_next +3\n1 st_string ab\n2 st_jump +5\n3 st_fork_next +3\n4 st_string c\n"
              "5 st_jump +2\n6 st_string de\n7 st_accept\n");
    EXPECT_EQ(listing("(a|b)|c"), listing("a|b|c"));
    EXPECT_EQ(listing("x(a|b|c)*"),
              "0 st_string x\n1 st_fork_next +9\n2 st_fork_next +3\n3 st_string a\n4 st_jump +5\n"
              "5 st_fork_next +3\n6 st_string b\n7 st_jump +2\n8 st_string c\n9 st_fork_target -7\n"
              "10 st_accept\n");

    std::string words;
    // The words are w0x, w7x, w14x and so on up to w139993x, since 19999 * 7 is 139993. The
    // closing x keeps one word from being the start of another, so w7x cannot match inside w70x.
    for (int i = 0; i < 20000; ++i) words += (i ? "|w" : "w") + std::to_string(i * 7) + "x";
    RegexMachine* m = REcompile(words.c_str());
    ASSERT_NE(m, nullptr);
    // Every alternative but the last takes a fork, a string and a jump; the last is a string
    // alone, and the accept follows: 19999 * 3 + 2 = 59999.
    EXPECT_EQ(regex_state_count(m), 20000u * 3 - 1);
    EXPECT_TRUE(REtest("say w139993x", m));
    // 139994 is not a multiple of 7, so no alternative matches, although the subject differs from
    // a listed word in one digit only.
    EXPECT_FALSE(REtest("say w139994x", m));
    size_t length = 0;
    const char* subject = "a w70x w7x";
    // The leftmost match wins over the order of the alternatives: w7x comes earlier in the
    // pattern, but w70x starts at offset 2 of the subject and is 4 bytes long.
    EXPECT_EQ(REmatch(subject, m, &length), subject + 2);
    EXPECT_EQ(length, 4u);
    REfree(m);
}

TEST(RegexCompiler, LongLiteralRunsContinueInFurtherStates) {
    std::string text(600, 'q');
    text += "rs";
    RegexMachine* m = REcompile(text.c_str());
    ASSERT_NE(m, nullptr);
    // A string state holds at most 255 characters, so the 602 here split into 255, 255 and 92, and
    // the accept is the fourth state.
    EXPECT_EQ(regex_state_count(m), 4u);
    const RegexState* s = first_state(m);
    EXPECT_EQ(s[0].length, 255);
    EXPECT_EQ(s[1].length, 255);
    EXPECT_EQ(s[2].length, 92);
    // The give-back before a closure still applies to the last character of a full run.
    std::string starred = std::string(255, 'q') + "*";
    m = REcompile(starred.c_str());
    ASSERT_NE(m, nullptr);
    // The star takes only the last q, so that character leaves the full run for a state of its own
    // and 254 remain in the first.
    EXPECT_EQ(first_state(m)[0].length, 254);
}

}  // namespace
