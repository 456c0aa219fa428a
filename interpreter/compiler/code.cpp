// Code blocks: emission, forward jumps, loop exits, moved code, and the final touches that make the
// blocks executable.
#include "compiler/code.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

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
    size_t words;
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
        if (site.moved_piece == 0 && site.offset >= static_cast<uint32_t>(start) &&
            site.offset < static_cast<uint32_t>(start + words)) {
            site.offset = static_cast<uint32_t>(site.offset - start);
            site.moved_piece = static_cast<uint32_t>(piece);
        }
    });
}

void attach_patch_sites(int piece, int destination) {
    for_each_patch_site([&](PatchSite& site) {
        if (site.moved_piece == static_cast<uint32_t>(piece)) {
            site.offset = static_cast<uint32_t>(site.offset + destination);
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

// ---- code areas
//
// A block being compiled lies in an area of address space reserved whole when the block opens and
// committed as the compiler writes into it: the block grows without ever moving, since the
// grammar's values, pending jumps and loop exits point into it.  When the block is finished its
// code is copied to a pool block of its exact size and the area is given back.  Two are open at
// once (the main block, and a BEGIN, END or function block beside it), more only after a syntax
// error left a section unfinished.

struct CodeArea {
    Instruction* base;        // null when the slot is free
    size_t reserved_words;    // the most the block can grow to
    size_t committed_words;   // writable so far
};
std::vector<CodeArea> areas;

constexpr size_t largest_area_words = size_t{1} << 27;   // 1 GiB of code, where the host allows it
constexpr size_t first_commit_words = 4096;
constexpr int code_access = PROT_READ | PROT_WRITE;

[[noreturn]] void code_memory_exhausted() {
    report_error("out of memory");
    program_exit(fatal_status);
}

// The area of an open block; with null, a free slot.
CodeArea* area_of(const Instruction* base) {
    for (CodeArea& a : areas)
        if (a.base == base) return &a;
    return nullptr;
}

// A new area with its first words writable.  The reservation shrinks where the host refuses a
// large one (a limit on address space): the block can then grow less far.
Instruction* open_area() {
    CodeArea* a = area_of(nullptr);
    if (!a) a = &areas.emplace_back();
    for (size_t words = largest_area_words;; words /= 2) {
        void* p = mmap(nullptr, words * sizeof(Instruction), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            *a = {static_cast<Instruction*>(p), words, 0};
            break;
        }
        if (words <= first_commit_words) code_memory_exhausted();
    }
    if (mprotect(a->base, first_commit_words * sizeof(Instruction), code_access) != 0) {
        munmap(a->base, a->reserved_words * sizeof(Instruction));
        a->base = nullptr;
        code_memory_exhausted();
    }
    a->committed_words = first_commit_words;
    return a->base;
}

// Room for the words up to `end` in the area at base; false when the reservation ends first.
bool commit_area(CodeArea* a, const Instruction* end) {
    size_t needed = static_cast<size_t>(end - a->base);
    if (needed <= a->committed_words) return true;
    if (needed > a->reserved_words) return false;
    size_t words = a->committed_words;
    while (words < needed) words *= 2;
    if (words > a->reserved_words) words = a->reserved_words;
    if (mprotect(a->base + a->committed_words, (words - a->committed_words) * sizeof(Instruction), code_access) != 0)
        code_memory_exhausted();
    a->committed_words = words;
    return true;
}

void release_area(CodeArea* a) {
    munmap(a->base, a->reserved_words * sizeof(Instruction));
    *a = {};
}

// The finished block: its first `words` words in a pool block of that size; the area goes.
Instruction* close_area(Instruction* base, size_t words) {
    CodeArea* a = area_of(base);
    if (!a) report_internal_error("close of a code block that is not open");
    auto* code = static_cast<Instruction*>(pool_alloc(words));
    std::memcpy(code, base, words * sizeof(Instruction));
    release_area(a);
    return code;
}

// A block given back: an open area, or a finished pool block of `words` words.
void release_block(Instruction* code, size_t words) {
    if (CodeArea* a = area_of(code)) release_area(a);
    else pool_free(code, words);
}

[[noreturn]] void block_full(size_t words) {
    const char* what = "MAIN code";
    switch (code_scope) {
    case CodeScope::scope_begin: what = "BEGIN code"; break;
    case CodeScope::scope_end: what = "END code"; break;
    case CodeScope::scope_function: what = "function code size"; break;
    case CodeScope::scope_main: break;
    }
    report_limit_exceeded(what, static_cast<unsigned>(words));
}

// The block being compiled, where emit_ptr is, takes words up to `end`: more of its area is
// committed.
void make_room(const Instruction* end) {
    CodeArea* a = nullptr;
    for (CodeArea& open : areas)
        if (open.base && emit_ptr >= open.base && emit_ptr <= open.base + open.committed_words) a = &open;
    if (!a) report_internal_error("emission outside an open code block");
    if (!commit_area(a, end)) block_full(a->reserved_words);
    emit_limit = a->base + a->committed_words;
}

inline Instruction* next_word() {
    if (emit_ptr >= emit_limit) make_room(emit_ptr + 1);
    return emit_ptr++;
}

// The end of the writable part of an open block.
Instruction* limit_of(Instruction* base) {
    CodeArea* a = area_of(base);
    return a ? a->base + a->committed_words : base;
}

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
    release_block(main_block, main_block_words);
    main_block = nullptr;
}

}  // namespace

// Starts the code of a program afresh: the blocks of an earlier one are returned and what an
// abandoned compilation left is dropped (the compiler's fuzzer compiles many in one process).
void init_code() {
    for (SpecialBlock* b : {&begin_block, &end_block}) {
        if (b->base) release_block(b->base, b->capacity);
        *b = {};
    }
    if (main_block) free_main_block();
    for (CodeArea& a : areas)   // a function block an abandoned compilation left open
        if (a.base) release_area(&a);
    pending_jumps = nullptr;
    loop_exits = nullptr;
    moved_code = nullptr;
    patch_sites = nullptr;
    listed_functions = nullptr;
    main_block = open_area();
    main_block_words = 0;
    emit_ptr = main_block;
    emit_limit = limit_of(main_block);
    code_scope = CodeScope::scope_main;
    emit_op(op_omain);
}

void switch_to_main_block() {
    emit_ptr = saved_main_ptr;
    emit_limit = limit_of(main_block);
    code_scope = CodeScope::scope_main;
}

Instruction* open_function_block() {
    saved_main_ptr = emit_ptr;
    Instruction* code = open_area();
    emit_ptr = code;
    emit_limit = limit_of(code);
    code_scope = CodeScope::scope_function;
    return code;
}

Instruction* scope_block_start(CodeScope scope, FunctionBlock* function) {
    switch (scope) {
    case CodeScope::scope_begin: return begin_block.base;
    case CodeScope::scope_end: return end_block.base;
    case CodeScope::scope_function:
        // Where the block was compiled, to which its sites' offsets count: a finished function
        // whose calls skip its leading line instruction has its code two words further on.
        if (!function || !function->code) return nullptr;
        return function->code - (function->entry_position >= 0 ? 2 : 0);
    default: return main_block;
    }
}

void open_special_block(SpecialBlock* b) {
    saved_main_ptr = emit_ptr;
    Instruction* area = open_area();
    if (!b->base) {
        b->end = 0;
    } else {
        // A later section goes on after the earlier ones.
        CodeArea* a = area_of(area);
        if (!commit_area(a, area + b->end)) block_full(a->reserved_words);
        std::memcpy(area, b->base, b->end * sizeof(Instruction));
        release_block(b->base, b->capacity);   // an area still, when its section never closed
    }
    b->base = area;
    b->capacity = 0;
    emit_ptr = b->base + b->end;
    emit_limit = limit_of(b->base);
}

// The block keeps two words more than its code for the tail finish_code writes.
void close_special_block(SpecialBlock* b) {
    size_t n = static_cast<size_t>(emit_ptr - b->base);
    emit_ptr = saved_main_ptr;
    emit_limit = limit_of(main_block);
    CodeArea* a = area_of(b->base);
    if (!commit_area(a, b->base + n + 2)) block_full(a->reserved_words);
    b->base = close_area(b->base, n + 2);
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
    node->words = words;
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
        if (destination + n > emit_limit) make_room(destination + n);
        std::memcpy(destination, node->copy, n * sizeof(Instruction));
        pool_free(node->copy, n);
    }
    pool_delete(node);
    attach_patch_sites(moved_pieces--, offset_in_block(destination));
    return n;
}

void finish_function_code(FunctionBlock* f) {
    emit_op(op_ret0);
    if (dump_flag) {
        emit_op(op_code_end);
        auto* node = pool_new<ListedFunction>();
        node->next = listed_functions;
        node->function = f;
        listed_functions = node;
    }
    f->code = close_area(f->code, static_cast<size_t>(emit_ptr - f->code));
    // The call sets the position of the body's first statement: one dispatch less a call.
    if (f->code && f->code[0].op == op_line) {
        f->entry_position = f->code[1].ival;
        f->code += 2;
    }
}

void list_functions() {
    while (ListedFunction* node = listed_functions) {
        listed_functions = node->next;
        std::fprintf(stderr, "function %s\n", node->function->name);
        list_code(node->function->code, stderr);
        pool_delete(node);
    }
}

namespace {
// The entries of the BEGINFILE and ENDFILE bodies, as offsets into the main block (it may move).
std::vector<size_t> file_rule_offsets[2];

Instruction** file_rule_list(const std::vector<size_t>& offsets) {
    if (offsets.empty()) return nullptr;
    auto** list = new Instruction*[offsets.size() + 1];
    for (size_t i = 0; i < offsets.size(); ++i) list[i] = main_block + offsets[i];
    list[offsets.size()] = nullptr;
    return list;
}
}  // namespace

void note_file_rule(bool endfile) { file_rule_offsets[endfile].push_back(static_cast<size_t>(emit_ptr - main_block)); }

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
        emit_op(nr_referenced ? op_ol_gl_nr : op_ol_gl);
        emit_op(op_code_end);
        main_words += 2;
        main_block = close_area(main_block, main_words);
        main_block_words = main_words;
        emit_ptr = main_block;
        program.main = {main_block, main_words};
        program.main_loop_start = main_block + (main_words - 2);
        program.beginfile = file_rule_list(file_rule_offsets[0]);
        program.endfile = file_rule_list(file_rule_offsets[1]);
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
