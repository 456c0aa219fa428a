// The -W D code listing: one line per instruction, symbolic operands, jump targets as indexes.
#pragma once
#include <cstdio>

union Instruction;

// Lists a block up to its code_end (not written).
void list_code(const Instruction* start, FILE* out);
// Lists and forgets the functions compiled with the listing requested, most recent first.
void list_functions();
