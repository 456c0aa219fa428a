// The matchers: edge cases, the stack ceiling, and a randomized comparison with a plain reference
// matcher over generated patterns and subjects.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_dfa.h"
#include "regex/re_groups.h"
#include "regex/re_lex.h"
#include "regex/re_match.h"
#include "regex/re_visited.h"
#include "regex_reference.h"
#include "test_hooks.h"

namespace {

RegexMachine* compiled(const char* pattern) {
    RegexMachine* m = REcompile(pattern);
    EXPECT_NE(m, nullptr) << pattern;
    return m;
}

// Runs a check with the automaton in front of the walk, then with the walk alone.
template <class Check>
void for_both_matchers(Check check) {
    for (bool dfa : {true, false}) {
        SCOPED_TRACE(dfa ? "automaton" : "walk");
        regex_use_dfa = dfa;
        check();
    }
    regex_use_dfa = true;
}

// The stack of the walk, which the automaton would spare.
struct WalkOnly {
    WalkOnly() { regex_use_dfa = false; }
    ~WalkOnly() { regex_use_dfa = true; }
};

// A pattern, a subject and the leftmost-longest match expected in it.
struct SubjectCase {
    const char* pattern;
    std::string subject;
    long start;   // -1: no match
    size_t length;
};

// Each case through REtest and REmatch, with the automaton and with the walk alone.
void expect_matches(const std::vector<SubjectCase>& cases) {
    for_both_matchers([&] {
        for (const SubjectCase& c : cases) {
            RegexMachine* m = compiled(c.pattern);
            if (!m) continue;
            const char* subject = c.subject.c_str();
            EXPECT_EQ(REtest(subject, m) != 0, c.start >= 0) << c.pattern;
            size_t length = 99;
            const char* p = REmatch(subject, m, &length);
            EXPECT_EQ(p ? p - subject : -1, c.start) << c.pattern;
            EXPECT_EQ(length, c.length) << c.pattern;
        }
    });
}

TEST(RegexMatch, TestAndLeftmostLongest) {
    struct Case {
        const char* pattern;
        const char* subject;
        int position;   // -1: no match
        size_t length;
    } cases[] = {
        {"", "", 0, 0},
        {"", "abc", 0, 0},
        {"a*", "baa", 0, 0},
        {"a+", "baa", 1, 2},
        {"ab|abcd", "xabcd", 1, 4},
        {"b*|c", "xc", 0, 0},
        {"$", "abc", 3, 0},
        {"^", "abc", 0, 0},
        {"x.*", "axbc", 1, 3},
        {"^$", "", 0, 0},
        {"^$", "a", -1, 0},
        {"a$", "ba", 1, 1},
        {"a$", "ab", -1, 0},
        {"[ab]$", "", -1, 0},
        {".$", "", -1, 0},
        {".$", "xyz", 2, 1},
        {"[ab]$", "cab", 2, 1},
        {"b$", "abcb", 3, 1},
        {"bc$", "bcbc", 2, 2},
        {"(a)$(b)", "ab", -1, 0},
        {"x$y", "x$y", -1, 0},
        {"a\\.b", "axb a.b", 4, 3},
        {"(a|b)*c", "xababcab", 1, 5},
        {"a.*b", "xaxbxbx", 1, 5},
        {".+", "abc", 0, 3},
        {".", "", -1, 0},
        {"[^a]", "aab", 2, 1},
        {"ab*", "xabbbc", 1, 4},
        {"(ab)+", "ababa", 0, 4},
        {"colou?r", "a colour", 2, 6},
        {"^ab", "cab", -1, 0},
        {"c|^ab", "abc", 0, 2},
        {"\\0", "a", -1, 0},
        {"a\\0", "a", -1, 0},
        {"a\\0*b", "ab", 0, 2},
        {"a**", "aab", 0, 2},
        {"(a*)*b", "aab", 0, 3},
        {"(a*)*", "b", 0, 0},
        {"(a*|b)+c", "bbac", 0, 4},
        {"(.*)*x", "abx", 0, 3},
        {"(^)*a", "ba", 1, 1},
        // One set of characters, once or repeated.
        {"[ab]", "cb", 1, 1},
        {"[ab]+", "xaabx", 1, 3},
        {"[^a]+", "abc", 1, 2},
        {"[^a]+", "aaa", -1, 0},
        {"b+", "abbb", 1, 3},
        {"b+", "", -1, 0},
        {"\\0+", "a", -1, 0},
    };
    for_both_matchers([&] {
        for (const Case& c : cases) {
            RegexMachine* m = compiled(c.pattern);
            if (!m) continue;
            EXPECT_EQ(REtest(c.subject, m) != 0, c.position >= 0) << c.pattern << " ~ " << c.subject;
            size_t length = 99;
            const char* p = REmatch(c.subject, m, &length);
            EXPECT_EQ(p ? p - c.subject : -1, c.position) << c.pattern << " on " << c.subject;
            EXPECT_EQ(length, c.length) << c.pattern << " on " << c.subject;
        }
    });
}

// A rest of a text: the walk starts at the offset, and "^" holds only at the text's own start.
TEST(RegexMatch, MatchInsideText) {
    struct Case {
        const char* pattern;
        const char* text;
        int offset;
        int position;   // in text; -1: no match
        size_t length;
    } cases[] = {
        {"^a", "aaa", 0, 0, 1},
        {"^a", "aaa", 1, -1, 0},
        {"^a|b", "aab", 1, 2, 1},
        {"^a|b", "ab", 0, 0, 1},
        {"b|^a", "aab", 1, 2, 1},
        {"^", "abc", 1, -1, 0},
        {"^", "abc", 0, 0, 0},
        {"^$", "a", 1, -1, 0},
        {"(^a)|c", "aac", 1, 2, 1},
        {"(^a)|c", "aac", 0, 0, 1},
        {"x*^a", "xa", 1, -1, 0},
        {"(^)*a", "ba", 1, 1, 1},
        {"a*", "baa", 1, 1, 2},
        {"$", "abc", 2, 3, 0},
        {"c$", "abc", 1, 2, 1},
        {"abc", "abcabc", 1, 3, 3},    // one fixed text
        {"b.*", "abab", 2, 3, 1},
    };
    for_both_matchers([&] {
        for (const Case& c : cases) {
            RegexMachine* m = compiled(c.pattern);
            if (!m) continue;
            size_t length = 99;
            const char* p = REmatch_at(c.text, c.text + c.offset, c.text + std::strlen(c.text), m, &length);
            EXPECT_EQ(p ? p - c.text : -1, c.position) << c.pattern << " on " << c.text << "+" << c.offset;
            EXPECT_EQ(length, c.length) << c.pattern << " on " << c.text << "+" << c.offset;
        }
    });
}

TEST(RegexMatch, FixedText) {
    size_t length = 0;
    const char* t = fixed_text_of_regex(compiled("abc"), &length);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, length), "abc");
    t = fixed_text_of_regex(compiled("a\\.b"), &length);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, length), "a.b");
    EXPECT_EQ(fixed_text_of_regex(compiled("ab*"), &length), nullptr);
    EXPECT_EQ(fixed_text_of_regex(compiled("^a"), &length), nullptr);
}

