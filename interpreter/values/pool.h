// The memory pool: every dynamic block of the interpreter (outside the regex engine) comes from here.
//
// Blocks are whole 8-byte units and carry no header: the caller states the size on allocation and on
// release, and must use the same count both times.  Blocks of 1 to 16 units come from per-size
// free lists carved out of 2048-byte chunks; larger blocks go straight to the heap.  Blocks are not
// cleared.  No call ever returns null: exhaustion ends the process with "out of memory".
#pragma once
#include <cstddef>

constexpr size_t pool_unit = 8;
constexpr size_t pool_small_max = 16;      // largest unit count served from the free lists
constexpr size_t pool_chunk_units = 256;   // 2048-byte chunks

// Units needed for n bytes.
constexpr size_t units_for_bytes(size_t n) { return (n + pool_unit - 1) / pool_unit; }
// Units of one record of type T (derived from sizeof so the counts hold on any host).
template <class T> constexpr size_t units_of() { return units_for_bytes(sizeof(T)); }

// Under AddressSanitizer every allocation and release goes through the checked out-of-line forms
// (the pool then records each block's size and poisons free blocks); otherwise the common cases,
// a small block from its free list or from the current chunk, are inline.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_POOL_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_POOL_CHECK 1
#endif
#endif
#ifndef ZELK_POOL_CHECK
#define ZELK_POOL_CHECK 0
#endif

namespace pool_state {
struct FreeBlock {
    FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= pool_unit, "a free block's link fits in one unit");
extern FreeBlock* free_lists[pool_small_max + 1];
extern char* chunk_next;
extern size_t chunk_left;
}  // namespace pool_state

void* pool_alloc_slow(size_t units);   // every case; 0 is taken as 1
void pool_free_slow(void* block, size_t units);

inline void* pool_alloc(size_t units) {   // 0 is taken as 1
#if !ZELK_POOL_CHECK
    using namespace pool_state;
    if (units - 1 < pool_small_max) {   // 1..16; 0 wraps around to the slow path
        if (FreeBlock* b = free_lists[units]) {
            free_lists[units] = b->next;
            return b;
        }
        if (chunk_left >= units) {
            void* p = chunk_next;
            chunk_next += units * pool_unit;
            chunk_left -= units;
            return p;
        }
    }
#endif
    return pool_alloc_slow(units);
}

inline void pool_free(void* block, size_t units) {
#if !ZELK_POOL_CHECK
    using namespace pool_state;
    if (block && units - 1 < pool_small_max) {
        FreeBlock* b = static_cast<FreeBlock*>(block);
        b->next = free_lists[units];
        free_lists[units] = b;
        return;
    }
#endif
    pool_free_slow(block, units);
}

void* pool_resize(void* block, size_t old_bytes, size_t new_bytes);
void* heap_alloc(size_t bytes);

// A zero-filled block (for arrays, field blocks and the like that must start cleared).
void* pool_alloc_zeroed(size_t units);

template <class T> T* pool_new() { return static_cast<T*>(pool_alloc(units_of<T>())); }
template <class T> T* pool_new_zeroed() { return static_cast<T*>(pool_alloc_zeroed(units_of<T>())); }
template <class T> void pool_delete(T* p) { pool_free(p, units_of<T>()); }

// Donated areas: memory other modules no longer need, reused as chunks.  Nothing is donated on
// this host (the generated parser's stacks are not ours), but the mechanism works with any table.
struct DonatedArea {
    void* area;
    size_t units;
};
// Install a table: a leading entry of 0 units, the areas, and a final entry of 0 units.
void pool_set_donations(DonatedArea* table);
void pool_accept_donations();
