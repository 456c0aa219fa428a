// Opcode numbers, listing names and operand kinds, all from opcodes.def.
#pragma once
#include <cstdint>
#include <initializer_list>

enum Opcode : int16_t {
#define X(num, name, kinds, effect, meaning) op_##name = num,
#include "engine/opcodes.def"
#undef X
};

constexpr int opcode_count = 0
#define X(num, name, kinds, effect, meaning) +1
#include "engine/opcodes.def"
#undef X
    ;

// The table is indexed by opcode number, so its rows must be numbered 0, 1, 2, ... in order.
constexpr bool opcodes_numbered_in_order() {
    int row = 0;
#define X(num, name, kinds, effect, meaning) \
    if (num != row++) return false;
#include "engine/opcodes.def"
#undef X
    return true;
}
static_assert(opcodes_numbered_in_order());

// What an operand word holds.  A branch is an offset in words from the offset word itself, except
// range's three, which count from its flag word; a scan is a for-in loop's state.
enum OperandKind : uint8_t {
    operand_cell,
    operand_string,
    operand_double,
    operand_int,
    operand_branch,
    operand_array,
    operand_function,
    operand_builtin,
    operand_regex,
    operand_scan,
};

constexpr int max_operands = 4;

struct OpcodeInfo {
    const char* name;
    int8_t operands;
    OperandKind kinds[max_operands];
    const char* effect;
    const char* meaning;

    constexpr OpcodeInfo(const char* n, std::initializer_list<OperandKind> k, const char* e, const char* m)
        : name(n), operands(static_cast<int8_t>(k.size())), kinds{}, effect(e), meaning(m) {
        int i = 0;
        for (OperandKind kind : k) kinds[i++] = kind;
    }

    constexpr bool has_operands(std::initializer_list<OperandKind> k) const {
        if (static_cast<int>(k.size()) != operands) return false;
        int i = 0;
        for (OperandKind kind : k)
            if (kinds[i++] != kind) return false;
        return true;
    }
};

// (cell, int) in the table becomes operand_cell, operand_int.
#define OPERAND_KINDS(...) __VA_OPT__(OPERAND_KINDS_1(__VA_ARGS__))
#define OPERAND_KINDS_1(k, ...) operand_##k __VA_OPT__(, OPERAND_KINDS_2(__VA_ARGS__))
#define OPERAND_KINDS_2(k, ...) operand_##k __VA_OPT__(, OPERAND_KINDS_3(__VA_ARGS__))
#define OPERAND_KINDS_3(k, ...) operand_##k __VA_OPT__(, OPERAND_KINDS_4(__VA_ARGS__))
#define OPERAND_KINDS_4(k) operand_##k

inline constexpr OpcodeInfo opcode_info[opcode_count] = {
#define X(num, name, kinds, effect, meaning) {#name, {OPERAND_KINDS kinds}, effect, meaning},
#include "engine/opcodes.def"
#undef X
};

#undef OPERAND_KINDS
#undef OPERAND_KINDS_1
#undef OPERAND_KINDS_2
#undef OPERAND_KINDS_3
#undef OPERAND_KINDS_4

constexpr bool valid_opcode(int op) { return op >= 0 && op < opcode_count; }