// A subject is its length; a NUL inside it is a byte like any other, for both matchers.
TEST(RegexMatch, NulBytesAreData) {
    for_both_matchers([] {
        const char subject[] = "ab\0cd";
        const size_t n = 5;
        EXPECT_TRUE(REtest(subject, n, compiled("cd")));
        EXPECT_TRUE(REtest(subject, n, compiled("b.c")));
        EXPECT_TRUE(REtest(subject, n, compiled("b[^a-z]c")));
        EXPECT_TRUE(REtest(subject, n, compiled("b\\0c")));
        EXPECT_FALSE(REtest(subject, n, compiled("b$")));
        EXPECT_TRUE(REtest(subject, n, compiled("(a|x)b\\0*cd$")));
        size_t length;
        EXPECT_EQ(REmatch(subject, n, compiled(".*"), &length), subject);
        EXPECT_EQ(length, 5u);
        EXPECT_EQ(REmatch(subject, n, compiled("[^x]*$"), &length), subject);
        EXPECT_EQ(length, 5u);
        EXPECT_EQ(REmatch(subject, n, compiled("\\0c*"), &length), subject + 2);
        EXPECT_EQ(length, 2u);
        // The end of a shorter subject is where the length says, NUL or not.
        EXPECT_FALSE(REtest(subject, 3, compiled("c")));
        EXPECT_TRUE(REtest(subject, 3, compiled("b\\0$")));
    });
}

