// Code blocks: emission, forward jumps, loop exits, moved code, and the final touches that make the
// blocks executable.
#include "compiler/code.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "values/diagnostics.h"
#include "compiler/functions.h"
#include "compiler/listing.h"
#include "compiler/scanner.h"
#include "values/pool.h"

Instruction* emit_ptr;
Instruction* emit_limit;
Instruction* main_block;
size_t main_block_words;
SpecialBlock begin_block;
SpecialBlock end_block;
Instruction* saved_main_ptr;
CodeScope code_scope = CodeScope::scope_main;
int16_t dump_flag = 0;

namespace {

struct PendingJump {
    PendingJump* next;
    Instruction* offset_word;
};

struct LoopExitNode {
    LoopExitNode* next;
    LoopExit type;
    Instruction* offset_word;
};

struct MovedCode {
    MovedCode* next;
    Instruction* copy;   // null for an empty piece
    uint16_t words;
};

PendingJump* pending_jumps;
LoopExitNode* loop_exits;
MovedCode* moved_code;
int moved_pieces;   // pieces now out of their block: the newest one's number
PatchSite* patch_sites;

// Every patch site of the block being compiled.
template <class Visit> void for_each_patch_site(Visit visit) {
    for (PatchSite* site = patch_sites; site; site = site->next)
        if (site->scope == code_scope && (code_scope != CodeScope::scope_function || site->function == current_function))
            visit(*site);
}

void detach_patch_sites(int start, int words, int piece) {
    for_each_patch_site([&](PatchSite& site) {
        if (site.moved_piece == 0 && site.offset >= start && site.offset < start + words) {
            site.offset = static_cast<uint16_t>(site.offset - start);
            site.moved_piece = static_cast<uint16_t>(piece);
        }
    });
}

void attach_patch_sites(int piece, int destination) {
    for_each_patch_site([&](PatchSite& site) {
        if (site.moved_piece == piece) {
            site.offset = static_cast<uint16_t>(site.offset + destination);
            site.moved_piece = 0;
        }
    });
}

// Offset of a word in the block being compiled.
int offset_in_block(const Instruction* word) {
    const Instruction* start = scope_block_start(code_scope, current_function);
    return start ? static_cast<int>(word - start) : 0;
}

struct ListedFunction {
    ListedFunction* next;
    FunctionBlock* function;
};

ListedFunction* listed_functions;

[[noreturn]] void block_full() {
    const char* what = "MAIN code";
    switch (code_scope) {
    case CodeScope::scope_begin: what = "BEGIN code"; break;
    case CodeScope::scope_end: what = "END code"; break;
    case CodeScope::scope_function: what = "function code size"; break;
    case CodeScope::scope_main: break;
    }
    report_limit_exceeded(what, block_words);
}

inline Instruction* next_word() {
    if (emit_ptr >= emit_limit) block_full();
    return emit_ptr++;
}

Instruction* new_block() { return static_cast<Instruction*>(pool_alloc(block_words)); }

int32_t offset_between(Instruction* offset_word, Instruction* target) {
    return static_cast<int32_t>(target - offset_word);
}

// The opcode word, once the table says op takes operands of exactly these kinds.
void emit_opcode(Opcode op, [[maybe_unused]] std::initializer_list<OperandKind> kinds) {
    assert(valid_opcode(op) && opcode_info[op].has_operands(kinds));
    next_word()->op = op;
}

void emit_int(int value) { next_word()->ival = value; }

// An opcode with one reference operand, written to the union member of its kind.
template <class T> void emit_with_operand(Opcode op, OperandKind kind, T Instruction::*member, T value) {
    emit_opcode(op, {kind});
    next_word()->*member = value;
}

void free_main_block() {
    pool_free(main_block, main_block_words);
    main_block = nullptr;
}

}  // namespace

// Starts the code of a program afresh: the blocks of an earlier one are returned and what an
// abandoned compilation left is dropped (the compiler's fuzzer compiles many in one process).
void init_code() {
    for (SpecialBlock* b : {&begin_block, &end_block}) {
        if (b->base) pool_free(b->base, b->capacity);
        *b = {};
    }
    if (main_block) free_main_block();
    pending_jumps = nullptr;
    loop_exits = nullptr;
    moved_code = nullptr;
    patch_sites = nullptr;
    listed_functions = nullptr;
    main_block = new_block();
    main_block_words = block_words;
    emit_ptr = main_block;
    emit_limit = main_block + block_words;
    code_scope = CodeScope::scope_main;
    emit_op(op_omain);
}

void switch_to_main_block() {
    emit_ptr = saved_main_ptr;
    emit_limit = main_block + block_words;
    code_scope = CodeScope::scope_main;
}

