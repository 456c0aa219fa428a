// The pattern cache, the casts into regular expressions, separators and replacements, and the
// replacement pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "values/diagnostics.h"
#include "data/re_cache.h"
#include "regex/re_compile.h"
#include "regex/re_match.h"

namespace {

// The length is passed explicitly, so the text is not measured by a terminator. The Cell takes
// over the reference of the new string.
Cell string_cell(const std::string& text) {
    Cell c{};
    set_string(&c, make_string_n(text.data(), text.size()));
    return c;
}

// The lookup goes by content: a and b are two String objects with equal text and must get one
// machine.
TEST(RegexCache, SameTextGivesSameMachine) {
    String* a = make_string("ca+che");
    String* b = make_string("ca+che");
    RegexMachine* m = compile_regex_cached(a);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(compile_regex_cached(b), m);
    EXPECT_EQ(compile_regex_cached(a), m);
    EXPECT_STREQ(regex_text_of(m), "ca+che");
    release_string(a);   // the cache keeps its own reference
    release_string(b);
    EXPECT_STREQ(regex_text_of(m), "ca+che");
    // A machine made directly by REcompile was not entered in the cache, so no text is found for
    // it.
    EXPECT_EQ(regex_text_of(REcompile("uncached")), nullptr);
}

// With run_phase 0 a bad pattern yields null and a message, and the caller goes on. The second
// call must report again, not return a silently remembered failure.
TEST(RegexCache, CompileErrorWhileParsingIsReportedEachTime) {
    run_phase = 0;
    // compile_errors is global; the old count is put back at the end so that this deliberate error
    // does not show up in other tests.
    uint16_t before = compile_errors;
    String* s = make_string("a(");
    testing::internal::CaptureStderr();
    EXPECT_EQ(compile_regex_cached(s), nullptr);
    EXPECT_EQ(compile_regex_cached(s), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string message = "regular expression compile failed (missing ')')\na(\n";
    size_t first = err.find(message);
    ASSERT_NE(first, std::string::npos) << err;
    // Searching from one past the first hit finds the second report.
    EXPECT_NE(err.find(message, first + 1), std::string::npos) << err;
    compile_errors = before;
    release_string(s);
}

// With run_phase 1 the same kind of failure ends the program with status 1. EXPECT_EXIT runs the
// block in a child process, so the changed run_phase does not reach the other tests.
TEST(RegexCacheDeathTest, CompileErrorWhileRunningEndsTheProgram) {
    EXPECT_EXIT(
        {
            run_phase = 1;
            compile_regex_cached(make_string("[]"));
        },
        testing::ExitedWithCode(1),
        "run time error: regular expression compile failed \\(bad class -- \\[\\], \\[\\^\\] or \\[\\)\n\\[\\]");
}

// Patterns of the program stay; patterns made while running are dropped least recently used
// first once there are enough of them, except one a separator holds and one in steady use.
TEST(RegexCache, PatternsMadeWhileRunningAreBounded) {
    // The string is released at once, so afterwards the caller holds no reference and the cache
    // alone decides whether the machine survives.
    auto compile = [](const std::string& text) {
        String* s = make_string_n(text.data(), text.size());
        RegexMachine* m = compile_regex_cached(s);
        release_string(s);
        return m;
    };
    // The phase at compile time decides the lifetime: this pattern is kept for good, those
    // compiled after the switch to 1 can be dropped.
    run_phase = 0;
    RegexMachine* constant = compile("program-constant[0-9]");
    run_phase = 1;
    RegexMachine* held = compile("held[,;]");
    hold_regex(held);
    RegexMachine* first = compile("dynamic-0+");
    RegexMachine* busy = compile("busy.x");
    for (int i = 1; i < 5000; ++i) {
        compile("dynamic-" + std::to_string(i) + "+");
        // Asking for the pattern again every 100 steps renews its use, so it does not become the
        // oldest entry although 4999 others pass through.
        if (i % 100 == 0) {
            EXPECT_EQ(compile("busy.x"), busy);
        }
    }
    // The pointer serves merely as a key for the lookup here; the machine behind it must not be
    // run any more.
    EXPECT_EQ(regex_text_of(first), nullptr);   // dropped, and freed
    EXPECT_STREQ(regex_text_of(constant), "program-constant[0-9]");
    EXPECT_STREQ(regex_text_of(held), "held[,;]");
    EXPECT_STREQ(regex_text_of(busy), "busy.x");
    // Running the survivors shows that the machines themselves are intact, not just their entries.
    EXPECT_TRUE(REtest("a held;b", held));
    EXPECT_TRUE(REtest("program-constant7", constant));
    // Once let go, the pattern ages like the others, and 2000 newer ones push it out.
    let_go_regex(held);
    for (int i = 0; i < 2000; ++i) compile("again-" + std::to_string(i));
    EXPECT_EQ(regex_text_of(held), nullptr);
    EXPECT_STREQ(regex_text_of(constant), "program-constant[0-9]");
    // run_phase is shared by the tests in this process and must go back to 0.
    run_phase = 0;
}

// A long pattern is shown by its first 200 bytes and its length.
TEST(RegexCache, CompileErrorShowsTheHeadOfALongPattern) {
    run_phase = 0;
    uint16_t before = compile_errors;
    // The pattern has 301 bytes, so the 200 shown are the "(" and 199 letters, followed by the
    // full length.
    std::string text = "(" + std::string(300, 'a');
    String* s = make_string_n(text.data(), text.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(compile_regex_cached(s), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("regular expression compile failed (missing ')')\n(" + std::string(199, 'a') +
                       "... (301 bytes)\n"),
              std::string::npos)
        << err;
    compile_errors = before;
    release_string(s);
}

// One blank and the empty text have cell types of their own. Any other single character is taken
// literally, with a backslash put before it if it is an operator; longer texts are compiled as
// written, so two blanks are an ordinary pattern.
TEST(RegexCache, SplitSeparatorCasts) {
    struct Case {
        const char* text;
        int type;
        // Null for the two types that carry no machine, which skips the check of the compiled
        // text.
        const char* pattern;   // CELL_REGEX: the text that was compiled
    } cases[] = {
        {" ", CELL_SPLIT_SPACE, nullptr},
        {"", CELL_SPLIT_NULL, nullptr},
        {".", CELL_REGEX, "\\."},
        {"|", CELL_REGEX, "\\|"},
        {"(", CELL_REGEX, "\\("},
        {"[", CELL_REGEX, "\\["},
        {"\t", CELL_REGEX, "\t"},
        {":", CELL_REGEX, ":"},
        {"  ", CELL_REGEX, "  "},
        {"[,;]", CELL_REGEX, "[,;]"},
    };
    for (const Case& c : cases) {
        Cell cell = string_cell(c.text);
        cast_to_split_separator(&cell);
        EXPECT_EQ(cell.type, c.type) << c.text;
        if (c.pattern) {
            EXPECT_STREQ(regex_text_of(static_cast<RegexMachine*>(cell.ref)), c.pattern) << c.text;
        }
    }
    // A literal dot or bar separates only at that character.
    Cell dot = string_cell(".");
    cast_to_split_separator(&dot);
    size_t length;
    const char* subject = "ab.c";
    // An unescaped dot would match at the "a"; a match at offset 2 shows that it stands for
    // itself.
    EXPECT_EQ(REmatch(subject, static_cast<RegexMachine*>(dot.ref), &length), subject + 2);
}

TEST(RegexCache, CastToRegexReleasesTheText) {
    String* s = make_string("x+y");
    // The extra reference keeps s readable after the cast. The count goes from 1 to 2 here, the
    // Cell takes over one, the cast drops that one, and the cache adds its own, which gives 2.
    // This needs a text that no earlier test has compiled, or the cache would hold a different
    // String.
    retain_string(s);
    Cell c{};
    set_string(&c, s);
    cast_to_regex(&c);
    EXPECT_EQ(c.type, CELL_REGEX);
    EXPECT_STREQ(regex_text_of(static_cast<RegexMachine*>(c.ref)), "x+y");
    EXPECT_EQ(s->refs, 2u);   // ours and the cache's
    release_string(s);
}

// Pieces of a replacement: nullptr for a slot of the matched text.
std::vector<const char*> pieces(const Cell* c) {
    std::vector<const char*> out;
    // A replacement without slots keeps its single text in the Cell; otherwise ref points to an
    // array of piece_count strings. The returned pointers are borrowed from the Cell.
    if (c->type == CELL_REPLACEMENT) {
        out.push_back(text_of(c));
    } else {
        String** p = static_cast<String**>(c->ref);
        for (int i = 0; i < c->piece_count; ++i) out.push_back(p[i] ? p[i]->text : nullptr);
    }
    return out;
}

// A bare "&" is a slot and "\&" a literal "&", while other backslashes stay. Literal characters
// next to each other share a piece: "<\&&>" becomes "<&", a slot and ">". An empty text still has
// one, empty, piece.
TEST(Replacement, Pieces) {
    struct Case {
        const char* text;
        int type;
        std::vector<const char*> pieces;
    } cases[] = {
        {"abc", CELL_REPLACEMENT, {"abc"}},
        {"", CELL_REPLACEMENT, {""}},
        {"&", CELL_REPLACEMENT_VECTOR, {nullptr}},
        {"x&y&", CELL_REPLACEMENT_VECTOR, {"x", nullptr, "y", nullptr}},
        {"&&", CELL_REPLACEMENT_VECTOR, {nullptr, nullptr}},
        {"\\&", CELL_REPLACEMENT, {"&"}},
        {"\\\\&", CELL_REPLACEMENT, {"\\&"}},
        {"a\\b", CELL_REPLACEMENT, {"a\\b"}},
        {"<\\&&>", CELL_REPLACEMENT_VECTOR, {"<&", nullptr, ">"}},
        {"x\\", CELL_REPLACEMENT, {"x\\"}},
    };
    for (const Case& c : cases) {
        String* s = make_string(c.text);
        const Cell* r = compile_replacement_cached(s);
        EXPECT_EQ(r->type, c.type) << c.text;
        std::vector<const char*> got = pieces(r);
        // The loop indexes both lists by one count, so a difference in size must end the test
        // here.
        ASSERT_EQ(got.size(), c.pieces.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            if (c.pieces[i]) {
                EXPECT_STREQ(got[i], c.pieces[i]) << c.text << " piece " << i;
            } else {
                EXPECT_EQ(got[i], nullptr) << c.text << " piece " << i;
            }
        }
        release_string(s);
    }
}

// The replacement text for one match, as sub and gsub build it.
std::string expanded(const Cell* r, std::string_view matched) {
    std::string out;
    // The text arrives in chunks with explicit lengths, literal pieces and matched text in order,
    // and is joined here.
    emit_replacement(r, matched.data(), matched.size(), [&](const char* t, size_t n) { out.append(t, n); });
    return out;
}

TEST(Replacement, CopyExpandAndReverseLookup) {
    String* text = make_string("x&y&");
    const Cell* cached = compile_replacement_cached(text);
    EXPECT_EQ(compile_replacement_cached(text), cached);

    Cell copy{};
    cellcpy(&copy, cached);   // shares the vector: nothing ever rewrites it
    ASSERT_EQ(copy.type, CELL_REPLACEMENT_VECTOR);
    EXPECT_EQ(copy.ref, cached->ref);
    // The copy shares the vector of the cached Cell, and the original spelling can still be
    // recovered from it.
    EXPECT_STREQ(replacement_text_of(&copy), "x&y&");
    String* x = pieces_of(cached)[0];
    // Read after the copy was made; an equal count after release_value shows that releasing a copy
    // leaves the pieces alone.
    uint32_t refs = x->refs;
    EXPECT_EQ(expanded(&copy, "M"), "xMyM");
    // An empty match leaves nothing in the slots but keeps the literal pieces.
    EXPECT_EQ(expanded(&copy, ""), "xy");
    EXPECT_EQ(expanded(cached, "NN"), "xNNyNN");
    release_value(&copy);
    EXPECT_EQ(x->refs, refs);

    Cell c = string_cell("plain");
    cast_to_replacement(&c);
    EXPECT_EQ(c.type, CELL_REPLACEMENT);
    EXPECT_STREQ(text_of(&c), "plain");
    EXPECT_STREQ(replacement_text_of(&c), "plain");
    EXPECT_EQ(expanded(&c, "M"), "plain");
    release_string(text);
}

// Runs of "&" and backslashes, expanded with a matched text, against a direct reading of the rules.
TEST(Replacement, RandomTextsExpandAsWritten) {
    // ZELK_FUZZ_SEED selects another random sequence; unset or empty, the fixed seed makes each
    // run repeat the same texts.
    const char* seed_text = std::getenv("ZELK_FUZZ_SEED");
    std::mt19937 rng(seed_text && *seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                                             : 4242u);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Every tenth round may have up to 399 characters, the others up to 23.
        size_t len = rng() % (round % 10 == 0 ? 400 : 24);
        // The literal has six characters, two "&", two backslashes, a and b, so a third of the
        // picks are "&" and a third backslashes.
        for (size_t i = 0; i < len; ++i) text += "&&\\\\ab"[rng() % 6];
        std::string want;
        int pieces = 0;
        // True while literal text has been read that is not yet counted as a piece. For "a&b" the
        // "&" adds 2, for "a" and the slot, and the "b" is added after the loop, which makes 3.
        bool pending = false;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '&') {
                want += '&';
                pending = true;
                i += 2;
            } else if (text[i] == '&') {
                want += "<M>";
                pieces += pending ? 2 : 1;
                pending = false;
                ++i;
            } else {
                want += text[i++];
                pending = true;
            }
        }
        // Counts a literal tail, and gives the empty text its one piece.
        if (pending || pieces == 0) ++pieces;
        if (pieces > replacement_piece_limit) continue;   // the limit has its own test

        String* s = make_string_n(text.data(), text.size());
        const Cell* r = compile_replacement_cached(s);
        if (r->type == CELL_REPLACEMENT_VECTOR)
            EXPECT_EQ(r->piece_count, pieces) << text;
        else
            EXPECT_EQ(pieces, 1) << text;
        // The characters of "<M>" do not occur in the random texts, so a filled slot cannot be
        // mistaken for literal text.
        EXPECT_EQ(expanded(r, "<M>"), want) << text;
        release_string(s);
    }
}

