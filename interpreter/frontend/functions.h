// User-defined functions at compile time: blocks, argument records, pending calls.
#pragma once
#include <cstdint>

union Instruction;
struct Symbol;

struct FunctionBlock {
    const char* name;
    Instruction* code;       // null until the definition is compiled
    uint16_t param_count;
    uint8_t* param_kinds;    // 9 unknown, 10 scalar, 11 array; null without parameters
};

FunctionBlock* new_function_block(const char* name);
void resolve_pending_calls();