Instruction* open_function_block() {
    saved_main_ptr = emit_ptr;
    Instruction* code = new_block();
    emit_ptr = code;
    emit_limit = code + block_words;
    code_scope = CodeScope::scope_function;
    return code;
}

Instruction* scope_block_start(CodeScope scope, FunctionBlock* function) {
    switch (scope) {
    case CodeScope::scope_begin: return begin_block.base;
    case CodeScope::scope_end: return end_block.base;
    case CodeScope::scope_function: return function ? function->code : nullptr;
    default: return main_block;
    }
}

void open_special_block(SpecialBlock* b) {
    saved_main_ptr = emit_ptr;
    if (!b->base) {
        b->base = new_block();
        b->end = 0;
    } else {
        b->base = static_cast<Instruction*>(
            pool_resize(b->base, b->capacity * sizeof(Instruction), block_words * sizeof(Instruction)));
    }
    b->capacity = block_words;
    emit_ptr = b->base + b->end;
    emit_limit = b->base + block_words;
}

void close_special_block(SpecialBlock* b) {
    size_t n = static_cast<size_t>(emit_ptr - b->base);
    emit_ptr = saved_main_ptr;
    emit_limit = main_block + block_words;
    b->base = static_cast<Instruction*>(
        pool_resize(b->base, b->capacity * sizeof(Instruction), (n + 2) * sizeof(Instruction)));
    b->end = n;
    b->capacity = n + 2;
}

int code_offset() {
    Instruction* start = scope_block_start(code_scope, current_function);
    return start ? static_cast<int>(emit_ptr - start) : 0;
}

void emit_op(Opcode op) { emit_opcode(op, {}); }

void emit_op(Opcode op, Cell* c) { emit_with_operand(op, operand_cell, &Instruction::cell, c); }

void emit_op(Opcode op, Cell* c, int index) {
    emit_opcode(op, {operand_cell, operand_int});
    next_word()->cell = c;
    emit_int(index);
}

void emit_op(Opcode op, double* d) { emit_with_operand(op, operand_double, &Instruction::dbl, d); }

void emit_op(Opcode op, String* s) { emit_with_operand(op, operand_string, &Instruction::str, s); }

void emit_op(Opcode op, ArrayTable* a) { emit_with_operand(op, operand_array, &Instruction::array, a); }

void emit_op(Opcode op, RegexMachine* m) { emit_with_operand(op, operand_regex, &Instruction::re, m); }

void emit_op(Opcode op, BuiltinFn f) { emit_with_operand(op, operand_builtin, &Instruction::builtin, f); }

void emit_op(Opcode op, FunctionBlock* f, int count) {
    emit_opcode(op, {operand_function, operand_int});
    next_word()->fn = f;
    emit_int(count);
}

void emit_op_int(Opcode op, int value) {
    emit_opcode(op, {operand_int});
    emit_int(value);
}

Instruction* emit_op_branch(Opcode op) {
    emit_opcode(op, {operand_branch});
    Instruction* offset_word = next_word();
    offset_word->ival = 0;
    return offset_word;
}

void emit_range() {
    emit_opcode(op_range, {operand_int, operand_branch, operand_branch, operand_branch});
    emit_int(1);
    emit_int(0);
    emit_int(0);
    emit_int(0);
}

void emit_loop_step(Instruction* body, ArrayScan* scan) {
    emit_jump(op_aloop, body);
    next_word()->scan = scan;
}

void emit_jump(Opcode op, Instruction* target) {
    if (compile_errors) return;
    assert(valid_opcode(op) && opcode_info[op].operands > 0 && opcode_info[op].kinds[0] == operand_branch);
    next_word()->op = op;
    Instruction* offset_word = next_word();
    if (target) {
        offset_word->ival = offset_between(offset_word, target);
    } else {
        offset_word->ival = 0;
        auto* node = pool_new<PendingJump>();
        node->next = pending_jumps;
        node->offset_word = offset_word;
        pending_jumps = node;
    }
}

void patch_jump(Instruction* target) {
    if (compile_errors || !pending_jumps) return;
    PendingJump* node = pending_jumps;
    pending_jumps = node->next;
    node->offset_word->ival = offset_between(node->offset_word, target);
    pool_delete(node);
}

void open_loop() { add_loop_exit(LoopExit::loop_marker, nullptr); }

void add_loop_exit(LoopExit type, Instruction* offset_word) {
    if (compile_errors) return;
    if (type != LoopExit::loop_marker && !loop_exits) {
        report_compile_error("%s statement outside of loop", type == LoopExit::break_jump ? "break" : "continue");
        return;
    }
    auto* node = pool_new<LoopExitNode>();
    node->next = loop_exits;
    node->type = type;
    node->offset_word = offset_word;
    loop_exits = node;
}

