// The splitters: blanks, regular expressions, the empty separator, and a sink that stops and resumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "regex/re_compile.h"
#include "data/split.h"
#include "values/chars.h"

namespace {

// Collects the pieces handed to the sink, stopping after `limit` of them when asked to.
struct Collect {
    std::vector<std::string>* out;
    size_t limit = SIZE_MAX;
    bool operator()(const char* p, size_t n) {
        out->emplace_back(p, n);
        return out->size() < limit;
    }
};

// The blank class as it stands during execution: space, tab and newline.
class Split : public testing::Test {
protected:
    void SetUp() override {
        saved_ = char_kind;
        for (unsigned char c : {' ', '\t', '\n'}) char_kind[c] = CharKind::blank;
        for (unsigned char c : {'\v', '\f', '\r'}) char_kind[c] = CharKind::other;
    }
    void TearDown() override { char_kind = saved_; }
    std::array<CharKind, 256> saved_;
};

std::vector<std::string> blanks(const std::string& text) {
    std::vector<std::string> got;
    EXPECT_EQ(split_on_blanks(text.c_str(), text.c_str() + text.size(), Collect{&got}), nullptr);
    return got;
}

std::vector<std::string> by_regex(const std::string& text, const char* pattern) {
    RegexMachine* m = REcompile(pattern);
    EXPECT_NE(m, nullptr);
    std::vector<std::string> got;
    const char* t = text.c_str();
    EXPECT_EQ(split_on_regex(t, t, t + text.size(), m, Collect{&got}), nullptr);
    return got;
}

using Pieces = std::vector<std::string>;

TEST_F(Split, OnBlanks) {
    EXPECT_EQ(blanks("  a  b  "), (Pieces{"a", "b"}));
    EXPECT_EQ(blanks("   "), Pieces{});
    EXPECT_EQ(blanks(""), Pieces{});
    EXPECT_EQ(blanks("a\tb\nc"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(blanks("a\fb c"), (Pieces{"a\fb", "c"}));
    EXPECT_EQ(blanks(std::string("a\0b c", 5)), (Pieces{std::string("a\0b", 3), "c"}));
}

TEST_F(Split, OnRegex) {
    EXPECT_EQ(by_regex("a,b,", ","), (Pieces{"a", "b", ""}));
    EXPECT_EQ(by_regex(",a", ","), (Pieces{"", "a"}));
    EXPECT_EQ(by_regex(",", ","), (Pieces{"", ""}));
    EXPECT_EQ(by_regex("abc", "x*"), (Pieces{"abc"}));
    EXPECT_EQ(by_regex("axxb", "x*"), (Pieces{"a", "b"}));
    EXPECT_EQ(by_regex("", ","), (Pieces{""}));
    EXPECT_EQ(by_regex("a1b22c", "[0-9]+"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(by_regex("a:b", "\\:"), (Pieces{"a", "b"}));
    // "^" holds only at the start of the text, not after each separator.
    EXPECT_EQ(by_regex("xxy", "^x"), (Pieces{"", "xy"}));
    EXPECT_EQ(by_regex("a,b", "^|,"), (Pieces{"a", "b"}));
    EXPECT_EQ(by_regex("x,x", "^x|,"), (Pieces{"", "", "x"}));
}

TEST_F(Split, NextNonemptyMatchSkipsEmptyOnes) {
    RegexMachine* m = REcompile("x*");
    const char* text = "abxxc";
    size_t length = 0;
    EXPECT_EQ(next_nonempty_match(text, text + std::strlen(text), m, &length), text + 2);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(next_nonempty_match(text + 4, text + std::strlen(text), m, &length), nullptr);
}

// A sink that stops the split gets the same pieces when the split is resumed where it stopped;
// "^" still holds only at the start of the whole text.
TEST_F(Split, StoppedSplitsResumeWhereTheyStopped) {
    std::string words;
    for (int i = 1; i <= 300; ++i) words += " w" + std::to_string(i);
    words += "  ";
    const char* t = words.c_str();
    const char* end = t + words.size();
    for (size_t step : {1u, 2u, 255u, 299u, 300u}) {
        Pieces got;
        const char* from = t;
        while (from) {
            size_t before = got.size();
            from = split_on_blanks(from, end, Collect{&got, before + step});
            ASSERT_LE(got.size(), before + step);
        }
        ASSERT_EQ(got.size(), 300u) << step;
        EXPECT_EQ(got[254], "w255");
        EXPECT_EQ(got[299], "w300");
    }
    const std::string text = "x,x,,x,";
    RegexMachine* m = REcompile("^x|,");
    for (size_t step : {1u, 2u, 3u}) {
        Pieces got;
        const char* from = text.c_str();
        while (from) from = split_on_regex(text.c_str(), from, text.c_str() + text.size(), m, Collect{&got, got.size() + step});
        EXPECT_EQ(got, (Pieces{"", "", "x", "", "x", ""})) << step;
    }
}

// Random texts against plain references, for each kind of separator; several expressions take
// the one-set shortcut of the matchers and others the state walk, and all must agree.
TEST_F(Split, RandomTextsByEverySeparatorKind) {
    const char* seed_text = std::getenv("ZELK_FUZZ_SEED");
    std::mt19937 rng(seed_text && *seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                                             : 9191u);
    struct Separator {
        const char* pattern;   // null: blanks
        const char* members;
        bool runs;             // a run of members is one separator
    } separators[] = {
        {nullptr, " \t\n", true}, {",", ",", false}, {"[,;]", ",;", false}, {"(,|;)", ",;", false},
        {"[,;]+", ",;", true}, {",+", ",", true}, {",*", ",", true}, {"(,|;)+", ",;", true},
        {"[^a-z]+", " \t\n,;", true}, {"(;|,)*", ",;", true},
    };
    Cell null_separator{};
    null_separator.type = CELL_SPLIT_NULL;
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        size_t len = rng() % (round % 20 == 0 ? 900 : 16);
        for (size_t i = 0; i < len; ++i) text += "ab ,;\t\n"[rng() % 7];
        for (const Separator& sep : separators) {
            Pieces want;
            std::string piece;
            bool in_piece = false;
            for (size_t i = 0; i <= text.size(); ++i) {
                bool member = i < text.size() && std::strchr(sep.members, text[i]);
                if (i < text.size() && !member) {
                    piece += text[i];
                    in_piece = true;
                    continue;
                }
                if (!sep.pattern) {   // blanks: no empty pieces
                    if (in_piece) want.push_back(piece);
                } else if (i == text.size()) {
                    want.push_back(piece);
                } else if (!(sep.runs && i > 0 && std::strchr(sep.members, text[i - 1]))) {
                    want.push_back(piece);
                } else {
                    continue;   // inside a run of separators
                }
                piece.clear();
                in_piece = false;
            }
            Pieces got = sep.pattern ? by_regex(text, sep.pattern) : blanks(text);
            EXPECT_EQ(got, want) << (sep.pattern ? sep.pattern : "blanks") << " on [" << text << "]";
        }
        Pieces bytes, want_bytes;
        split_by_separator(text.c_str(), text.size(), &null_separator, Collect{&bytes});
        for (char c : text) want_bytes.emplace_back(1, c);
        EXPECT_EQ(bytes, want_bytes);
        if (HasFailure()) break;
    }
}

// Every byte, with each blank set the class takes, at every alignment and length; the splitter
// reads several bytes at a time, so pieces ending at each offset of a word and texts that stop
// short of their terminator matter.
TEST_F(Split, OnBlanksAgreesWithTheClassForAnyBytes) {
    const char* const blank_sets[] = {" \t\n", " \t", " \t\v\f\r", " \t\n\v\f\r"};
    std::mt19937 rng(4242u);
    std::string store;
    for (const char* set : blank_sets) {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) char_kind[c] = CharKind::other;
        for (const char* b = set; *b; ++b) char_kind[static_cast<unsigned char>(*b)] = CharKind::blank;
        for (int c = '!'; c < 256; ++c) ASSERT_NE(char_kind[c], CharKind::blank) << c;
        for (int round = 0; round < 20000; ++round) {
            size_t len = rng() % (round % 10 == 0 ? 200 : 40);
            std::string text;
            for (size_t i = 0; i < len; ++i) {
                unsigned pick = rng() % 8;
                if (pick < 3) text += static_cast<char>(rng() % 0x22);          // controls and space
                else if (pick < 4) text += static_cast<char>(0x80 + rng() % 128);
                else if (pick < 5) text += set[rng() % std::strlen(set)];
                else text += static_cast<char>(0x21 + rng() % 0x5f);
            }
            Pieces want;
            std::string piece;
            for (unsigned char c : text) {
                if (char_kind[c] == CharKind::blank) {
                    if (!piece.empty()) want.push_back(piece);
                    piece.clear();
                } else {
                    piece += static_cast<char>(c);
                }
            }
            if (!piece.empty()) want.push_back(piece);
            // At an odd address, followed by bytes that are not blanks and must not be read as
            // part of the text.
            size_t offset = rng() % 8;
            store.assign(offset, 'q');
            store += text;
            store.append(16, 'z');
            Pieces got;
            split_on_blanks(store.data() + offset, store.data() + offset + len, Collect{&got});
            ASSERT_EQ(got, want) << "set " << round << " text of " << len << " bytes";
        }
    }
}

TEST_F(Split, BySeparatorCell) {
    auto split = [](const char* text, const Cell& separator) {
        Pieces got;
        split_by_separator(text, std::strlen(text), &separator, Collect{&got});
        return got;
    };
    Cell null_separator{};
    null_separator.type = CELL_SPLIT_NULL;
    EXPECT_EQ(split("a b", null_separator), (Pieces{"a", " ", "b"}));
    Cell space{};
    space.type = CELL_SPLIT_SPACE;
    EXPECT_EQ(split(" a b", space), (Pieces{"a", "b"}));
    Cell regex{};
    regex.type = CELL_REGEX;
    regex.ref = REcompile(";");
    EXPECT_EQ(split("a;b;c", regex), (Pieces{"a", "b", "c"}));
}

}  // namespace
