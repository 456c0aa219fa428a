// The interpreter loop.
#pragma once
#include "frontend/code.h"
#include "startup/cell.h"

extern Cell scratch_cell;

// Runs code until code_end, stop, ret or ret0; returns the stack pointer it ended with.
Cell* run_code(Instruction* pc, Cell* sp, Cell* frame);
// Starts the program at the entry word left by finish_code.
[[noreturn]] void run_program(Instruction* entry);
