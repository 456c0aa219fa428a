/*
 * Checks how cells order against each other and which of them count as true, by running compare
 * and test over tables of plain value descriptions. Each row is turned into fresh cells, passed to
 * the call under test, and judged by the sign or truth value that comes back. The fixture sets the
 * whitespace entries of the global char_kind table before a test and restores the whole table
 * afterwards. Calls with types the functions reject end the process, so they run in a child.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/compare.h"
#include "exit_capture.h"
#include "values/chars.h"
#include "values/convert.h"

namespace {

using zelk_test::capture_exit;

struct Value {
    CellType type;
    const char* text;  // for the string types
    double num;        // for numbers and numeric strings
};

// Allocates a String only for the types that hold one, so text may stay null in number and unset
// rows. Whoever gets the cell must see that reference released.
Cell make(const Value& v) {
    Cell c{};
    c.type = v.type;
    c.num = v.num;
    if (holds_string(&c)) c.ref = make_string(v.text);
    return c;
}

int sign(int r) { return (r > 0) - (r < 0); }

class CompareTest : public ::testing::Test {
protected:
    // The order of the loops matters: the first marks all six whitespace bytes as other, the
    // second turns space, tab and newline back into blanks.
    void SetUp() override {
        saved_class_ = char_kind;
        for (const char* b = " \t\n\v\f\r"; *b; ++b) char_kind[static_cast<unsigned char>(*b)] = CharKind::other;
        for (const char* b = " \t\n"; *b; ++b) char_kind[static_cast<unsigned char>(*b)] = CharKind::blank;
    }
    void TearDown() override {
        char_kind = saved_class_;
    }
    // The strings made here are not released here: compare is expected to use them up, and the
    // check on the pair afterwards catches a cell that still holds one. Only the sign is returned,
    // so the tables do not depend on the size of the result.
    int compare_values(const Value& a, const Value& b) {
        Cell pair[2] = {make(a), make(b)};
        int r = compare(pair);
        EXPECT_FALSE(holds_string(&pair[0]) || holds_string(&pair[1])) << "a String left behind";
        return sign(r);
    }
    std::array<CharKind, 256> saved_class_;
};

TEST_F(CompareTest, EveryTypePairInBothOrders) {
    const Value unset{CELL_UNSET, nullptr, 0};
    // Several rows are picked so that text and numeric order disagree. "2" from outside against
    // the string "10" gives -1, since 2 < 10, while "2x" gives 1, since '2' sorts after '1'. The
    // pair \xc8 and \x64 gives 1 only if bytes compare as unsigned.
    struct Row {
        Value left, right;
        int expected;
    } rows[] = {
        {unset, unset, 0},
        {{CELL_NUMBER, nullptr, 1}, {CELL_NUMBER, nullptr, 2}, -1},
        {{CELL_NUMBER, nullptr, 2}, {CELL_NUMBER, nullptr, 2}, 0},
        {unset, {CELL_NUMBER, nullptr, 0}, 0},
        {unset, {CELL_NUMBER, nullptr, -1}, 1},
        {unset, {CELL_NUMSTR, " 0 ", 0}, 0},
        {{CELL_NUMBER, nullptr, 10}, {CELL_NUMSTR, "10.0", 10}, 0},
        {{CELL_NUMSTR, "9", 9}, {CELL_NUMSTR, "10", 10}, -1},
        // Two strings compare as text even when both look numeric.
        {{CELL_STRING, "10", 0}, {CELL_STRING, "10.0", 0}, -1},
        {{CELL_STRING, "abc", 0}, {CELL_STRING, "abcd", 0}, -1},
        {{CELL_STRING, "abc", 0}, {CELL_STRING, "abc", 0}, 0},
        {{CELL_STRING, "\xc8", 0}, {CELL_STRING, "\x64", 0}, 1},
        // A string against a number is numeric when it looks numeric, else text.
        {{CELL_STRING, "10.0", 0}, {CELL_NUMBER, nullptr, 10}, 0},
        {{CELL_STRING, " 12 ", 0}, {CELL_NUMBER, nullptr, 12}, 0},
        {{CELL_STRING, "ten", 0}, {CELL_NUMBER, nullptr, 10}, 1},
        {{CELL_STRING, "9x", 0}, {CELL_NUMBER, nullptr, 10}, 1},
        {{CELL_STRING, "", 0}, unset, 0},
        {{CELL_STRING, "a", 0}, unset, 1},
        {{CELL_STRING, "2", 0}, {CELL_NUMSTR, "10", 10}, -1},
        {{CELL_STRING, "b", 0}, {CELL_NUMSTR, "10", 10}, 1},
        // Text from outside is resolved first.
        {{CELL_MAYBENUM, "10", 0}, {CELL_MAYBENUM, "10.0", 0}, 0},
        {{CELL_MAYBENUM, "abc", 0}, {CELL_MAYBENUM, "abd", 0}, -1},
        {{CELL_MAYBENUM, "2", 0}, {CELL_NUMBER, nullptr, 10}, -1},
        {{CELL_MAYBENUM, "2", 0}, {CELL_STRING, "10", 0}, -1},
        {{CELL_MAYBENUM, "2x", 0}, {CELL_STRING, "10", 0}, 1},
        {{CELL_MAYBENUM, "0", 0}, unset, 0},
        {{CELL_MAYBENUM, "3", 0}, {CELL_NUMSTR, "3", 3}, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(compare_values(r.left, r.right), r.expected)
            << (r.left.text ? r.left.text : "#") << " vs " << (r.right.text ? r.right.text : "#");
        EXPECT_EQ(compare_values(r.right, r.left), -r.expected)
            << (r.right.text ? r.right.text : "#") << " vs " << (r.left.text ? r.left.text : "#");
    }
}

TEST_F(CompareTest, TruthByType) {
    struct Row {
        Value v;
        int expected;
    } rows[] = {
        {{CELL_UNSET, nullptr, 0}, 0},       {{CELL_NUMBER, nullptr, 0}, 0},   {{CELL_NUMBER, nullptr, -0.5}, 1},
        {{CELL_NUMSTR, "0.0", 0}, 0},        {{CELL_NUMSTR, "1", 1}, 1},       {{CELL_STRING, "", 0}, 0},
        {{CELL_STRING, "0", 0}, 1},          {{CELL_MAYBENUM, "0", 0}, 0},     {{CELL_MAYBENUM, "0.0", 0}, 0},
        {{CELL_MAYBENUM, " 0 ", 0}, 0},      {{CELL_MAYBENUM, "0x", 0}, 1},    {{CELL_MAYBENUM, "a", 0}, 1},
    };
    for (const Row& r : rows) {
        Cell c = make(r.v);
        EXPECT_EQ(test(&c), r.expected) << (r.v.text ? r.v.text : "#");
        // Testing a CELL_MAYBENUM must also settle its type in the cell itself; the cell stays the
        // caller's to release.
        EXPECT_NE(c.type, CELL_MAYBENUM);
        release_value(&c);
    }
}

TEST_F(CompareTest, BadTypesAreInternalErrors) {
    // Status 1 proves the fatal report was reached; a call that returned would give 254.
    auto r = capture_exit([] {
        Cell c{};
        c.type = CELL_SPLIT_SPACE;
        test(&c);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bozo: bad cell type in call to test\n"), std::string::npos) << r.err;
    r = capture_exit([] {
        Cell pair[2] = {};
        pair[0].type = CELL_NUMBER;
        pair[1].type = CELL_REGEX;
        compare(pair);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bozo: bad cell type passed to compare\n"), std::string::npos) << r.err;
}

}  // namespace
