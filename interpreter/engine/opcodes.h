// Opcode numbers, listing names and operand counts, all from opcodes.def.
#pragma once
#include <cstdint>

enum Opcode : int16_t {
#define X(num, name, operands, effect, meaning) op_##name = num,
#include "engine/opcodes.def"
#undef X
};

constexpr int opcode_count = 86;

struct OpcodeInfo {
    const char* name;
    int8_t operands;
    const char* effect;
    const char* meaning;
};

inline constexpr OpcodeInfo opcode_info[opcode_count] = {
#define X(num, name, operands, effect, meaning) {#name, operands, effect, meaning},
#include "engine/opcodes.def"
#undef X
};

constexpr bool valid_opcode(int op) { return op >= 0 && op < opcode_count; }
