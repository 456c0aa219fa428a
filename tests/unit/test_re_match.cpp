// The matchers: edge cases, the stack ceiling, and a randomized comparison with a plain reference
// matcher over generated patterns and subjects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_match.h"

namespace {

// A failed compile is recorded but does not stop the test, so callers that go through a table skip
// a null machine and carry on with the next row.
RegexMachine* compiled(const char* pattern) {
    RegexMachine* m = REcompile(pattern);
    EXPECT_NE(m, nullptr) << pattern;
    return m;
}

// The leftmost start wins before length counts: "b*|c" on "xc" matches empty at 0 although c
// stands at 1. Among matches from one start the longest wins, so "ab|abcd" takes four bytes.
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
    for (const Case& c : cases) {
        RegexMachine* m = compiled(c.pattern);
        if (!m) continue;
        // REtest only answers yes or no, and must agree with REmatch on each row.
        EXPECT_EQ(REtest(c.subject, m) != 0, c.position >= 0) << c.pattern << " ~ " << c.subject;
        // Starts at a wrong value, so the check also proves that REmatch writes 0 when there is no
        // match.
        size_t length = 99;
        const char* p = REmatch(c.subject, m, &length);
        EXPECT_EQ(p ? p - c.subject : -1, c.position) << c.pattern << " on " << c.subject;
        EXPECT_EQ(length, c.length) << c.pattern << " on " << c.subject;
    }
}

// A rest of a text: the walk starts at the offset, and "^" holds only at the text's own start.
TEST(RegexMatch, MatchInsideText) {
    // position counts from the start of text and not from offset: "a*" on "baa" from 1 is expected
    // at 1.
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
    for (const Case& c : cases) {
        RegexMachine* m = compiled(c.pattern);
        if (!m) continue;
        size_t length = 99;
        // Takes the text's own start as well as the place to begin, which lets it refuse "^" at an
        // offset above 0.
        const char* p = REmatch_at(c.text, c.text + c.offset, m, &length);
        EXPECT_EQ(p ? p - c.text : -1, c.position) << c.pattern << " on " << c.text << "+" << c.offset;
        EXPECT_EQ(length, c.length) << c.pattern << " on " << c.text << "+" << c.offset;
    }
}

// A pattern that stands for one literal string gives that string with its escapes resolved, so
// "a\\.b" yields "a.b". A closure or an anchor means there is no single fixed text, and the result
// is null.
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

TEST(RegexMatch, FindText) {
    const char* s = "abcabd aab";
    EXPECT_EQ(find_text(s, "abd", 3), s + 3);
    EXPECT_EQ(find_text(s, "ab", 2), s);
    EXPECT_EQ(find_text(s + 1, "ab", 2), s + 3);
    EXPECT_EQ(find_text(s, "b", 1), s + 1);
    EXPECT_EQ(find_text(s, "x", 1), nullptr);
    // An empty key finds nothing; it does not match at the start as strstr would have it.
    EXPECT_EQ(find_text(s, "", 0), nullptr);
    EXPECT_EQ(find_text(s, "abx", 3), nullptr);
    EXPECT_EQ(find_text(s, "b\0", 2), nullptr);   // a NUL is never part of a subject
    EXPECT_EQ(find_text(s, "\0", 1), nullptr);
    // Many false starts before the key.
    std::string hay(5000, 'a');
    // The text now has 5001 times "a" and then "b", so "aab" first fits at 4999. Each earlier
    // start agrees on two bytes and fails on the third.
    hay += "ab";
    EXPECT_EQ(find_text(hay.c_str(), "aab", 3), hay.c_str() + 4999);
    EXPECT_EQ(find_text(hay.c_str(), "aac", 3), nullptr);
}

// The array goes on after the NUL, but the subject is only "ab": "cd" must not be found, and "$"
// holds right after the b.
TEST(RegexMatch, SubjectEndsAtItsFirstNul) {
    const char subject[] = "ab\0cd";
    EXPECT_FALSE(REtest(subject, compiled("cd")));
    EXPECT_FALSE(REtest(subject, compiled("c")));
    EXPECT_TRUE(REtest(subject, compiled("b$")));
    size_t length;
    // Compares pointers, not texts, so it checks that the match begins at the first byte.
    EXPECT_EQ(REmatch(subject, compiled(".*"), &length), subject);
    EXPECT_EQ(length, 2u);
}