TEST(RegexMatch, StackGrowsInSteps) {
    WalkOnly walk;
    std::string subject(500, 'a');
    RegexMachine* m = compiled("(a|b)*c");
    EXPECT_FALSE(REtest(subject.c_str(), m));
    EXPECT_EQ(match_stack_capacity() % match_stack_step, 0u);
    EXPECT_GT(match_stack_capacity(), 500u);
    EXPECT_LE(match_stack_capacity(), match_stack_ceiling);
}

TEST(RegexMatchDeathTest, StackCeilingEndsTheProgram) {
    WalkOnly walk;
    std::string subject;
    for (int i = 0; i < 5000; ++i) subject += (i % 3 ? 'a' : 'b');
    RegexMachine* m = compiled("(a|b)*c");
    EXPECT_EXIT(REtest(subject.c_str(), m), testing::ExitedWithCode(100),
                "^out of memory for RE run time stack\n$");
    EXPECT_EXIT(REmatch(subject.c_str(), m, nullptr), testing::ExitedWithCode(100),
                "^out of memory for RE run time stack\n$");
}

// A closure over one character, class or "any" inside a longer machine keeps its whole run as one
// choice, so runs far beyond the stack ceiling match, and failing searches stay linear.
TEST(RegexMatch, LongRunsOfOneCharacterClosures) {
    const size_t n = 100000;
    const std::string as(n, 'a');
    std::string abs;
    for (size_t i = 0; i < n; ++i) abs += "ab"[i % 2];
    const std::string blanks = "a" + std::string(n, '\n') + "b";
    const std::vector<SubjectCase> cases = {
        {"xa+", "x" + as, 0, n + 1},
        {"xa+", "yx" + as + "b", 1, n + 1},
        {"xa*b", "x" + as + "b", 0, n + 2},
        {"[ab]*c", abs, -1, 0},
        {"[ab]*c", abs + "c", 0, n + 1},
        {"a*b", as, -1, 0},
        {"a*b", as + "b", 0, n + 1},
        {"x*", std::string(n, 'x'), 0, n},
        {"x*y", std::string(n, 'x'), -1, 0},
        {"\n\n+", blanks, 1, n},
        {"a.+b", blanks, 0, n + 2},
        {"a.+c", blanks, -1, 0},
        {"[ab]+a$", abs + "a", 0, n + 1},
        {"[ab]+b$", abs + "a", -1, 0},
        {"^a+$", as, 0, n},
        {"(x|a+)b", as + "b", 0, n + 1},
        {"a+a+b", as + "b", 0, n + 1},
    };
    expect_matches(cases);
    EXPECT_LE(match_stack_capacity(), match_stack_ceiling);
}

// The run choice covers only bodies of one state: a longer body still pushes one choice per
// repetition and meets the ceiling.
TEST(RegexMatchDeathTest, LongerClosureBodiesStillMeetTheCeiling) {
    WalkOnly walk;
    std::string subject;
    for (int i = 0; i < 5000; ++i) subject += "ab";
    RegexMachine* m = compiled("(ab)+");
    EXPECT_EXIT(REmatch(subject.c_str(), m, nullptr), testing::ExitedWithCode(100),
                "^out of memory for RE run time stack\n$");
}

// Nested closures backtrack exponentially without the record of explored configurations; with
// it they answer at once (the suite's time limit is the check), on subjects far beyond the
// lengths where the plain walk would never end.
TEST(RegexMatch, NestedClosuresAnswerAtOnce) {
    const std::string xs(60000, 'x');
    const std::vector<SubjectCase> cases = {
        {"(a|aa)*b", std::string(60, 'a'), -1, 0},
        {"(a|aa)*b", "x" + std::string(60, 'a') + "b", 1, 61},
        {"''(.?[^']+)*''", "''" + std::string(38, 'x'), -1, 0},
        {"''(.?[^']+)*''", "''" + std::string(38, 'x') + "''", 0, 42},
        {"(x+x+)+y", xs, -1, 0},
        {"(x+x+)+y", xs + "y", 0, 60001},
        {"(x+x+)+$", xs, 0, 60000},
        {"(.*a){12}x", std::string(40, 'a') + "b", -1, 0},
        {"b|(a|aa)*c", std::string(60, 'a') + "b", 60, 1},
    };
    expect_matches(cases);
}