void close_loop(Instruction* break_target, Instruction* continue_target) {
    if (compile_errors) return;
    while (LoopExitNode* node = loop_exits) {
        loop_exits = node->next;
        LoopExit type = node->type;
        if (type == LoopExit::break_jump) node->offset_word->ival = offset_between(node->offset_word, break_target);
        else if (type == LoopExit::continue_jump)
            node->offset_word->ival = offset_between(node->offset_word, continue_target);
        pool_delete(node);
        if (type == LoopExit::loop_marker) break;
    }
}

void add_patch_site(PatchSite* site) {
    site->function = current_function;
    site->scope = code_scope;
    site->offset = static_cast<uint16_t>(code_offset());
    site->moved_piece = 0;
    site->previous = nullptr;
    site->next = patch_sites;
    if (patch_sites) patch_sites->previous = site;
    patch_sites = site;
}

void drop_patch_site(PatchSite* site) {
    if (site != patch_sites && !site->previous) return;   // never added, or dropped
    if (site->next) site->next->previous = site->previous;
    if (site->previous) site->previous->next = site->next;
    else patch_sites = site->next;
    site->next = site->previous = nullptr;
}

void save_code(Instruction* start, size_t words) {
    if (compile_errors) return;
    auto* node = pool_new<MovedCode>();
    node->next = moved_code;
    node->words = static_cast<uint16_t>(words);
    node->copy = nullptr;
    if (words) {
        node->copy = static_cast<Instruction*>(pool_alloc(words));
        std::memcpy(node->copy, start, words * sizeof(Instruction));
    }
    moved_code = node;
    detach_patch_sites(offset_in_block(start), static_cast<int>(words), ++moved_pieces);
}

size_t restore_code(Instruction* destination) {
    if (compile_errors || !moved_code) return 0;
    MovedCode* node = moved_code;
    moved_code = node->next;
    size_t n = node->words;
    if (n) {
        if (destination + n > emit_limit) block_full();
        std::memcpy(destination, node->copy, n * sizeof(Instruction));
        pool_free(node->copy, n);
    }
    pool_delete(node);
    attach_patch_sites(moved_pieces--, offset_in_block(destination));
    return n;
}

void finish_function_code(FunctionBlock* f) {
    size_t tail = dump_flag ? 2 : 1;
    size_t n = static_cast<size_t>(emit_ptr - f->code) + tail;
    if (n > block_words - 1) report_limit_exceeded("function code size", block_words);
    emit_op(op_ret0);
    if (dump_flag) {
        emit_op(op_code_end);
        auto* node = pool_new<ListedFunction>();
        node->next = listed_functions;
        node->function = f;
        listed_functions = node;
    }
    f->code = static_cast<Instruction*>(
        pool_resize(f->code, block_words * sizeof(Instruction), n * sizeof(Instruction)));
}

void list_functions() {
    while (ListedFunction* node = listed_functions) {
        listed_functions = node->next;
        std::fprintf(stderr, "function %s\n", node->function->name);
        list_code(node->function->code, stderr);
        pool_delete(node);
    }
}

Program finish_code() {
    Program program{};
    if (end_block.base) {
        Instruction* p = end_block.base + end_block.end;
        p[0].op = op_exit0;
        p[1].op = op_code_end;
        program.end = {end_block.base, end_block.capacity};
    }
    size_t main_words = static_cast<size_t>(emit_ptr - main_block);
    if (!end_block.base && main_words == 1) {
        free_main_block();
    } else {
        if (main_words + 2 > block_words) report_limit_exceeded("MAIN code", block_words);
        emit_op(nr_referenced ? op_ol_gl_nr : op_ol_gl);
        emit_op(op_code_end);
        main_words += 2;
        main_block = static_cast<Instruction*>(pool_resize(
            main_block, main_block_words * sizeof(Instruction), main_words * sizeof(Instruction)));
        main_block_words = main_words;
        emit_ptr = main_block;
        program.main = {main_block, main_words};
        program.main_loop_start = main_block + (main_words - 2);
    }
    if (begin_block.base) {
        Instruction* p = begin_block.base + begin_block.end;
        p[0].op = main_block ? op_jmain : op_exit0;
        p[1].op = op_code_end;
        emit_ptr = begin_block.base;
        program.begin = {begin_block.base, begin_block.capacity};
    }
    if (dump_flag) {
        list_functions();
        if (begin_block.base) {
            std::fputs("BEGIN\n", stderr);
            list_code(begin_block.base, stderr);
        }
        if (end_block.base) {
            std::fputs("END\n", stderr);
            list_code(end_block.base, stderr);
        }
        if (main_block) {
            std::fputs("MAIN\n", stderr);
            list_code(main_block, stderr);
        }
        std::fflush(stderr);
    }
    if (!begin_block.base && !main_block) program_exit(0);
    return program;
}