// With no "c" in the subject the search must fail after trying long runs of the group. The
// capacity read here belongs to the stack all machines share, and it must be a whole number of
// steps within the ceiling.
TEST(RegexMatch, StackGrowsInSteps) {
    std::string subject(500, 'a');
    RegexMachine* m = compiled("(a|b)*c");
    EXPECT_FALSE(REtest(subject.c_str(), m));
    EXPECT_EQ(match_stack_capacity() % match_stack_step, 0u);
    EXPECT_GT(match_stack_capacity(), 500u);
    EXPECT_LE(match_stack_capacity(), match_stack_ceiling);
}

// A subject of 5000 characters asks for more saved choices than the ceiling allows. The program
// then ends with status 100 and this one message; it does not return "no match".
TEST(RegexMatchDeathTest, StackCeilingEndsTheProgram) {
    std::string subject;
    for (int i = 0; i < 5000; ++i) subject += (i % 3 ? 'a' : 'b');
    RegexMachine* m = compiled("(a|b)*c");
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run and the
    // stack of this process does not grow.
    EXPECT_EXIT(REtest(subject.c_str(), m), testing::ExitedWithCode(100),
                "^out of memory for RE run time stack\n$");
    // The length pointer may be null when only the position is wanted.
    EXPECT_EXIT(REmatch(subject.c_str(), m, nullptr), testing::ExitedWithCode(100),
                "^out of memory for RE run time stack\n$");
}