// Where the automaton gives up (its table fills, again and again, or trying the starts in turn
// costs more than a few passes) the walk answers, with the same results.
TEST(RegexMatch, AutomatonHandsOverToTheWalk) {
    std::mt19937 rng(99);
    std::string ab;
    for (int i = 0; i < 1500; ++i) ab += "ab"[rng() % 2];
    const std::string as(3000, 'a');
    struct Case {
        const char* pattern;
        std::string subject;
    } cases[] = {
        {"(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)c", ab},
        {"(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)", ab},
        {"a[^x]*b|c", as + "c"},
        {"a[^x]*b|c", as + "c" + as + "b"},
        {"a.*ab|c", as + "c"},
        {"a[^x]*b", as + "c"},   // a machine that begins with a text: tried where it occurs
        {"a[^x]*b", as + "b"},
    };
    // Many patterns together outgrow the tables of all machines, which then start again.
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        std::string pattern = "[0-9]*";
        pattern += n;
        pattern += "(a|b)+";
        std::string subject = std::to_string(i * 7);
        subject += "ab ";
        subject += n;
        subject += "ba";
        RegexMachine* m = compiled(pattern.c_str());
        size_t want_length = 99, length = 99;
        regex_use_dfa = false;
        const char* want = REmatch(subject.c_str(), m, &want_length);
        regex_use_dfa = true;
        EXPECT_EQ(REmatch(subject.c_str(), m, &length), want) << pattern;
        EXPECT_EQ(length, want_length) << pattern;
    }
    for (int round = 0; round < 10; ++round) {   // the table fills and starts again each time
        for (const Case& c : cases) {
            RegexMachine* m = compiled(c.pattern);
            const char* subject = c.subject.c_str();
            size_t want_length = 99, length = 99;
            regex_use_dfa = false;
            int want_test = REtest(subject, m);
            const char* want = REmatch(subject, m, &want_length);
            regex_use_dfa = true;
            EXPECT_EQ(REtest(subject, m), want_test) << c.pattern;
            EXPECT_EQ(REmatch(subject, m, &length), want) << c.pattern;
            EXPECT_EQ(length, want_length) << c.pattern;
        }
    }
}

// A machine of tens of thousands of states (20,000 words) is answered by the automaton, test and
// longest match alike, over subjects of any length.
TEST(RegexAutomaton, AnswersForAGeneratedAlternationOfTwentyThousandWords) {
    std::string words;
    for (int i = 0; i < 20000; ++i) words += (i ? "|w" : "w") + std::to_string(i * 7) + "x";
    RegexMachine* m = REcompile(words.c_str());
    ASSERT_NE(m, nullptr);
    std::string subject;
    for (int i = 0; subject.size() < 1000000; ++i) subject += "w" + std::to_string(i * 7 + 1) + "x ";
    const char* s = subject.c_str();
    const char* end = s + subject.size();
    EXPECT_EQ(dfa_test(m, s, end), DfaAnswer::no);
    std::string hit = subject + "w139993x";
    const char* start = nullptr;
    size_t length = 0;
    EXPECT_EQ(dfa_test(m, hit.c_str(), hit.c_str() + hit.size()), DfaAnswer::yes);
    EXPECT_EQ(dfa_match(m, hit.c_str(), hit.c_str(), hit.c_str() + hit.size(), &start, &length),
              DfaAnswer::yes);
    EXPECT_EQ(start, hit.c_str() + subject.size());
    EXPECT_EQ(length, 8u);
    dfa_forget(m);
    REfree(m);
}

// ---- comparison with the reference -----------------------------------------------------------

using regex_reference::Node;
using regex_reference::NodePtr;

// Random expressions over a small alphabet, printed in the engine's syntax, with the tree they
// mean.  Closures are not put directly on "^" or "$" (the lexer folds "$" into the operand before
// it, and a "{" after an anchor is a literal).
struct Generator {
    std::mt19937 rng;
    bool gnu = false;   // also the GNU operators \s \S \w \W \y \B \< \>
    int pick(int n) { return static_cast<int>(rng() % n); }

    NodePtr gnu_operator(std::string& text) {
        static const char letters[] = "sSwWyB<>";
        char c = letters[pick(8)];
        text += std::string("\\") + c;
        switch (c) {
        case 'y': return regex_reference::make(Node::word_boundary);
        case 'B': return regex_reference::make(Node::not_word_boundary);
        case '<': return regex_reference::make(Node::word_start);
        case '>': return regex_reference::make(Node::word_end);
        default: break;
        }
        NodePtr n = regex_reference::make(Node::klass);
        for (int b = 1; b < 256; ++b) {
            bool word = std::isalnum(b) || b == '_';
            bool space = std::isspace(b) != 0;
            n->members[b] = c == 's' ? space : c == 'S' ? !space : c == 'w' ? word : !word;
        }
        return n;
    }

