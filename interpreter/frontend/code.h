// Code blocks: the words the compiler emits and the interpreter runs.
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

using BuiltinFn = Cell* (*)(Cell* sp);

// One word of code: an opcode, a 16-bit integer operand, or a reference operand.
union Instruction {
    int16_t op;
    int16_t ival;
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
static_assert(sizeof(Instruction) == 8, "an Instruction is one 8-byte word");

constexpr size_t block_words = 4096;

struct SpecialBlock {
    Instruction* base;   // null until the first section
    size_t end;          // words written
    size_t capacity;     // words allocated
};

enum CodeScope : int16_t { scope_main = 0, scope_begin = 1, scope_end = 2, scope_function = 3 };

extern Instruction* emit_ptr;
extern Instruction* main_block;      // null when there is no main code
extern size_t main_block_words;      // allocated size, for freeing
extern SpecialBlock begin_block;
extern SpecialBlock end_block;
extern Instruction* saved_main_ptr;
extern CodeScope code_scope;
extern Instruction* main_loop_start;

// One past the last word the block being compiled may hold; emitting beyond it is a limit report.
extern Instruction* emit_limit;

void init_code();
// Emission goes to the main block again (after a BEGIN, END or function section).
void switch_to_main_block();
// Emission goes to a new function code block of block_words words.
Instruction* open_function_block();
// Start of the block selected by a scope (main, BEGIN, END, or the given function's code).
Instruction* scope_block_start(int scope, FunctionBlock* function);
void open_special_block(SpecialBlock* b);
void close_special_block(SpecialBlock* b);
int code_offset();
void emit_op(Opcode op);
void emit_int(int value);
void emit_ptr_word(void* p);
void emit_double(double* d);
void emit_op_ptr(Opcode op, void* p);
void emit_op_int(Opcode op, int value);
void emit_jump(Opcode op, Instruction* target);  // target null: forward, patched later
void patch_jump(Instruction* target);
void open_loop();
void add_loop_exit(int type, Instruction* offset_word);
void close_loop(Instruction* break_target, Instruction* continue_target);
void save_code(Instruction* start, size_t words);
size_t restore_code(Instruction* destination);
void finish_function_code(FunctionBlock* f);
void finish_code();

// Free a block the interpreter no longer needs (BEGIN after jmain, main at the end of input).
void free_begin_block();
void free_main_block();
void free_end_block();
