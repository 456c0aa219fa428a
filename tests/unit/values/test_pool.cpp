/*
 * Exercises an allocator that counts block sizes in units of pool_unit bytes. Small blocks are cut
 * from a chunk and go to a free list for their size when released; larger ones bypass the chunk.
 * The tests share one pool, so those that count units or free blocks first call
 * pool_forget_free_blocks, after which the next small allocation starts a new chunk. A block must
 * be released with the unit count it was allocated with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "exit_capture.h"
#include "values/pool.h"
#include "test_hooks.h"

namespace {

using zelk_test::capture_exit;

bool in_area(void* p, void* area, size_t units) {
    char* c = static_cast<char*>(p);
    char* a = static_cast<char*>(area);
    // The end is exclusive: a pointer just past the area is outside.
    return c >= a && c < a + units * pool_unit;
}

TEST(Pool, ReleasedBlockComesBackForTheSameSize) {
    void* p = pool_alloc(3);
    pool_free(p, 3);
    EXPECT_EQ(pool_alloc(3), p);
    pool_free(p, 3);
}

TEST(Pool, FreeListsAreLastInFirstOut) {
    void* a = pool_alloc(5);
    void* b = pool_alloc(5);
    pool_free(a, 5);
    pool_free(b, 5);
    EXPECT_EQ(pool_alloc(5), b);
    EXPECT_EQ(pool_alloc(5), a);
}

TEST(Pool, BlocksOfEverySmallSizeAreDisjointAndWhole) {
    std::set<char*> starts;
    // Slot 0 stays empty so that blocks[n] holds the block of n units.
    char* blocks[17];
    for (size_t n = 1; n <= 16; ++n) {
        blocks[n] = static_cast<char*>(pool_alloc(n));
        std::memset(blocks[n], static_cast<int>(n), n * pool_unit);
    }
    // Checked only after all blocks are filled, so that an overlap would show as another block's
    // number.
    for (size_t n = 1; n <= 16; ++n) {
        for (size_t i = 0; i < n * pool_unit; ++i) ASSERT_EQ(blocks[n][i], static_cast<char>(n)) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[n]) % pool_unit, 0u);
        pool_free(blocks[n], n);
    }
}

TEST(Pool, SixteenUnitsFromTheChunkSeventeenFromTheHeap) {
    pool_forget_free_blocks();
    pool_free(pool_alloc(1), 1);   // starts a fresh chunk
    ASSERT_EQ(pool_chunk_units_left(), pool_chunk_units - 1);
    void* a = pool_alloc(16);
    // The first unit and these 16 make 17; the 17-unit block below must not change that.
    EXPECT_EQ(pool_chunk_units_left(), pool_chunk_units - 17);
    void* b = pool_alloc(17);
    EXPECT_EQ(pool_chunk_units_left(), pool_chunk_units - 17);
    std::memset(b, 0, 17 * pool_unit);
    pool_free(b, 17);
    EXPECT_EQ(pool_free_count(16), 0u);
    pool_free(a, 16);
    EXPECT_EQ(pool_free_count(16), 1u);
}

TEST(Pool, ChunkRemainderGoesToItsOwnFreeList) {
    pool_forget_free_blocks();
    // 15 * 16 + 11 = 251 units, and the 5 left make a chunk of 256. With another pool_chunk_units
    // these counts must change.
    for (int i = 0; i < 15; ++i) pool_alloc(16);
    char* eleven = static_cast<char*>(pool_alloc(11));
    ASSERT_EQ(pool_chunk_units_left(), 5u);
    // Seven units do not fit in the remaining five, so a new chunk is started and the five go to
    // their own free list. The next 5-unit request then gets the space right behind the 11-unit
    // block.
    void* seven = pool_alloc(7);
    EXPECT_EQ(pool_chunk_units_left(), pool_chunk_units - 7);
    EXPECT_EQ(pool_free_count(5), 1u);
    EXPECT_EQ(pool_alloc(5), eleven + 11 * pool_unit);
    EXPECT_NE(seven, eleven + 11 * pool_unit);
}

TEST(Pool, LargestBlocksAreWhole) {
    char* p = static_cast<char*>(pool_alloc(8191));
    std::memset(p, 'x', 8191 * pool_unit);
    pool_free(p, 8191);
    char* q = static_cast<char*>(pool_alloc(20000));   // beyond the 16-bit sizes: still whole
    std::memset(q, 'y', 20000 * pool_unit);
    pool_free(q, 20000);
}

TEST(Pool, ResizeMovesToTheNewSizeAndKeepsTheBytes) {
    char* p = static_cast<char*>(pool_alloc(2));
    std::memcpy(p, "0123456789", 10);
    // Resizing counts in bytes, unlike allocation and release: 10 bytes sit in the 2-unit block,
    // and the final 4 bytes are released as 1 unit.
    char* q = static_cast<char*>(pool_resize(p, 10, 20));
    EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
    EXPECT_EQ(pool_alloc(2), p);   // the old 2-unit block was released
    pool_free(p, 2);
    char* r = static_cast<char*>(pool_resize(q, 20, 4));
    EXPECT_EQ(std::memcmp(r, "0123", 4), 0);
    pool_free(r, 1);
}

TEST(Pool, ZeroedBlocksAreCleared) {
    char* p = static_cast<char*>(pool_alloc(9));
    // Dirties the block first, so that a reused one handed out without clearing would show 0x55.
    std::memset(p, 0x55, 9 * pool_unit);
    pool_free(p, 9);
    char* q = static_cast<char*>(pool_alloc_zeroed(9));
    for (size_t i = 0; i < 9 * pool_unit; ++i) ASSERT_EQ(q[i], 0);
    pool_free(q, 9);
}

TEST(Pool, DonatedAreasServeAsChunksOnlyAfterAcceptance) {
    // Test-owned areas stay allocated: the pool keeps using them.
    void* first = std::malloc(718 * pool_unit);
    void* small = std::malloc(13 * pool_unit);
    // One byte off alignment, so that the pool has to skip to the next unit boundary.
    char* odd = static_cast<char*>(std::malloc(40 * pool_unit)) + 1;
    // The table starts and ends with a null row. Being static, it stays valid after the test
    // returns.
    static DonatedArea table[] = {{nullptr, 0}, {first, 718}, {small, 13}, {odd, 40}, {nullptr, 0}};
    pool_set_donations(table);

    pool_forget_free_blocks();
    // The table is set but not yet accepted, so this new chunk must come from elsewhere.
    void* before = pool_alloc(2);
    EXPECT_FALSE(in_area(before, first, 718));

    pool_accept_donations();
    pool_forget_free_blocks();
    EXPECT_EQ(pool_alloc(2), first);
    EXPECT_EQ(pool_chunk_units_left(), 716u);

    pool_forget_free_blocks();
    void* big = pool_alloc(16);   // the 13-unit area is too small and waits
    EXPECT_FALSE(in_area(big, small, 13));
    pool_forget_free_blocks();
    EXPECT_EQ(pool_alloc(13), small);

    pool_forget_free_blocks();
    char* aligned = static_cast<char*>(pool_alloc(4));
    // The first whole unit starts one unit after the malloc address. Of the 40 units 39 remain
    // usable, and this block takes 4.
    EXPECT_EQ(aligned, odd - 1 + pool_unit);
    EXPECT_EQ(pool_chunk_units_left(), 39u - 4u);

    static DonatedArea none[] = {{nullptr, 0}, {nullptr, 0}};
    // Replaces the table with an empty one, so that later tests get no donated chunks.
    pool_set_donations(none);
    pool_accept_donations();
    pool_forget_free_blocks();
}

#if defined(__SANITIZE_ADDRESS__)
// Built only under AddressSanitizer. The whole error text is compared, so any additional output
// fails the test.
TEST(PoolChecks, ReleaseWithTheWrongSizeIsCaught) {
    auto r = capture_exit([] { pool_free(pool_alloc(3), 4); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: bozo: pool_free with a size other than the allocated one\n");
}

TEST(PoolChecks, DoubleReleaseIsCaught) {
    // Both releases happen inside the capture, because the second one ends the run.
    auto r = capture_exit([] {
        void* p = pool_alloc(2);
        pool_free(p, 2);
        pool_free(p, 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: bozo: pool_free of a block that is not allocated\n");
}
#endif

}  // namespace