// A closure over one character, class or "any" inside a longer machine keeps its whole run as one
// choice, so runs far beyond the stack ceiling match, and failing searches stay linear.
TEST(RegexMatch, LongRunsOfOneCharacterClosures) {
    // Long enough that a search starting over at each byte would need about n * n / 2, or five
    // thousand million, steps, so a loss of linear time shows up as a test that seems to hang.
    const size_t n = 100000;
    const std::string as(n, 'a');
    std::string abs;
    for (size_t i = 0; i < n; ++i) abs += "ab"[i % 2];
    // Newlines between the two letters check that "." matches them too: "a.+b" covers all n + 2
    // bytes.
    const std::string blanks = "a" + std::string(n, '\n') + "b";
    struct Case {
        const char* pattern;
        std::string subject;
        long start;      // -1: no match
        size_t length;
    } cases[] = {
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
    for (const Case& c : cases) {
        RegexMachine* m = compiled(c.pattern);
        const char* subject = c.subject.c_str();
        EXPECT_EQ(REtest(subject, m) != 0, c.start >= 0) << c.pattern;
        size_t length = 99;
        const char* p = REmatch(subject, m, &length);
        EXPECT_EQ(p ? p - subject : -1, c.start) << c.pattern;
        EXPECT_EQ(length, c.length) << c.pattern;
    }
    // The stack is shared and keeps its size, so one look after the loop covers the runs of all
    // the rows.
    EXPECT_LE(match_stack_capacity(), match_stack_ceiling);
}

// The run choice covers only bodies of one state: a longer body still pushes one choice per
// repetition and meets the ceiling.
TEST(RegexMatchDeathTest, LongerClosureBodiesStillMeetTheCeiling) {
    // Just 10000 bytes, far less than the runs above, but the two-character body needs a saved
    // choice for each of its 5000 repetitions.
    std::string subject;
    for (int i = 0; i < 5000; ++i) subject += "ab";
    RegexMachine* m = compiled("(ab)+");
    EXPECT_EXIT(REmatch(subject.c_str(), m, nullptr), testing::ExitedWithCode(100),
                "^out of memory for RE run time stack\n$");
}

// ---- reference matcher ------------------------------------------------------------------------
// A tree of the expression and, for each node and start, the set of possible ends: slow and plain.

struct Node {
    // A class keeps its members in chars, and negated turns their meaning round. The closures use
    // only left; cat and alt use both children.
    enum Kind { literal, any, klass, start, end, cat, alt, star, plus, query, empty } kind;
    std::string chars;   // literal: one char; klass: members
    bool negated = false;
    std::unique_ptr<Node> left, right;
};
using NodePtr = std::unique_ptr<Node>;

// The children start out null; the caller attaches them before the tree is matched.
NodePtr make(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
}

// Returns each offset at which a match of n starting at i can end; an empty set means n cannot
// match there. Keeping all ends instead of the first one makes backtracking unnecessary. For a* on
// "aab" from 0 the set is {0, 1, 2}.
std::set<size_t> ends(const Node* n, const std::string& s, size_t i) {
    std::set<size_t> out;
    switch (n->kind) {
    case Node::literal:
        if (i < s.size() && s[i] == n->chars[0]) out.insert(i + 1);
        break;
    case Node::any:
        if (i < s.size()) out.insert(i + 1);
        break;
    case Node::klass:
        // Comparing with negated flips the answer for "[^...]". The length test comes first, so a
        // negated class does not match at the end of the text.
        if (i < s.size() && (n->chars.find(s[i]) != std::string::npos) != n->negated) out.insert(i + 1);
        break;
    case Node::start:
        // Here i counts from the start of the whole text, so "^" fails in a search that begins
        // further in.
        if (i == 0) out.insert(i);
        break;
    case Node::end:
        if (i == s.size()) out.insert(i);
        break;
    case Node::empty:
        out.insert(i);
        break;
    case Node::cat:
        // Each end of the left side is a start for the right side, and the set merges ends reached
        // in more than one way.
        for (size_t j : ends(n->left.get(), s, i))
            for (size_t k : ends(n->right.get(), s, j)) out.insert(k);
        break;
    case Node::alt:
        out = ends(n->left.get(), s, i);
        for (size_t k : ends(n->right.get(), s, i)) out.insert(k);
        break;
    case Node::query:
        out = ends(n->left.get(), s, i);
        out.insert(i);
        break;
    case Node::star:
    case Node::plus: {
        // frontier holds offsets reached but not yet extended, and seen those already extended.
        // Extending each offset once makes the loop end even for a body that matches nothing, as
        // in (a*)*.
        std::set<size_t> frontier{i}, seen;
        // A star may repeat zero times. A plus gets i only when its body can itself match empty,
        // through the insert in the loop.
        if (n->kind == Node::star) out.insert(i);
        while (!frontier.empty()) {
            size_t j = *frontier.begin();
            frontier.erase(frontier.begin());
            if (!seen.insert(j).second) continue;
            for (size_t k : ends(n->left.get(), s, j)) {
                out.insert(k);
                frontier.insert(k);
            }
        }
        break;
    }
    }
    return out;
}

// Random expressions over a small alphabet, printed in the engine's syntax.  Closures are not
// put directly on "$" (the lexer folds "$" into the operand before it).
struct Generator {
    // The standard fixes the sequence of mt19937, so a seed gives the same patterns and subjects
    // again, which makes a failure repeatable.
    std::mt19937 rng;
    // Gives 0 to n - 1, so n must be positive.
    int pick(int n) { return static_cast<int>(rng() % n); }

    // Appends the engine's spelling to text and returns the matching tree, so the two stay in
    // step. At depth 0 the draw is limited to 0 to 6, which leaves out the group and ends the
    // recursion.
    NodePtr atom(std::string& text, int depth) {
        switch (pick(depth > 0 ? 9 : 7)) {
        case 0: case 1: {
            auto n = make(Node::literal);
            n->chars = std::string(1, "abc"[pick(3)]);
            text += n->chars;
            return n;
        }
        case 2:
            text += ".";
            return make(Node::any);
        case 3: {
            auto n = make(Node::klass);
            // One class in three is negated, and the same flag drives both the tree and the
            // printed "[^".
            n->negated = pick(3) == 0;
            n->chars = pick(2) ? "ab" : "bc";
            text += std::string(n->negated ? "[^" : "[") + n->chars + "]";
            return n;
        }
        // The tree holds a plain dot while the text needs the backslash. Subjects contain dots
        // too, so confusing this with "any" would show.
        case 4: {
            auto n = make(Node::literal);
            n->chars = ".";
            text += "\\.";
            return n;
        }
        case 5:
            text += "^";
            return make(Node::start);
        case 6:
            text += "$";
            return make(Node::end);
        default: {
            text += "(";
            NodePtr n = alternation(text, depth - 1);
            text += ")";
            return n;
        }
        }
    }

    NodePtr closure(std::string& text, int depth) {
        size_t mark = text.size();
        NodePtr n = atom(text, depth);
        // An anchor never gets a closure, but a group that contains one may.
        bool anchor = n->kind == Node::end || n->kind == Node::start;
        // Closures over one character or class inside longer patterns take the run shortcut of
        // the walks, so they come up often.
        bool one_char = n->kind == Node::literal || n->kind == Node::any || n->kind == Node::klass;
        // Single characters get a closure half of the time and groups a third of the time.
        if (!anchor && pick(one_char ? 2 : 3) == 0) {
            static const Node::Kind kinds[] = {Node::star, Node::plus, Node::query};
            // The same index picks the node kind and the printed sign, so kinds and "*+?" must
            // keep the same order.
            int k = pick(3);
            text += "*+?"[k];
            auto c = make(kinds[k]);
            c->left = std::move(n);
            n = std::move(c);
        }
        (void)mark;
        return n;
    }

    // Joins one to three operands into a tree that leans left: a, b and c give cat(cat(a, b), c).
    NodePtr concatenation(std::string& text, int depth) {
        NodePtr n = closure(text, depth);
        int more = pick(3);
        for (int i = 0; i < more; ++i) {
            // "$" directly before an operand would fold into that operand's state; both mean the
            // same here, so it is allowed.
            auto c = make(Node::cat);
            c->left = std::move(n);
            c->right = closure(text, depth);
            n = std::move(c);
        }
        return n;
    }

    // The entry point, and also the inside of a group, as "|" binds loosest. Each further branch
    // comes with a chance of one in four, so the loop ends soon in practice.
    NodePtr alternation(std::string& text, int depth) {
        NodePtr n = concatenation(text, depth);
        while (pick(4) == 0) {
            text += "|";
            auto a = make(Node::alt);
            a->left = std::move(n);
            a->right = concatenation(text, depth);
            n = std::move(a);
        }
        return n;
    }
};

// ZELK_FUZZ_SEED and ZELK_FUZZ_ROUNDS widen a run by hand; the suite uses the fixed defaults.
unsigned long fuzz_setting(const char* name, unsigned long fallback) {
    // An unset or empty variable gives the default; a text that does not start with a number gives
    // 0, as strtoul does.
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// Leftmost-longest by the reference, for the rest of subject from offset ("^" only at 0).
void reference_match(const Node* tree, const std::string& subject, size_t offset, long* start,
                     size_t* length) {
    *start = -1;
    *length = 0;
    // The end of the subject is a start as well, or an empty match there, as for "$", would be
    // missed. The first start with any end is the leftmost, and the last element of the ordered
    // set is the longest end.
    for (size_t i = offset; i <= subject.size(); ++i) {
        std::set<size_t> e = ends(tree, subject, i);
        if (!e.empty()) {
            *start = static_cast<long>(i);
            *length = *e.rbegin() - i;
            return;
        }
    }
}

// Each pattern is compiled once and tried on six subjects, first from the start and then from an
// offset. REtest, REmatch and REmatch_at must all give the reference's answer.
TEST(RegexMatch, AgreesWithReferenceMatcher) {
    Generator g{std::mt19937(static_cast<unsigned>(fuzz_setting("ZELK_FUZZ_SEED", 12345)))};
    const unsigned long rounds = fuzz_setting("ZELK_FUZZ_ROUNDS", 4000);
    int compared = 0;
    for (unsigned long round = 0; round < rounds; ++round) {
        std::string pattern;
        NodePtr tree = g.alternation(pattern, 2);
        // A closure right after an operand that ends in "$" is folded differently; skip those.
        if (pattern.find("$*") != std::string::npos || pattern.find("$+") != std::string::npos ||
            pattern.find("$?") != std::string::npos)
            continue;
        RegexMachine* m = REcompile(pattern.c_str());
        // The generator writes only valid patterns, so a refusal is itself a failure and stops the
        // test before m is used.
        ASSERT_NE(m, nullptr) << pattern;
        for (int k = 0; k < 6; ++k) {
            std::string subject;
            if (g.pick(3) == 0) {
                // Runs of one character, for the closures to take and give back; no longer than
                // the other subjects, as nested closures backtrack exponentially in the length.
                for (int runs = 1 + g.pick(2); runs > 0; --runs)
                    subject += std::string(1 + g.pick(3), "abc."[g.pick(4)]);
            } else {
                // Zero to six characters; the empty subject is wanted too.
                int len = g.pick(7);
                for (int i = 0; i < len; ++i) subject += "abc."[g.pick(4)];
            }
            long want_start;
            size_t want_length;
            reference_match(tree.get(), subject, 0, &want_start, &want_length);
            EXPECT_EQ(REtest(subject.c_str(), m) != 0, want_start >= 0) << pattern << " ~ " << subject;
            size_t length = 99;
            const char* p = REmatch(subject.c_str(), m, &length);
            EXPECT_EQ(p ? p - subject.c_str() : -1, want_start) << pattern << " on " << subject;
            EXPECT_EQ(length, want_length) << pattern << " on " << subject;
            // At least 1 when there is text, so "^" cannot hold in this second search, and at most
            // the full size, where only an empty match is left.
            size_t offset = subject.empty() ? 0 : 1 + g.pick(static_cast<int>(subject.size()));
            reference_match(tree.get(), subject, offset, &want_start, &want_length);
            length = 99;
            p = REmatch_at(subject.c_str(), subject.c_str() + offset, m, &length);
            EXPECT_EQ(p ? p - subject.c_str() : -1, want_start)
                << pattern << " on " << subject << " from " << offset;
            EXPECT_EQ(length, want_length) << pattern << " on " << subject << " from " << offset;
            ++compared;
        }
        // Stops after the first pattern that fails, which otherwise would be buried under reports
        // of the same fault.
        if (HasFailure()) break;
    }
    // Guards against a run that skips nearly all its patterns. With six subjects each, at least
    // 167 patterns must be compared, so a ZELK_FUZZ_ROUNDS below that fails here.
    EXPECT_GT(compared, 1000);
}

// Arbitrary bytes compile or fail with a code, and matching never reads outside the subject
// (the sanitizer build checks the reads; the subject is an exact-size heap copy).
TEST(RegexMatch, AnyPatternBytesCompileOrFail) {
    std::mt19937 rng(static_cast<unsigned>(fuzz_setting("ZELK_FUZZ_SEED", 777)));
    // Mostly characters with a meaning in patterns, so that unfinished groups, classes and escapes
    // come up often.
    const char alphabet[] = "ab()|*+?.^$[]\\-x0n{}";
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        int len = static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i) {
            unsigned r = rng() % 24;
            // Twenty of the 24 draws take a character from the alphabet and the rest any byte from
            // 1 to 255. Zero is left out because it would end the pattern early.
            pattern += r < sizeof alphabet - 1 ? alphabet[r] : static_cast<char>(rng() % 255 + 1);
        }
        // Cleared before each compile, so a code left by an earlier failure cannot pass for one
        // from this pattern.
        regex_error_code = RegexError::none;
        RegexMachine* m = REcompile(pattern.c_str());
        if (!m) {
            EXPECT_NE(regex_error_code, RegexError::none) << pattern;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            size_t n = rng() % 6;
            // A separate block of exactly n + 1 bytes for each subject lets the sanitizer see a
            // read one byte past the NUL.
            std::unique_ptr<char[]> subject(new char[n + 1]);
            for (size_t i = 0; i < n; ++i) subject[i] = "ab x()\n"[rng() % 7];
            subject[n] = '\0';
            size_t length;
            // The answer does not matter here; the call is made for the reads it does.
            REtest(subject.get(), m);
            const char* p = REmatch(subject.get(), m, &length);
            if (p) {
                EXPECT_GE(p, subject.get());
                // Equality is allowed because a match may reach the end, and an empty match may
                // lie right at it.
                EXPECT_LE(p + length, subject.get() + n);
            }
        }
    }
}

}  // namespace
