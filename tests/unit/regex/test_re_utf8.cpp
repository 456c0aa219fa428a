// The character mode of the regex engine: "." and brackets match UTF-8 characters as byte
// sequences.  A table of cases, then a randomized comparison: a pattern over six characters of
// one to four bytes (and a byte that is no UTF-8) must match as the reference matcher matches the
// same pattern with each character written as one byte.
#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_dfa.h"
#include "regex/re_match.h"
#include "regex/re_utf8.h"
#include "regex_reference.h"
#include "test_hooks.h"

namespace {

struct Utf8Mode {
    Utf8Mode() {
        regex_utf8 = true;
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~Utf8Mode() {
        regex_utf8 = false;
        std::setlocale(LC_CTYPE, "C");
    }
};

struct Case {
    const char* pattern;
    const char* subject;
    long start;   // bytes; -1: no match
    size_t length;
};

TEST(RegexUtf8, CharactersMatchWhole) {
    Utf8Mode mode;
    const Case cases[] = {
        {"^.$", "é", 0, 2},
        {"^..$", "é", -1, 0},
        {"^.$", "日", 0, 3},
        {"^.$", "😀", 0, 4},
        {"^.$", "\xff", 0, 1},            // a byte that begins no character is one
        {"^[éa]$", "é", 0, 2},
        {"^[éa]+$", "aéa", 0, 4},
        {"[^é]", "é", -1, 0},             // no match inside the character
        {"[^a]", "aé", 1, 2},
        {"^[à-ÿ]$", "ü", 0, 2},           // ranges by code point
        {"^[à-ÿ]$", "Ā", -1, 0},
        {"^[a-日]$", "ü", 0, 2},
        {"[[:alpha:]]+", "1日本x2", 1, 7},
        {"[[:upper:]]", "aÉ", 1, 2},
        {"é+", "aééb", 1, 4},            // a closure takes all of a character's bytes
        {"xé*", "xéé", 0, 5},
        {"é$", "éé", 2, 2},
        {".$", "aé", 1, 2},
        {"[é]$", "aé", 1, 2},
        {"日{2}", "日日日", 0, 6},
        {"a.c", "a😀c", 0, 6},
    };
    for (bool dfa : {true, false}) {
        regex_use_dfa = dfa;
        for (const Case& c : cases) {
            RegexMachine* m = REcompile(c.pattern);
            ASSERT_NE(m, nullptr) << c.pattern;
            size_t length = 99;
            const char* p = REmatch(c.subject, m, &length);
            EXPECT_EQ(p ? p - c.subject : -1, c.start) << c.pattern << " on " << c.subject << (dfa ? "" : " (walk)");
            if (p) {
                EXPECT_EQ(length, c.length) << c.pattern << " on " << c.subject;
            }
        }
    }
    regex_use_dfa = true;
}

// The characters, in code point order, and the byte that stands for each in the reference; the
// last is a byte that is no UTF-8, which no range holds.
const char* const characters[] = {"a", "é", "ü", "日", "😀", "\xff"};
constexpr char stand_ins[] = "abcdez";
constexpr int character_count = 6;

struct Generator {
    std::mt19937 rng;
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // The pattern twice: as the engine reads it, and with one byte a character for the reference.
    void put(std::string& real, std::string& mapped, int k) {
        real += characters[k];
        mapped += stand_ins[k];
    }
    void operand(std::string& real, std::string& mapped, int depth) {
        switch (pick(depth > 0 ? 5 : 4)) {
        case 0:
            real += '.';
            mapped += '.';
            break;
        case 1:
        case 2: {   // a bracket expression: members and ranges; a complement holds no stray byte
            bool complement = pick(3) == 0;
            real += complement ? "[^" : "[";
            mapped += complement ? "[^" : "[";
            for (int n = 1 + pick(3); n > 0; --n) {
                int low = pick(complement ? character_count - 1 : character_count);
                put(real, mapped, low);
                if (low < character_count - 1 && pick(3) == 0) {
                    int high = low + pick(character_count - 1 - low);
                    real += '-';
                    mapped += '-';
                    put(real, mapped, high);
                }
            }
            real += ']';
            mapped += ']';
            break;
        }
        case 3:
            put(real, mapped, pick(character_count));
            break;
        default:
            real += '(';
            mapped += '(';
            alternation(real, mapped, depth - 1);
            real += ')';
            mapped += ')';
            break;
        }
        switch (pick(6)) {
        case 0: real += '*'; mapped += '*'; break;
        case 1: real += '+'; mapped += '+'; break;
        case 2: real += '?'; mapped += '?'; break;
        default: break;
        }
    }
    void alternation(std::string& real, std::string& mapped, int depth) {
        for (int alternatives = 1 + (pick(4) == 0);; ) {
            if (pick(6) == 0) {
                real += '^';
                mapped += '^';
            }
            for (int n = 1 + pick(3); n > 0; --n) operand(real, mapped, depth);
            if (pick(6) == 0) {
                real += '$';
                mapped += '$';
            }
            if (--alternatives == 0) break;
            real += '|';
            mapped += '|';
        }
    }
};

TEST(RegexUtf8, AgreesWithTheReferenceOverCharacters) {
    Utf8Mode mode;
    Generator g{std::mt19937(20270102)};
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string real, mapped;
        g.alternation(real, mapped, 2);
        RegexMachine* m = REcompile(real.c_str());
        ASSERT_NE(m, nullptr) << mapped;
        regex_reference::NodePtr tree = regex_reference::parse(mapped);
        ASSERT_NE(tree, nullptr) << mapped;
        for (int k = 0; k < 5; ++k) {
            std::string subject, subject_mapped;
            std::vector<size_t> offset_of{0};   // the byte offset of each character
            for (int n = g.pick(7); n > 0; --n) {
                int c = g.pick(character_count);
                subject += characters[c];
                subject_mapped += stand_ins[c];
                offset_of.push_back(subject.size());
            }
            regex_reference::Match want = regex_reference::match(tree.get(), subject_mapped);
            for (bool dfa : {true, false}) {
                regex_use_dfa = dfa;
                size_t length = 0;
                const char* p = REmatch(subject.c_str(), m, &length);
                long start = want.start < 0 ? -1 : static_cast<long>(offset_of[want.start]);
                size_t bytes = want.start < 0 ? 0 : offset_of[want.start + want.length] - offset_of[want.start];
                EXPECT_EQ(p ? p - subject.c_str() : -1, start) << mapped << " on " << subject_mapped << (dfa ? "" : " (walk)");
                if (p && start >= 0) {
                    EXPECT_EQ(length, bytes) << mapped << " on " << subject_mapped;
                }
            }
            regex_use_dfa = true;
            ++compared;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(compared, 10000);
}

}  // namespace
