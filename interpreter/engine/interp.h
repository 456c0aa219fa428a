// The interpreter loop.
#pragma once
#include "engine/program.h"
#include "values/cell.h"

extern Cell scratch_cell;
extern int16_t exit_status;   // set by `exit`; the status the program ends with after END

// Runs code until code_end, stop, ret or ret0; returns the stack pointer it ended with.
Cell* run_code(Instruction* pc, Cell* sp, Cell* frame);
// Runs a compiled program: BEGIN, the main loop, END, and out through program_exit.
[[noreturn]] void run_program(const Program& compiled);
