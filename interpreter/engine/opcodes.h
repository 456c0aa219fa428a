// Opcode numbers, listing names and operand counts, all from opcodes.def.
#pragma once
#include <cstdint>

enum Opcode : int16_t {
#define X(num, name, operands, effect, meaning) op_##name = num,
#include "engine/opcodes.def"
#undef X
};

constexpr int opcode_count = 0
#define X(num, name, operands, effect, meaning) +1
#include "engine/opcodes.def"
#undef X
    ;

// The table is indexed by opcode number, so its rows must be numbered 0, 1, 2, ... in order.
constexpr bool opcodes_numbered_in_order() {
    int row = 0;
#define X(num, name, operands, effect, meaning) \
    if (num != row++) return false;
#include "engine/opcodes.def"
#undef X
    return true;
}
static_assert(opcodes_numbered_in_order());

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
