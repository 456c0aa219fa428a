// The code blocks being compiled: emission, jumps, loop exits, moved code, and the Program they become.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/program.h"

struct FunctionBlock;

struct SpecialBlock {
    Instruction* base;   // null until the first section
    size_t end;          // words written
    size_t capacity;     // words allocated
};

enum class CodeScope : int16_t { scope_main, scope_begin, scope_end, scope_function };

// What a loop-exit node stands for: the mark of a loop, or a break or continue jump in it.
enum class LoopExit : int16_t { loop_marker, break_jump, continue_jump };

extern Instruction* emit_ptr;
extern Instruction* main_block;      // null when there is no main code
extern size_t main_block_words;      // size once finished, for freeing
extern SpecialBlock begin_block;
extern SpecialBlock end_block;
extern Instruction* saved_main_ptr;
extern CodeScope code_scope;
extern int16_t dump_flag;   // -W D: finish_code lists the compiled code

// One past the last word of the block being compiled that is writable now; emitting beyond it
// makes more of the block writable.
extern Instruction* emit_limit;

void init_code();
// Emission goes to the main block again (after a BEGIN, END or function section).
void switch_to_main_block();
// Emission goes to a new function code block, which grows as it is written.
Instruction* open_function_block();
// Start of the block selected by a scope (main, BEGIN, END, or the given function's code).
Instruction* scope_block_start(CodeScope scope, FunctionBlock* function);
void open_special_block(SpecialBlock* b);
void close_special_block(SpecialBlock* b);
int code_offset();
// One instruction with its operands; each form checks that the opcode takes operands of its kinds.
void emit_op(Opcode op);
void emit_op(Opcode op, Cell* c);
void emit_op(Opcode op, Cell* c, int index);
void emit_op(Opcode op, double* d);
void emit_op(Opcode op, String* s);
void emit_op(Opcode op, ArrayTable* a);
void emit_op(Opcode op, RegexMachine* m);
void emit_op(Opcode op, BuiltinFn f);
void emit_op(Opcode op, FunctionBlock* f, int count);
void emit_op_int(Opcode op, int value);
// A jump whose offset someone else fills in (a loop exit, a moved condition); returns its offset word.
Instruction* emit_op_branch(Opcode op);
// range with its flag set and its three offsets still to be filled.
void emit_range();
// A for-in loop's step back to the body, and its loop state.
void emit_loop_step(Instruction* body, ArrayScan* scan);
void emit_jump(Opcode op, Instruction* target);  // target null: forward, patched later
void patch_jump(Instruction* target);
// A BEGINFILE or ENDFILE rule's body starts here, in the main block (finish_code lists them).
void note_file_rule(bool endfile);
void open_loop();
void add_loop_exit(LoopExit type, Instruction* offset_word);
void close_loop(Instruction* break_target, Instruction* continue_target);
// A word of code to be patched once something still open is learnt (the push of an argument or
// of a length(x) whose kind is unknown).  The code module keeps every live site, so that code
// save_code takes out of its block carries the sites in it: while the piece is out they count
// from its start and carry its number, and restore_code counts them from where it puts the piece.
struct PatchSite {
    PatchSite* next;
    PatchSite* previous;
    FunctionBlock* function;   // the block the site is in: this function's code, else the scope's
    CodeScope scope;
    uint32_t offset;        // words from the start of its block (of its piece while moved)
    uint32_t moved_piece;   // not 0 while the site is in a piece moved out of the block
};
// The next word to be emitted becomes a site.  A site must be dropped before its storage goes;
// dropping one never added does nothing.
void add_patch_site(PatchSite* site);
void drop_patch_site(PatchSite* site);
void save_code(Instruction* start, size_t words);
size_t restore_code(Instruction* destination);
void finish_function_code(FunctionBlock* f);
// The final touches, and the listing when it is asked for; the blocks pass to the Program.
Program finish_code();