    NodePtr klass(std::string& text) {
        NodePtr n = regex_reference::make(Node::klass);
        bool negated = pick(3) == 0;
        std::string body;
        auto add = [&n](int c) { n->members[c] = true; };
        switch (pick(6)) {
        case 0: body = "ab"; add('a'); add('b'); break;
        case 1: body = "bc"; add('b'); add('c'); break;
        case 2: body = "]a"; add(']'); add('a'); break;             // "]" first is a member
        case 3: body = "\\141-c"; for (int c = 'a'; c <= 'c'; ++c) add(c); break;   // escaped range end
        case 4: body = "[:digit:]-"; for (int c = '0'; c <= '9'; ++c) add(c); add('-'); break;
        default: body = "[:alpha:]"; for (int c = 0; c < 256; ++c) if (std::isalpha(c)) add(c); break;
        }
        text += std::string(negated ? "[^" : "[") + body + "]";
        if (negated) n->members.flip();
        n->members[0] = false;
        return n;
    }

    NodePtr atom(std::string& text, int depth) {
        if (gnu && pick(4) == 0) return gnu_operator(text);
        switch (pick(depth > 0 ? 10 : 8)) {
        case 0: case 1: {
            NodePtr n = regex_reference::make(Node::literal);
            n->text = std::string(1, "abc"[pick(3)]);
            text += n->text;
            return n;
        }
        case 2:
            text += ".";
            return regex_reference::make(Node::any);
        case 3:
            return klass(text);
        case 4: {
            NodePtr n = regex_reference::make(Node::literal);
            n->text = pick(2) ? "." : "{";
            text += n->text == "." ? "\\." : "\\{";
            return n;
        }
        case 5:
            text += "^";
            return regex_reference::make(Node::start);
        case 6:
            text += "$";
            return regex_reference::make(Node::end);
        case 7: {   // a brace that begins no interval
            NodePtr n = regex_reference::make(Node::literal);
            n->text = "{";
            text += "{";
            if (pick(2)) {
                n->text += "}";
                text += "}";
            } else {
                n->text += "x";
                text += "x";
            }
            return n;
        }
        default: {
            text += "(";
            NodePtr n = alternation(text, depth - 1);
            text += ")";
            return n;
        }
        }
    }

    NodePtr closure(std::string& text, int depth) {
        NodePtr n = atom(text, depth);
        bool anchor = n->kind == Node::end || n->kind == Node::start;
        // A literal "{" that a generated interval could extend is one character longer than one.
        bool brace = n->kind == Node::literal && n->text.size() > 1;
        // Closures over one character or class inside longer patterns take the run shortcut of
        // the walks, so they come up often.
        bool one_char = n->kind == Node::literal || n->kind == Node::any || n->kind == Node::klass;
        if (!anchor && !brace && pick(one_char ? 2 : 3) == 0) {
            int k = pick(5);
            if (k < 3) {
                static const Node::Kind kinds[] = {Node::star, Node::plus, Node::query};
                text += "*+?"[k];
                n = regex_reference::make(kinds[k], std::move(n));
            } else {
                NodePtr r = regex_reference::make(Node::repeat, std::move(n));
                r->min = pick(3);
                r->max = pick(4) == 0 ? regex_reference::unbounded : r->min + pick(3);
                if (r->max == regex_reference::unbounded)
                    text += "{" + std::to_string(r->min) + ",}";
                else if (r->min == r->max && pick(2))
                    text += "{" + std::to_string(r->min) + "}";
                else
                    text += "{" + (r->min || pick(2) ? std::to_string(r->min) : "") + "," +
                            std::to_string(r->max) + "}";
                n = std::move(r);
            }
        }
        return n;
    }

    NodePtr concatenation(std::string& text, int depth) {
        NodePtr n = closure(text, depth);
        int more = pick(3);
        for (int i = 0; i < more; ++i) {
            // "$" directly before an operand would fold into that operand's state; both mean the
            // same here, so it is allowed.
            n = regex_reference::make(Node::cat, std::move(n), closure(text, depth));
        }
        return n;
    }

