/*
 * Exercises the reference-counted String and the tagged Cell that may hold one. The String tests
 * check allocation size, the shared empty string, and the return of a block when its last
 * reference goes. The Cell tests use those counts to tell owning copies, where cellcpy adds a
 * reference that release_value later drops, from borrowed ones, where neither changes the count.
 * Paths that end the program run inside capture_exit, which hands back the exit status and the
 * error text for comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "exit_capture.h"
#include "values/cell.h"
#include "values/diagnostics.h"

namespace {

using zelk_test::capture_exit;

TEST(Strings, EmptyTextSharesTheEmptyString) {
    // Counts on the shared string are compared with this starting value, because other holders may
    // already have references to it.
    uint32_t before = empty_string->refs;
    String* a = make_string("");
    String* b = make_string("");
    EXPECT_EQ(a, empty_string);
    EXPECT_EQ(b, empty_string);
    EXPECT_EQ(empty_string->refs, before + 2);
    release_string(a);
    release_string(b);
    EXPECT_EQ(empty_string->refs, before);
    EXPECT_GE(empty_string->refs, 1u);   // its own permanent reference
}

TEST(Strings, LengthZeroByLengthIsAnOrdinaryString) {
    // An explicit length of 0 does not take the shared path, so the caller gets its own String
    // with a count of 1.
    String* s = make_string_of_length(0);
    EXPECT_NE(s, empty_string);
    EXPECT_EQ(s->len, 0);
    EXPECT_EQ(s->refs, 1u);
    EXPECT_EQ(s->text[0], 0);
    release_string(s);
}

TEST(Strings, UnitsHoldTheHeaderTextAndNulExactly) {
    for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 11u, 12u, 15u, 16u, 100u, 65523u}) {
        size_t need = sizeof(String) + n + 1;
        // The two bounds together make string_units a division rounded up: the units cover header,
        // text and NUL, and one unit fewer would not.
        EXPECT_GE(string_units(n) * pool_unit, need) << n;
        EXPECT_LT((string_units(n) - 1) * pool_unit, need) << n;
    }
    // Strings up to this length come back to the small-block free lists.
    size_t longest_small = pool_small_max * pool_unit - sizeof(String) - 1;
    // This length is the block size solved for n, so header, text and NUL fill pool_small_max
    // units to the last byte, and one more character needs another unit.
    EXPECT_EQ(string_units(longest_small), pool_small_max);
    EXPECT_EQ(string_units(longest_small + 1), pool_small_max + 1);
}

TEST(Strings, MadeFromTextAreCopiedAndTerminated) {
    char text[] = "hello";
    String* s = make_string(text);
    text[0] = 'j';
    EXPECT_EQ(s->len, 5);
    EXPECT_EQ(s->refs, 1u);
    EXPECT_STREQ(s->text, "hello");
    release_string(s);

    String* t = make_string_n("a\0b", 3);
    EXPECT_EQ(t->len, 3);
    // Four bytes are compared for a length of 3: the text with its embedded NUL, then the
    // terminator.
    EXPECT_EQ(std::memcmp(t->text, "a\0b", 4), 0);
    release_string(t);
}

TEST(Strings, LastReleaseReturnsTheBlockToThePool) {
    String* s = make_string("abcdefghij");
    retain_string(s);
    release_string(s);
    EXPECT_EQ(s->refs, 1u);
    release_string(s);
    // A length of 10 gives the same unit count as the ten letters just released, so the pool
    // should hand back the same block. Another allocation of that size placed in between could
    // take it first.
    void* again = pool_alloc(string_units(10));
    EXPECT_EQ(again, static_cast<void*>(s));
    pool_free(again, string_units(10));
}

TEST(Strings, LengthIsThirtyTwoBitsAndBeyondIsALimit) {
    // Far past the 16 bits of old: such a String comes from the system allocator and goes back.
    constexpr size_t long_length = 300000;
    String* s = make_string_of_length(long_length);
    std::memset(s->text, 'x', long_length);
    EXPECT_EQ(s->len, long_length);
    EXPECT_EQ(s->text[long_length], 0);
    release_string(s);

    // A length that does not fit in 32 bits is refused before anything is allocated.
    auto compile_time = capture_exit([] { make_string_of_length(max_string_length + 1); });
    EXPECT_EQ(compile_time.status, 1);
    EXPECT_EQ(compile_time.err, "zelk: program limit exceeded: string length size=" +
                                    std::to_string(max_string_length + 1) + "\n");

    // While running, the limit ends with the trailer the layers above hand to the error door.
    set_runtime_position([] { std::fputs("\t(position)\n", stderr); });
    auto run_time = capture_exit([] {
        run_phase = 1;
        make_string_of_length(size_t{1} << 33);
    });
    set_runtime_position(nullptr);
    EXPECT_EQ(run_time.status, 1);
    // The request is 2^33, or 8589934592, but the message shows 4294967295, which is 2^32 - 1: the
    // reported size stops at the largest 32-bit value.
    EXPECT_EQ(run_time.err, "zelk: program limit exceeded: string length size=4294967295\n\t(position)\n");
}

TEST(Cells, CopyOfANumstrSharesItsStringAndNumber) {
    Cell a{CELL_NUMSTR, 0, make_string(" 12 "), 12.0};
    Cell b{};
    cellcpy(&b, &a);
    EXPECT_EQ(b.type, CELL_NUMSTR);
    EXPECT_EQ(b.ref, a.ref);
    EXPECT_EQ(b.num, 12.0);
    EXPECT_EQ(string_of(&a)->refs, 2u);
    release_value(&b);
    EXPECT_EQ(string_of(&a)->refs, 1u);
    release_value(&a);
}

TEST(Cells, CopyCountsEveryStringKindButNotRegexOrSeparators) {
    String* s = make_string("text");
    for (uint16_t type : {CELL_STRING, CELL_MAYBENUM}) {
        Cell a{type, 0, s, 0};
        Cell b{};
        cellcpy(&b, &a);
        EXPECT_EQ(b.type, type);
        EXPECT_EQ(b.ref, s);
        EXPECT_EQ(s->refs, 2u) << type;
        // This drops the reference added by cellcpy, so the next pass starts again from a count of
        // 1.
        release_string(s);
    }
    // A regex reference is copied without touching any count (a String stands in for the machine).
    Cell re{CELL_REGEX, 0, s, 0};
    Cell copy{};
    cellcpy(&copy, &re);
    EXPECT_EQ(copy.ref, s);
    EXPECT_EQ(s->refs, 1u);
    for (uint16_t type : {CELL_UNSET, CELL_SPLIT_SPACE, CELL_SPLIT_NULL}) {
        Cell a{type, 0, nullptr, 0};
        // The destination starts as a number with a leftover pointer, so the type check cannot
        // pass just because the Cell was zeroed.
        Cell b{CELL_NUMBER, 0, s, 1.0};
        cellcpy(&b, &a);
        EXPECT_EQ(b.type, type);
    }
    Cell n{CELL_NUMBER, 0, nullptr, 2.5};
    Cell m{};
    cellcpy(&m, &n);
    EXPECT_EQ(m.type, CELL_NUMBER);
    EXPECT_EQ(m.num, 2.5);
    release_string(s);
}

// Compiled replacements belong to their cache: a copy shares the text or the vector and counts nothing.
TEST(Cells, ReplacementsAreBorrowed) {
    String* x = make_string("x");
    String* pieces[3] = {x, nullptr, x};
    Cell vector{CELL_REPLACEMENT_VECTOR, 3, pieces, 0};
    Cell text{CELL_REPLACEMENT, 0, x, 0};
    for (const Cell* source : {&vector, &text}) {
        Cell d{};
        cellcpy(&d, source);
        EXPECT_EQ(d.type, source->type);
        EXPECT_EQ(d.piece_count, source->piece_count);
        EXPECT_EQ(d.ref, source->ref);
        release_value(&d);
    }
    // Two copies were made and released, yet the count is still the 1 from make_string. Had
    // release_value dropped a reference here, the cache's own text would have been freed under it.
    EXPECT_EQ(x->refs, 1u);
    release_string(x);
}

TEST(Cells, CopyOfAnImpossibleTypeIsAnInternalError) {
    auto r = capture_exit([] {
        Cell bad{42, 0, nullptr, 0};
        Cell d{};
        cellcpy(&d, &bad);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: bozo: bad cell passed to cellcpy()\n");
}

TEST(Cells, NewCellIsUnset) {
    Cell* c = new_cell();
    EXPECT_EQ(c->type, CELL_UNSET);
    free_cell(c);
}

}  // namespace
