// The pool's slow paths: carving chunks into small blocks, the free lists they return to, the
// heap for large blocks, donated areas, and the checks that catch misuse under AddressSanitizer.
#include "values/pool.h"

#include <cstdlib>
#include <cstring>

#include "values/diagnostics.h"

// Under AddressSanitizer the pool keeps its free lists (so reuse behaves as in the normal build)
// but also remembers the unit count of every live block and poisons blocks while they sit on a
// free list: a release with the wrong size, a double release and a use after release then stop
// the program instead of silently corrupting the lists.
#if ZELK_POOL_CHECK
#include <sanitizer/asan_interface.h>

#include <unordered_map>

// The pool never returns its chunks to the heap, by design; leak reports at exit are noise.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace pool_state {
FreeBlock* free_lists[pool_small_max + 1];
char* chunk_next = nullptr;
size_t chunk_left = 0;
}  // namespace pool_state

using namespace pool_state;

namespace {

// A table starts with an empty entry (nothing donated yet) and ends with one.
DonatedArea empty_donations[2] = {{nullptr, 0}, {nullptr, 0}};
DonatedArea* donation_cursor = empty_donations;
bool donations_accepted = false;

#if ZELK_POOL_CHECK
// Never destroyed: blocks may still be released while static destructors run.
std::unordered_map<void*, size_t>& live_blocks() {
    static auto* table = new std::unordered_map<void*, size_t>;
    return *table;
}
void note_alloc(void* p, size_t n) { live_blocks()[p] = n; }
void check_free(void* p, size_t n) {
    auto it = live_blocks().find(p);
    if (it == live_blocks().end()) report_internal_error("pool_free of a block that is not allocated");
    if (it->second != n) report_internal_error("pool_free with a size other than the allocated one");
    live_blocks().erase(it);
}
#else
inline void note_alloc(void*, size_t) {}
inline void check_free(void*, size_t) {}
#endif

// A zero count is taken as one unit, so no caller ever shares a block of nothing.
inline size_t at_least_one(size_t n) { return n ? n : 1; }

bool new_chunk(size_t n) {
    if (donation_cursor->units >= n) {
        char* start = static_cast<char*>(donation_cursor->area);
        size_t units = donation_cursor->units;
        ++donation_cursor;
        uintptr_t mis = reinterpret_cast<uintptr_t>(start) % pool_unit;
        if (mis) {
            start += pool_unit - mis;
            --units;
        }
        // A misaligned area that lost its last unit may no longer be big enough.
        if (units >= n) {
            chunk_next = start;
            chunk_left = units;
            return true;
        }
    }
    void* p = std::malloc(pool_chunk_units * pool_unit);
    if (!p) {
        chunk_next = nullptr;
        chunk_left = 0;
        return false;
    }
    chunk_next = static_cast<char*>(p);
    chunk_left = pool_chunk_units;
    return true;
}

void push_free(void* block, size_t n) {
    FreeBlock* b = static_cast<FreeBlock*>(block);
    b->next = free_lists[n];
    free_lists[n] = b;
    ASAN_POISON_MEMORY_REGION(b, n * pool_unit);
}

}  // namespace

[[noreturn]] static void heap_exhausted() { report_out_of_memory(); }

void* heap_alloc(size_t bytes) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) return p;
    heap_exhausted();
}

void* pool_alloc_slow(size_t n) {
    n = at_least_one(n);
    void* p;
    if (n > pool_small_max) {
        p = heap_alloc(n * pool_unit);
    } else if (FreeBlock* b = free_lists[n]) {
        ASAN_UNPOISON_MEMORY_REGION(b, n * pool_unit);
        free_lists[n] = b->next;
        p = b;
    } else {
        if (chunk_left < n) {
            // The remainder (at most 15 units) is kept as one free block of its own size.
            if (chunk_left) push_free(chunk_next, chunk_left);
            chunk_left = 0;
            if (!new_chunk(n)) return heap_alloc(n * pool_unit);  // reports "out of memory"
        }
        p = chunk_next;
        chunk_next += n * pool_unit;
        chunk_left -= n;
    }
    note_alloc(p, n);
    return p;
}

void pool_free_slow(void* block, size_t n) {
    if (!block) return;
    n = at_least_one(n);
    check_free(block, n);
    if (n > pool_small_max) {
        std::free(block);
        return;
    }
    push_free(block, n);
}

void* pool_resize(void* block, size_t old_bytes, size_t new_bytes) {
#if !ZELK_POOL_CHECK
    // Large to large stays with the system allocator, which can often grow a block in place (a
    // very large one by remapping its pages): no copy, and no moment with both blocks alive.
    if (block && units_for_bytes(old_bytes) > pool_small_max && units_for_bytes(new_bytes) > pool_small_max) {
        if (void* p = std::realloc(block, units_for_bytes(new_bytes) * pool_unit)) return p;
        heap_exhausted();
    }
#endif
    void* p = pool_alloc(units_for_bytes(new_bytes));
    std::memcpy(p, block, old_bytes < new_bytes ? old_bytes : new_bytes);
    pool_free(block, units_for_bytes(old_bytes));
    return p;
}

void* pool_alloc_zeroed(size_t units) {
    units = at_least_one(units);
    void* p = pool_alloc(units);
    std::memset(p, 0, units * pool_unit);
    return p;
}

void pool_set_donations(DonatedArea* table) {
    donation_cursor = table;
    donations_accepted = false;
}

void pool_accept_donations() {
    if (donations_accepted) return;
    donations_accepted = true;
    ++donation_cursor;
}

// These three are for the unit tests alone (declared in tests/unit/test_hooks.h).
size_t pool_chunk_units_left() { return chunk_left; }

size_t pool_free_count(size_t units) {
    size_t count = 0;
    for (FreeBlock* b = free_lists[units]; b;) {
        ASAN_UNPOISON_MEMORY_REGION(b, sizeof(FreeBlock));
        FreeBlock* next = b->next;
        ASAN_POISON_MEMORY_REGION(b, sizeof(FreeBlock));
        b = next;
        ++count;
    }
    return count;
}

void pool_forget_free_blocks() {
    for (auto& head : free_lists) head = nullptr;
    chunk_next = nullptr;
    chunk_left = 0;
}