    // Sometimes an alternative is left empty: (|a), a|, a||b.
    NodePtr alternative(std::string& text, int depth, bool may_be_empty) {
        if (may_be_empty && pick(8) == 0) return regex_reference::make(Node::empty);
        return concatenation(text, depth);
    }

    NodePtr alternation(std::string& text, int depth) {
        bool more = pick(4) == 0;
        NodePtr n = alternative(text, depth, more);
        while (more) {
            text += "|";
            n = regex_reference::make(Node::alt, std::move(n), alternative(text, depth, true));
            more = pick(4) == 0;
        }
        return n;
    }
};

// ZELK_FUZZ_SEED and ZELK_FUZZ_ROUNDS widen a run by hand; the suite uses the fixed defaults.
unsigned long fuzz_setting(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// The generated tree is what the pattern means; the engine and the reference's own parser of the
// text must both agree with it.
// Run with the automaton in front of the walk, with the walk alone, and with the walk keeping
// its record of explored configurations from the first backtrack on, so that each meets every
// kind of pattern.
struct Matchers {
    bool dfa;
    size_t record_after;
    bool simulate = false;   // every longest match by the machine's threads, in one pass
};

class RegexAgreement : public testing::TestWithParam<Matchers> {
protected:
    void SetUp() override {
        saved_ = record_after_backtracks;
        regex_use_dfa = GetParam().dfa;
        record_after_backtracks = GetParam().record_after;
        regex_simulate_matches = GetParam().simulate;
    }
    void TearDown() override {
        regex_use_dfa = true;
        regex_simulate_matches = false;
        record_after_backtracks = saved_;
    }

private:
    size_t saved_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Matchers, RegexAgreement,
                         testing::Values(Matchers{true, record_after_backtracks},
                                         Matchers{false, record_after_backtracks},
                                         Matchers{false, 0},
                                         Matchers{true, record_after_backtracks, true}));

void agree_with_reference(bool gnu) {
    Generator g{std::mt19937(static_cast<unsigned>(fuzz_setting("ZELK_FUZZ_SEED", 12345)))};
    g.gnu = gnu;
    const unsigned long rounds = fuzz_setting("ZELK_FUZZ_ROUNDS", 4000);
    int compared = 0;
    for (unsigned long round = 0; round < rounds; ++round) {
        std::string pattern;
        NodePtr tree = g.alternation(pattern, 2);
        // A closure right after an operand that ends in "$" is folded differently; skip those.
        if (pattern.find("$*") != std::string::npos || pattern.find("$+") != std::string::npos ||
            pattern.find("$?") != std::string::npos || pattern.find("${") != std::string::npos)
            continue;
        RegexMachine* m = REcompile(pattern.c_str());
        ASSERT_NE(m, nullptr) << pattern;
        int group_count = 0;
        RegexMachine* grouped = REcompile_with_groups(pattern.c_str(), pattern.size(), &group_count);
        ASSERT_NE(grouped, nullptr) << pattern;
        NodePtr parsed = regex_reference::parse(pattern, gnu);
        ASSERT_NE(parsed, nullptr) << pattern;
        for (int k = 0; k < 6; ++k) {
            std::string subject;
            const char* alphabet = gnu ? "ab_ .\t]1" : "abc.{]1-";
            if (k == 5) {
                // Long enough for nested closures to backtrack exponentially without the record
                // of explored configurations.
                size_t len = 12 + g.pick(24);
                while (subject.size() < len) subject += std::string(1 + g.pick(6), alphabet[g.pick(8)]);
            } else if (g.pick(3) == 0) {
                // Runs of one character, for the closures to take and give back.
                for (int runs = 1 + g.pick(2); runs > 0; --runs)
                    subject += std::string(1 + g.pick(3), alphabet[g.pick(8)]);
            } else {
                int len = g.pick(7);
                for (int i = 0; i < len; ++i) subject += alphabet[g.pick(8)];
            }
            regex_reference::Match want = regex_reference::match(tree.get(), subject);
            regex_reference::Match read = regex_reference::match(parsed.get(), subject);
            EXPECT_TRUE(read.start == want.start && read.length == want.length)
                << "reference parser on " << pattern << " ~ " << subject;
            EXPECT_EQ(REtest(subject.c_str(), m) != 0, want.start >= 0) << pattern << " ~ " << subject;
            size_t length = 99;
            const char* p = REmatch(subject.c_str(), m, &length);
            EXPECT_EQ(p ? p - subject.c_str() : -1, want.start) << pattern << " on " << subject;
            EXPECT_EQ(length, want.length) << pattern << " on " << subject;
            if (p) {   // the group walk finds a way through every span the matchers find
                std::vector<RegexGroup> groups(static_cast<size_t>(group_count) + 1);
                const char* text = subject.c_str();
                EXPECT_TRUE(RE_groups(grouped, text, text, p, p + length, text + subject.size(), groups.data(),
                                      group_count + 1))
                    << pattern << " on " << subject;
                for (const RegexGroup& r : groups)
                    EXPECT_TRUE(!r.start || (p <= r.start && r.start <= r.end && r.end <= p + length))
                        << pattern << " on " << subject;
            }
            size_t offset = subject.empty() ? 0 : 1 + g.pick(static_cast<int>(subject.size()));
            want = regex_reference::match(tree.get(), subject, offset);
            length = 99;
            p = REmatch_at(subject.c_str(), subject.c_str() + offset, subject.c_str() + subject.size(), m, &length);
            EXPECT_EQ(p ? p - subject.c_str() : -1, want.start)
                << pattern << " on " << subject << " from " << offset;
            EXPECT_EQ(length, want.length) << pattern << " on " << subject << " from " << offset;
            ++compared;
        }
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(compared, 1000);
}

TEST_P(RegexAgreement, AgreesWithReferenceMatcher) { agree_with_reference(false); }

// The GNU operators, word assertions among them, through the automaton and both walks.
TEST_P(RegexAgreement, AgreesWithReferenceMatcherOnGnuOperators) {
    regex_set_dialect(RegexDialect::gnu);
    agree_with_reference(true);
    regex_set_dialect(RegexDialect::dos);
}

// Arbitrary bytes compile exactly when the reference accepts them (or fail for size), match as
// the reference does, and matching never reads outside the subject (the sanitizer build checks the
// reads; the subject is an exact-size heap copy).
void any_pattern_bytes_compile_or_fail(bool gnu) {
    std::mt19937 rng(static_cast<unsigned>(fuzz_setting("ZELK_FUZZ_SEED", 777)));
    const char* const alphabet_text = gnu ? "ab()|*+?.^$[]\\\\\\-x0n{}swyB<>W,1:[:alpha:]"
                                          : "ab()|*+?.^$[]\\-x0n{}{},1:[:alpha:]";
    const size_t alphabet_size = std::strlen(alphabet_text) + 1;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        int len = static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i) {
            unsigned r = rng() % (alphabet_size + 3);
            pattern += r < alphabet_size - 1 ? alphabet_text[r] : static_cast<char>(rng() % 255 + 1);
        }
        regex_error_code = RegexError::none;
        RegexMachine* m = REcompile(pattern.c_str());
        NodePtr tree = regex_reference::parse(pattern, gnu);
        if (!m) {
            EXPECT_NE(regex_error_code, RegexError::none) << pattern;
            EXPECT_EQ(tree, nullptr) << regex_reference::printable(pattern) << ": "
                                     << regex_error_text(regex_error_code);
            continue;
        }
        ASSERT_NE(tree, nullptr) << regex_reference::printable(pattern);
        for (int k = 0; k < 3; ++k) {
            size_t n = rng() % 6;
            std::unique_ptr<char[]> subject(new char[n + 1]);
            for (size_t i = 0; i < n; ++i) subject[i] = "ab x()\n"[rng() % 7];
            subject[n] = '\0';
            size_t length;
            regex_reference::Match want = regex_reference::match(tree.get(), std::string_view(subject.get(), n));
            EXPECT_EQ(REtest(subject.get(), m) != 0, want.start >= 0) << regex_reference::printable(pattern);
            const char* p = REmatch(subject.get(), m, &length);
            EXPECT_EQ(p ? p - subject.get() : -1, want.start) << regex_reference::printable(pattern);
            if (p) {
                EXPECT_GE(p, subject.get());
                EXPECT_LE(p + length, subject.get() + n);
                EXPECT_EQ(length, want.length) << regex_reference::printable(pattern);
            }
        }
    }
}

TEST(RegexMatch, AnyPatternBytesCompileOrFail) { any_pattern_bytes_compile_or_fail(false); }

TEST(RegexMatch, AnyPatternBytesCompileOrFailWithGnuOperators) {
    regex_set_dialect(RegexDialect::gnu);
    any_pattern_bytes_compile_or_fail(true);
    regex_set_dialect(RegexDialect::dos);
}

}  // namespace
