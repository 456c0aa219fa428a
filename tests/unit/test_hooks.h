// Routines the modules define for their unit tests alone: production code never calls them.
#pragma once
#include <cstddef>

struct Symbol;

// The memory pool: the units left in the current chunk, and the blocks on the free list of a
// size.  pool_forget_free_blocks drops every free list and the current chunk, so that the next
// requests start a fresh chunk; dropped blocks stay allocated and are never reused.
size_t pool_chunk_units_left();
size_t pool_free_count(size_t units);
void pool_forget_free_blocks();

// The symbol table: the head of a bucket, null when it is empty.
const Symbol* symbol_bucket_head(unsigned bucket);

// The matchers' shared stack: the entries it has room for now.
size_t match_stack_capacity();

// The matchers' setting: whether the automaton answers before the walk (off, the walk answers
// everything).  The backtracks after which a walk starts recording are record_after_backtracks
// (regex/re_visited.h).
extern bool regex_use_dfa;
extern bool regex_simulate_matches;   // REmatch by the threads of the machine, for every match

// The pattern cache: the patterns of the program text, kept for the whole run, dropped (those no
// separator holds), so that the compile fuzzer's many programs in one process do not pile up
// their machines.
void regex_cache_forget_program();
