// The instruction format the engine runs, and the Program the compiler hands it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/opcodes.h"

struct Cell;
struct String;
struct ArrayTable;
struct ArrayScan;
struct RegexMachine;
struct FunctionBlock;
enum SymbolKind : uint8_t;

// A built-in's body: takes the stack top, consumes its arguments, returns the new top.
using BuiltinFn = Cell* (*)(Cell* sp);

// One word of code: an opcode, a 16-bit integer operand, or a reference operand.
union Instruction {
    int16_t op;
    int32_t ival;   // counts, field indexes and jump offsets, which may pass 16 bits
    void* ptr;
    Cell* cell;
    double* dbl;
    String* str;
    ArrayTable* array;
    ArrayScan* scan;
    RegexMachine* re;
    FunctionBlock* fn;
    BuiltinFn builtin;
};
static_assert(sizeof(Instruction) == 8, "an Instruction is one 8-byte word, one pool unit");

// A block and its size in words (its size in pool units too); code is null when it is absent.
struct CodeBlock {
    Instruction* code;
    size_t words;
};

// A user-defined function as calls run it: the frame is built from its parameters' kinds.
struct FunctionBlock {
    const char* name;
    Instruction* code;       // null until the definition is compiled
    uint16_t param_count;
    SymbolKind* param_kinds; // kind_local_unknown, _variable or _array each; null without parameters
    int16_t entry_position;  // the position a call starts at (its first line instruction's), -1 none
};

// Where a statement is in the program text, for the messages of the modern profile: the program
// file (null for a program on the command line) and the line.  The compiler enters one for each
// statement it marks with a line instruction, whose operand is its number here.
struct ProgramPosition {
    const char* file;
    unsigned line;
};
constexpr int max_program_positions = 32767;   // a line operand is 16 bits
extern ProgramPosition program_positions[max_program_positions];
extern int program_position_count;
extern int current_position;   // the last line instruction run; -1 before the first

// What the compiler hands the engine.  The engine owns the BEGIN and main blocks from then on and
// gives them back to the pool when it leaves them; the END block lives until the program ends.
struct Program {
    CodeBlock begin;
    CodeBlock main;
    Instruction* main_loop_start;   // the main block's closing ol_gl or ol_gl_nr
    CodeBlock end;
    // The BEGINFILE and ENDFILE rules (modern profile): their bodies lie in the main block, jumped
    // over by the record rules; each ends with file_rule_done.  Null-terminated lists, or null.
    Instruction** beginfile;
    Instruction** endfile;
};
