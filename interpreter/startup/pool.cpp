/*
 * Hands out small blocks measured in units of pool_unit bytes, keeping one list of freed blocks
 * per size. An allocation tries the list of its exact size, then cuts from the current chunk, and
 * then gets a new chunk from a donated area or malloc. Blocks above pool_small_max go straight to
 * the heap. No size is stored with a block, so whoever frees one must give the same unit count it
 * was allocated with.
 */
#include "startup/pool.h"

#include <cstdlib>
#include <cstring>

#include "frontend/diagnostics.h"
#include "startup/startup.h"

namespace {

struct FreeBlock {
    FreeBlock* next;
};

FreeBlock* free_lists[pool_small_max + 1];
char* chunk_next = nullptr;
size_t chunk_left = 0;

// A table starts with an empty entry (nothing donated yet) and ends with one.
DonatedArea empty_donations[2] = {{nullptr, 0}, {nullptr, 0}};
DonatedArea* donation_cursor = empty_donations;
bool donations_accepted = false;

// An entry too small for n stays at the cursor for a later, smaller request. One that is taken but
// falls short after alignment is passed over for good, and malloc supplies the chunk.
bool new_chunk(size_t n) {
    if (donation_cursor->units >= n) {
        char* start = static_cast<char*>(donation_cursor->area);
        size_t units = donation_cursor->units;
        ++donation_cursor;
        uintptr_t mis = reinterpret_cast<uintptr_t>(start) % pool_unit;
        if (mis) {
            // Moving up to the next unit boundary costs part of a unit at each end, hence one
            // whole unit less.
            start += pool_unit - mis;
            --units;
        }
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

}  // namespace

// Does not return null: failure ends the program. Zero bytes are asked for as 1, because malloc(0)
// may return null without having failed.
void* heap_alloc(size_t bytes) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) return p;
    if (run_phase == 1) report_runtime_error("out of memory");
    report_compile_error("out of memory");
    program_exit(1);
}

void* pool_alloc(size_t n) {
    if (n > pool_small_max) return heap_alloc(n * pool_unit);
    if (FreeBlock* b = free_lists[n]) {
        free_lists[n] = b->next;
        return b;
    }
    if (chunk_left < n) {
        // The tail of the old chunk becomes a free block of its own size. It is smaller than n, so
        // its index is within free_lists.
        if (chunk_left) {
            FreeBlock* rest = reinterpret_cast<FreeBlock*>(chunk_next);
            rest->next = free_lists[chunk_left];
            free_lists[chunk_left] = rest;
            chunk_left = 0;
        }
        if (!new_chunk(n)) return heap_alloc(n * pool_unit);
    }
    void* p = chunk_next;
    chunk_next += n * pool_unit;
    chunk_left -= n;
    return p;
}

void pool_free(void* block, size_t n) {
    if (!block) return;
    if (n > pool_small_max) {
        std::free(block);
        return;
    }
    FreeBlock* b = static_cast<FreeBlock*>(block);
    b->next = free_lists[n];
    free_lists[n] = b;
}

// Moves the block even when the unit count stays the same, so old pointers into it become invalid.
void* pool_resize(void* block, size_t old_bytes, size_t new_bytes) {
    void* p = pool_alloc(units_for_bytes(new_bytes));
    std::memcpy(p, block, old_bytes < new_bytes ? old_bytes : new_bytes);
    pool_free(block, units_for_bytes(old_bytes));
    return p;
}

void* pool_alloc_zeroed(size_t units) {
    void* p = pool_alloc(units);
    std::memset(p, 0, units * pool_unit);
    return p;
}

// The table's empty first entry keeps new_chunk on malloc until pool_accept_donations steps past
// it.
void pool_set_donations(DonatedArea* table) {
    donation_cursor = table;
    donations_accepted = false;
}

void pool_accept_donations() {
    // A second step would skip a real donation.
    if (donations_accepted) return;
    donations_accepted = true;
    ++donation_cursor;
}

size_t pool_chunk_units_left() { return chunk_left; }