TEST(Replacement, PieceLimit) {
    // Each "&" is a slot and thus a piece of its own, so 255 of them just fit and 256 end the
    // program with status 1.
    String* most = make_string(std::string(255, '&').c_str());
    const Cell* r = compile_replacement_cached(most);
    EXPECT_EQ(r->type, CELL_REPLACEMENT_VECTOR);
    EXPECT_EQ(r->piece_count, 255);
    EXPECT_EXIT(compile_replacement_cached(make_string(std::string(256, '&').c_str())),
                testing::ExitedWithCode(1), "program limit exceeded: replacement pieces size=255");
}

}  // namespace

// IGNORECASE's twin of a pattern: each ASCII letter stands for both cases, in and out of brackets;
// escapes, operators and class names stay.
TEST(RegexCache, CaseFoldedPattern) {
    // Outside brackets a letter becomes a bracket pair, so a following "{2}" or "*" still applies
    // to the whole. Inside, the other case is added: "a-c" gains "A-C", but "A-z" already covers
    // both cases and stays. A "]" right after the "[" is a member, not the end. An unclosed "[ab"
    // comes back unchanged.
    struct Case {
        const char* pattern;
        const char* folded;
    } cases[] = {
        {"abc", "[aA][bB][cC]"},   {"a{2}b*", "[aA]{2}[bB]*"},      {"[a-c]x", "[a-cA-C][xX]"},
        {"[^Q]", "[^Qq]"},         {"[]a]", "[]aA]"},               {"[[:alpha:]x]", "[[:alpha:]xX]"},
        {"\\w\\.\\n1", "\\w\\.\\n1"}, {"[A-z]", "[A-z]"},             {"[\\]a]", "[\\]aA]"},
        {"[ab", "[ab"},            {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(case_folded_pattern(c.pattern, std::strlen(c.pattern)), c.folded) << c.pattern;
}
