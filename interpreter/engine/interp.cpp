// The interpreter loop: the evaluation stack and its segments, the dispatch over the opcode table,
// user-function calls with their frames, pattern ranges, and the program flow from BEGIN through
// the record loop to END.
#include "engine/interp.h"

#include <cmath>
#include <csetjmp>
#include <cstring>

#include "data/header.h"
#include "data/record.h"
#include "builtins/print.h"
#include "data/vars.h"
#include "data/array.h"
#include "data/array_sort.h"
#include "engine/compare.h"
#include "values/fpe.h"
#include "values/diagnostics.h"
#include "data/symbols.h"
#include "io/input.h"
#include "data/re_cache.h"
#include "regex/re_match.h"
#include "values/convert.h"

Cell scratch_cell;
int16_t exit_status = 0;
ProgramPosition program_positions[max_program_positions];
int program_position_count = 0;
int current_position = -1;

namespace {

// ---- the evaluation stack -------------------------------------------------------------------
//
// Segments of Cells.  The base segment is static; its empty position is the Cell just below its
// first Cell (storage[0], never written).  Any other segment comes from the pool, of any size,
// and its first Cell plays that role.  Pushes made by this loop never go past stack_guard, which
// leaves room at the top of every segment for the Cells the built-ins and print use above the
// stack pointer they are given.
//
// The stack grows by activations.  A function entered above stack_limit (half its segment) moves
// to a fresh segment, and an activation whose own pushes reach stack_guard moves them to a
// segment twice the size.  Nothing points into an activation's pushes (the addresses it pushes are
// of variables, fields, elements and frame slots, all below them), so they can move; the
// activation goes home to the segment it was entered in when it ends.

constexpr size_t segment_cells = 256;
constexpr size_t guard_cells = 8;

Cell base_storage[segment_cells + 1];
Cell* const empty_stack = &base_storage[0];

Cell* stack_base;
Cell* stack_limit;
Cell* stack_guard;

inline void set_segment(Cell* base, size_t cells) {
    stack_base = base;
    stack_limit = base + cells / 2;
    stack_guard = base + cells - guard_cells;
}
inline void set_base_segment() { set_segment(&base_storage[1], segment_cells); }
inline size_t segment_size() { return static_cast<size_t>(stack_guard - stack_base) + guard_cells; }
inline size_t segment_units(size_t cells) { return units_for_bytes(cells * sizeof(Cell)); }

// A fresh segment of `cells` Cells becomes the one in use; its empty position is returned.
Cell* enter_new_segment(size_t cells) {
    auto* segment = static_cast<Cell*>(pool_alloc(segment_units(cells)));
    set_segment(segment, cells);
    return segment;
}

// The segment an activation was entered in, while it works in one of its own (base null: it is
// at home).
struct Home {
    Cell* base = nullptr;
    size_t cells = 0;
};

inline Home here() { return {stack_base, segment_size()}; }

// The activation's own pushes, (bottom, sp], move to a segment of twice the size; its home
// afterwards.  A segment the activation had moved to already is given back.  The new stack
// pointer is stack_base plus as many Cells as lay above the bottom.
__attribute__((noinline, cold)) Home grow_stack(Cell* sp, Cell* entry_sp, Home home) {
    Cell* bottom = home.base ? stack_base : entry_sp;
    size_t live = static_cast<size_t>(sp - bottom);
    Cell* old_base = stack_base;
    size_t old_cells = segment_size();
    size_t cells = 2 * old_cells > live + segment_cells ? 2 * old_cells : live + segment_cells;
    if (!home.base) home = here();
    Cell* segment = enter_new_segment(cells);
    std::memcpy(static_cast<void*>(segment + 1), bottom + 1, live * sizeof(Cell));
    if (old_base != home.base) pool_free(old_base, segment_units(old_cells));
    return home;
}

__attribute__((noinline, cold)) void return_home(Home home) {
    pool_free(stack_base, segment_units(segment_size()));
    set_segment(home.base, home.cells);
}

// Back in the segment the activation was entered in.  With keep_top the value on top (one was
// pushed) goes to entry_sp + 1, which is returned; else entry_sp.
inline Cell* go_home(Cell* sp, Cell* entry_sp, Home& home, bool keep_top) {
    if (keep_top && sp != entry_sp + 1) entry_sp[1] = *sp;   // the value's reference moves with it
    if (__builtin_expect(home.base != nullptr, 0)) {
        return_home(home);
        home = {};
    }
    return keep_top ? entry_sp + 1 : entry_sp;
}

// ---- call nesting ---------------------------------------------------------------------------
//
// A user-function call does not nest run_code: the caller's activation is kept in a CallFrame
// and the loop goes on in the callee, so the host stack never limits recursion.  The depth is
// capped so that a runaway recursion ends quickly, in a limit report, instead of using up memory.

constexpr unsigned max_call_depth = 1000000;

struct ScanNode;

// A call in progress: its caller's activation, and what the return has to undo.
struct CallFrame {
    Instruction* return_pc;
    Cell* caller_frame;
    Cell* caller_entry_sp;
    Home caller_home;
    ScanNode* caller_scans;
    int caller_position;
    FunctionBlock* function;
    Cell* frame;         // the callee's first parameter
    Cell* first_local;   // the first parameter the call did not supply
    Cell* result_slot;   // where the arguments began in the caller's segment
    Home frame_home;     // where the arguments were pushed, when the frame moved to a segment of its own
};

CallFrame* call_frames;
size_t call_frame_capacity;
unsigned call_depth;

[[noreturn]] void call_nesting_exceeded() { report_runtime_limit_exceeded("function call nesting", max_call_depth); }

CallFrame& push_call_frame() {
    if (call_depth == max_call_depth) call_nesting_exceeded();
    if (call_depth == call_frame_capacity) {
        size_t grown = call_frame_capacity ? 2 * call_frame_capacity : 64;
        void* table = call_frames ? pool_resize(call_frames, call_frame_capacity * sizeof(CallFrame), grown * sizeof(CallFrame))
                                  : pool_alloc(units_for_bytes(grown * sizeof(CallFrame)));
        call_frames = static_cast<CallFrame*>(table);
        call_frame_capacity = grown;
    }
    return call_frames[call_depth++];
}

// ---- program flow ---------------------------------------------------------------------------

Program program;              // the blocks still to run; BEGIN and main are given back when left
Instruction* first_rule;
int first_rule_position = -1;   // the line instruction that opened the first rule, taken by ol_gl
jmp_buf to_end;               // exit0 abandons every activation and starts END from run_program
// next or nextfile run inside a function (the modern profile): each activation returns until the
// rules' own takes it, where it acts; 0 when none is on its way.
Opcode pending_next = op_code_end;
bool in_main_rules = false;   // from omain until END starts

// The BEGINFILE or ENDFILE rules under way: the list and the next one.
Instruction** file_rules;
size_t file_rule_next;

// Where the records' loop goes when a file begins or ends: the first of that kind's rules, or,
// without any, on (after an ENDFILE: to the next file).
Instruction* start_file_rules(Instruction** rules) {
    file_rules = rules;
    file_rule_next = 1;
    return rules ? rules[0] : nullptr;
}

// After the ENDFILE rules: the next file and its BEGINFILE rules, or the records' loop, which
// finds no file left and goes to END.
Instruction* after_file_end() {
    next_main_input(false);
    Instruction* first = main_input_left() ? start_file_rules(program.beginfile) : nullptr;
    return first ? first : program.main_loop_start;
}
int range_runs = 0;           // nested activations of range patterns now running
Instruction* end_code_start;  // END code, once it has been entered

// The END block is marked absent when it starts so that exit and its own exit0 end the program.
Instruction* take_end_block() {
    Instruction* start = program.end.code;
    program.end.code = nullptr;
    return start;
}

void drop_block(CodeBlock& b) {
    if (b.code) {
        pool_free(b.code, b.words);
        b.code = nullptr;
    }
}

void drop_begin_block() { drop_block(program.begin); }
void drop_main_block() { drop_block(program.main); }

[[noreturn]] void do_exit0() {
    in_main_rules = false;
    if (!program.end.code) program_exit(exit_status);
    end_code_start = take_end_block();
    drop_begin_block();
    drop_main_block();
    set_base_segment();
    call_depth = 0;   // every call in progress is abandoned
    longjmp(to_end, 1);
}

// ---- for-in scan states ---------------------------------------------------------------------
//
// Each activation keeps its own scan for every loop it has entered, keyed by the loop's ArrayScan
// in the code, so that recursion through a loop never disturbs the outer activation's scan.

struct ScanNode {
    ScanNode* next;
    const ArrayScan* key;
    ArrayScan scan;
};

// The scans of one activation: a short list, empty (one null pointer in the frame of run_code)
// until the activation enters a loop.
struct ScanSet {
    ScanNode* head = nullptr;

    ArrayScan* find(const ArrayScan* key) {
        for (ScanNode* n = head; n; n = n->next)
            if (n->key == key) return &n->scan;
        return nullptr;
    }
    ArrayScan* find_or_add(const ArrayScan* key) {
        if (ArrayScan* s = find(key)) return s;
        ScanNode* n = pool_new<ScanNode>();
        n->next = head;
        n->key = key;
        n->scan.sorted = nullptr;
        head = n;
        return &n->scan;
    }
    void clear() {
        while (head) {
            ScanNode* n = head;
            head = n->next;
            end_scan(&n->scan);
            pool_delete(n);
        }
    }
};

// ---- helpers for the opcodes ------------------------------------------------------------------

// An address slot: only `ref` counts; the type is cleared so that no stale String type lingers.
inline void set_address(Cell* c, void* p) {
    c->type = CELL_UNSET;
    c->ref = p;
}

// A copy of a value Cell (types up to CELL_MAYBENUM) made here rather than in cellcpy: the whole
// Cell, and one more reference to its String if it holds one.
inline void copy_value(Cell* d, const Cell* s) {
    if (s->type == CELL_NUMBER) {
        d->type = CELL_NUMBER;
        d->num = s->num;
    } else if (__builtin_expect(s->type <= CELL_MAYBENUM, 1)) {
        *d = *s;
        if (holds_string(s)) retain_string(string_of(s));
    } else {
        cellcpy(d, s);
    }
}

// Truth of the test and not opcodes.
inline int truth_of(Cell* c) {
    return truth(c, [] { report_internal_error("bad type on eval stack"); });
}

// The truth of a value slot, which is then released.
inline int take_truth(Cell* c) {
    if (c->type == CELL_NUMBER) return c->num != 0;
    int t = test(c);
    release_value(c);
    return t;
}

inline double number_of(Cell* c) {
    if (c->type != CELL_NUMBER) cast_to_number(c);
    return c->num;
}

inline int field_index(Cell* c) { return computed_field_index(number_of(c)); }

// The column of the header name in a value slot (0: none), the slot made a String for a message.
inline int header_column_of(Cell* c) {
    if (!holds_string(c)) cast_to_string(c);
    return header_column(text_of(c), string_of(c)->len);
}

// $i by value into a stack slot: a field the record does not have is the empty string.
inline void push_field(Cell* slot, int i) {
    if (i == 0) {
        copy_value(slot, record_cell());
    } else if (Cell* f = field_for_read(i)) {
        copy_value(slot, f);
    } else {
        set_string(slot, retain_string(empty_string));
    }
}

// The value of a field as the field compound assignments and increments read it: a field above
// the field count reads as the empty string.
void read_field(Cell* target, Cell* into) {
    if (Cell* value = field_value_at(target)) copy_value(into, value);
    else set_string(into, retain_string(empty_string));
}

enum class ArithOp { add, sub, mul, div, mod, pow };

// Whole operands take the integer remainder, which is exact and much cheaper than fmod; the
// result keeps fmod's sign, a zero included.
inline double remainder_of(double a, double b) {
    constexpr double exact = 9007199254740992.0;  // 2^53
    if (a > -exact && a < exact && b > -exact && b < exact) {
        long long x = static_cast<long long>(a), y = static_cast<long long>(b);
        if (x == a && y == b && y != 0) {
            long long r = x % y;
            return r != 0 ? static_cast<double>(r) : a < 0 ? -0.0 : 0.0;
        }
    }
    return checked_mod(a, b);
}

template <ArithOp op> inline double arith(double a, double b) {
    switch (op) {
    case ArithOp::add:
        return checked_finite(a + b);
    case ArithOp::sub:
        return checked_finite(a - b);
    case ArithOp::mul:
        return checked_finite(a * b);
    case ArithOp::div:
        return checked_div(a, b);
    case ArithOp::mod:
        return remainder_of(a, b);
    case ArithOp::pow:
        return checked_pow(a, b);
    }
    return 0;
}

// left, right -> number
template <ArithOp op> inline Cell* binary(Cell* sp) {
    Cell* left = sp - 1;
    if (left->type != CELL_NUMBER || sp->type != CELL_NUMBER) cast_pair_to_number(left);
    left->num = arith<op>(left->num, sp->num);
    return left;
}

// address, value -> number
template <ArithOp op> inline Cell* compound(Cell* sp) {
    double v = number_of(sp);
    Cell* target = static_cast<Cell*>(sp[-1].ref);
    if (target->type != CELL_NUMBER) cast_to_number(target);
    double r = arith<op>(target->num, v);
    target->num = r;
    --sp;
    set_number(sp, r);
    return sp;
}

// field address, value -> number
template <ArithOp op> inline Cell* field_compound(Cell* sp) {
    double v = number_of(sp);
    Cell* target = static_cast<Cell*>(sp[-1].ref);
    release_value(&scratch_cell);
    read_field(target, &scratch_cell);
    cast_to_number(&scratch_cell);
    scratch_cell.num = arith<op>(scratch_cell.num, v);
    --sp;
    set_number(sp, scratch_cell.num);
    assign_field(target, &scratch_cell);
    return sp;
}

// address -> old or new number.  The post forms leave the old value as a number, so that an unset
// counter yields 0 (a[n++] starts at a[0]) and "3x" yields 3.
template <int delta, bool post> inline void increment(Cell* sp) {
    Cell* target = static_cast<Cell*>(sp->ref);
    if (target->type != CELL_NUMBER) cast_to_number(target);
    double old = target->num;
    target->num = old + delta;
    set_number(sp, post ? old : target->num);
}

// field address -> old or new number, as above.
template <int delta, bool post> inline void field_increment(Cell* sp) {
    Cell* target = static_cast<Cell*>(sp->ref);
    release_value(&scratch_cell);
    read_field(target, &scratch_cell);
    cast_to_number(&scratch_cell);
    double old = scratch_cell.num;
    scratch_cell.num = old + delta;
    set_number(sp, post ? old : scratch_cell.num);
    assign_field(target, &scratch_cell);
}

template <Opcode op> inline bool relation(Cell* left) {
    int c;
    if (left->type == CELL_NUMBER && left[1].type == CELL_NUMBER) {
        double a = left->num, b = left[1].num;
        c = a > b ? 1 : a >= b ? 0 : -1;
    } else {
        c = compare(left);
    }
    switch (op) {
    case op_eq:
        return c == 0;
    case op_neq:
        return c != 0;
    case op_lt:
        return c < 0;
    case op_lte:
        return c <= 0;
    case op_gt:
        return c > 0;
    default:
        return c >= 0;
    }
}

// A value's text for matching: unset and numbers are converted, strings used as they are.
inline int match_value(Cell* c, RegexMachine* re) {
    if (c->type == CELL_UNSET || c->type == CELL_NUMBER) cast_to_string(c);
    const String* s = string_of(c);
    int r = REtest(s->text, s->len, re);
    release_value(c);
    return r;
}

// The frame of a call: the arguments pushed up to sp, then the missing parameters as locals.  A
// frame whose locals would not fit in the segment in use moves, arguments and all, to a fresh
// segment that holds them.  Returns the stack pointer after the locals.
Cell* push_frame(CallFrame& c, int n, Cell* sp) {
    const FunctionBlock* f = c.function;
    Cell* frame = sp - n + 1;
    c.result_slot = frame;
    c.frame_home = {};
    if (f->param_count > n && sp + (f->param_count - n) >= stack_guard) {
        c.frame_home = here();
        Cell* segment = enter_new_segment(f->param_count + segment_cells);
        if (n > 0) std::memcpy(static_cast<void*>(segment + 1), frame, static_cast<size_t>(n) * sizeof(Cell));
        frame = segment + 1;
        sp = frame + n - 1;
    }
    c.frame = frame;
    c.first_local = sp + 1;
    const SymbolKind* kinds = f->param_kinds;
    for (int i = n; i < f->param_count; ++i) {
        ++sp;
        sp->type = CELL_UNSET;
        sp->ref = kinds[i] == kind_local_array ? new_array() : nullptr;
    }
    return sp;
}

// The parameters of a call whose callee entered at entry_sp are released (local arrays freed, the
// caller's arrays left alone) and a frame segment is given back.
void release_frame(const CallFrame& c, Cell* entry_sp) {
    const SymbolKind* kinds = c.function->param_kinds;
    for (Cell* p = entry_sp; p >= c.frame; --p) {
        if (kinds[p - c.frame] == kind_local_array) {
            if (p >= c.first_local) free_array(static_cast<ArrayTable*>(p->ref));
        } else {
            release_value(p);
        }
    }
    if (c.frame_home.base) {
        pool_free(stack_base, segment_units(segment_size()));
        set_segment(c.frame_home.base, c.frame_home.cells);
    }
}

}  // namespace

// ---- the loop ---------------------------------------------------------------------------------

// Every push checks first, before any effect: without room the opcode runs again once the
// stack has grown.
#define PUSH_ROOM() \
    if (__builtin_expect(sp >= stack_guard, 0)) goto grow

// An opcode's entry: the switch reaches it on the first step, the threaded jumps after that.
#define OP(name) \
    case op_##name: \
    L_##name:

// Without global common-subexpression elimination and cross-jumping, g++ keeps one indirect jump
// at the end of every opcode instead of merging them back into a single shared dispatch.
__attribute__((optimize("no-gcse", "no-crossjumping"))) Cell* run_code(Instruction* pc, Cell* sp, Cell* frame) {
    // The activation running: its frame (null outside functions), the stack pointer it was entered
    // with, its home segment while it works in another, its for-in scans.  A call keeps the
    // caller's in a CallFrame; calls made by this run return to it before it ends.
    Cell* entry_sp = sp;
    Home home;
    if (frame && sp > stack_limit) {
        home = here();
        sp = enter_new_segment(segment_cells);
    }
    ScanSet scans;
    const unsigned base_depth = call_depth;

    // Threaded dispatch: every opcode ends by jumping straight to the next one's code.
    static void* const dispatch[opcode_count] = {
#define X(num, name, operands, effect, meaning) &&L_##name,
#include "engine/opcodes.def"
#undef X
    };
    Opcode op;
#define NEXT()                                                                \
    do {                                                                      \
        op = static_cast<Opcode>(pc->op);                                     \
        ++pc;                                                                 \
        if (__builtin_expect(!valid_opcode(op), 0)) goto bad_opcode;          \
        goto* dispatch[op];                                                   \
    } while (0)

    for (;;) {
        op = static_cast<Opcode>(pc->op);
        ++pc;
        switch (op) {
        // ---- fields
        OP(fe_pusha) {
            int i = field_index(sp);
            set_address(sp, i == 0 ? record_cell() : field_for_address(field_cell(i), i));
            NEXT();
        }
        OP(fe_pushv) {
            int i = field_index(sp);
            Cell* target = i == 0 ? record_cell() : field_for_address(field_cell(i), i);
            *sp = sp[-1];
            set_address(sp - 1, target);
            NEXT();
        }
        OP(fe_pushi) {
            int i = field_index(sp);
            push_field(sp, i);
            NEXT();
        }
        OP(h_pusha) {
            int i = header_column_of(sp);
            if (i == 0) report_runtime_error("no column named \"%s\" in the header", text_of(sp));
            release_value(sp);
            set_address(sp, field_for_address(field_cell(i), i));
            NEXT();
        }
        OP(h_pushi) {
            int i = header_column_of(sp);
            release_value(sp);
            if (i == 0) set_string(sp, retain_string(empty_string));
            else push_field(sp, i);
            NEXT();
        }
        OP(f_pusha)
            PUSH_ROOM();
            set_address(++sp, field_for_address(pc[0].cell, pc[1].ival));
            pc += 2;
            NEXT();
        OP(f_pushi)
            PUSH_ROOM();
            push_field(++sp, pc[1].ival);
            pc += 2;
            NEXT();
        OP(push_record)
            PUSH_ROOM();
            copy_value(++sp, record_cell());
            NEXT();
        OP(record_pusha)
            PUSH_ROOM();
            set_address(++sp, record_cell());
            NEXT();
        OP(recvar_pusha)
            // A store into NF, FS or the others must find the record split as it was read.
            PUSH_ROOM();
            ensure_split();
            set_address(++sp, pc->cell);
            ++pc;
            NEXT();
        OP(print_record)
            // The field or record is written from where it lies, no String made for it.
            print_field(0);
            NEXT();
        OP(print_field)
            print_field(pc->ival);
            ++pc;
            NEXT();
        OP(nf_pushi)
            PUSH_ROOM();
            ensure_split();
            copy_value(++sp, nf_cell);
            NEXT();

        // ---- block ends
        OP(code_end)
        OP(stop)
            scans.clear();
            if (home.base) sp = go_home(sp, entry_sp, home, sp > stack_base);
            return sp;

        // ---- pushes
        OP(pushc)
            PUSH_ROOM();
            copy_value(++sp, pc->cell);
            ++pc;
            NEXT();
        OP(pushd)
            PUSH_ROOM();
            set_number(++sp, *pc->dbl);
            ++pc;
            NEXT();
        OP(pushs)
            PUSH_ROOM();
            set_string(++sp, retain_string(pc->str));
            ++pc;
            NEXT();
        OP(pushint)
            PUSH_ROOM();
            set_count(++sp, pc->ival);
            sp->ref = nullptr;   // a count of 2 to 4 reads as a String type: no stale String here
            ++pc;
            NEXT();
        OP(pusha)
        OP(a_pusha)
            PUSH_ROOM();
            set_address(++sp, pc->ptr);
            ++pc;
            NEXT();
        OP(pushi)
            PUSH_ROOM();
            copy_value(++sp, pc->cell);
            ++pc;
            NEXT();
        OP(l_pusha)
            PUSH_ROOM();
            set_address(++sp, frame + pc->ival);
            ++pc;
            NEXT();
        OP(l_pushi)
            PUSH_ROOM();
            copy_value(++sp, frame + pc->ival);
            ++pc;
            NEXT();
        OP(la_pusha)
            PUSH_ROOM();
            set_address(++sp, frame[pc->ival].ref);
            ++pc;
            NEXT();

        // ---- array elements
        OP(ae_pusha)
        OP(lae_pusha) {
            ArrayTable* t = op == op_ae_pusha ? pc->array : static_cast<ArrayTable*>(frame[pc->ival].ref);
            Cell* e = lookup_element(t, sp, lookup_create);
            release_value(sp);
            set_address(sp, e);
            ++pc;
            NEXT();
        }
        // An assignment's target element is found only once its value is known, so that a value
        // that deletes the element or re-splits the array cannot leave the store in a deleted node.
        OP(ae_finda)
        OP(lae_finda) {
            ArrayTable* t = op == op_ae_finda ? pc->array : static_cast<ArrayTable*>(frame[pc->ival].ref);
            Cell* e = lookup_element(t, sp - 1, lookup_create);
            release_value(sp - 1);
            set_address(sp - 1, e);
            ++pc;
            NEXT();
        }
        // The modern profile's order: the value first, then the subscript, so the two change places.
        OP(ae_findv)
        OP(lae_findv) {
            ArrayTable* t = op == op_ae_findv ? pc->array : static_cast<ArrayTable*>(frame[pc->ival].ref);
            Cell* e = lookup_element(t, sp, lookup_create);
            release_value(sp);
            *sp = sp[-1];
            set_address(sp - 1, e);
            ++pc;
            NEXT();
        }
        OP(ae_pushi)
        OP(lae_pushi) {
            ArrayTable* t = op == op_ae_pushi ? pc->array : static_cast<ArrayTable*>(frame[pc->ival].ref);
            Cell* e = lookup_element(t, sp, lookup_create);
            release_value(sp);
            copy_value(sp, e);
            ++pc;
            NEXT();
        }
        OP(a_test) {
            Cell* e = lookup_element(static_cast<ArrayTable*>(sp->ref), sp - 1, lookup_find);
            --sp;
            release_value(sp);
            set_number(sp, e != nullptr);
            NEXT();
        }
        OP(a_del)
            delete_element(static_cast<ArrayTable*>(sp->ref), sp - 1);
            release_value(sp - 1);
            sp -= 2;
            NEXT();
        OP(a_clear)
            clear_array(static_cast<ArrayTable*>(sp->ref));
            --sp;
            NEXT();
        OP(a_cat)
            sp = join_subscripts(sp, pc->ival, subsep_cell);
            ++pc;
            NEXT();

        // ---- stack
        OP(pop)
            if (sp->type != CELL_NUMBER) release_value(sp);
            --sp;
            NEXT();
        OP(dup)
            PUSH_ROOM();
            copy_value(sp + 1, sp);
            ++sp;
            NEXT();

        // ---- arithmetic
        OP(add)
            if (sp->type == CELL_NUMBER && sp[-1].type == CELL_NUMBER) {
                --sp;
                sp->num = checked_finite(sp->num + sp[1].num);
            } else {
                sp = binary<ArithOp::add>(sp);
            }
            NEXT();
        OP(sub)
            if (sp->type == CELL_NUMBER && sp[-1].type == CELL_NUMBER) {
                --sp;
                sp->num = checked_finite(sp->num - sp[1].num);
            } else {
                sp = binary<ArithOp::sub>(sp);
            }
            NEXT();
        OP(mul)
            sp = binary<ArithOp::mul>(sp);
            NEXT();
        OP(div)
            sp = binary<ArithOp::div>(sp);
            NEXT();
        OP(mod)
            sp = binary<ArithOp::mod>(sp);
            NEXT();
        OP(pow)
            sp = binary<ArithOp::pow>(sp);
            NEXT();
        OP(uminus)
            sp->num = -number_of(sp);
            NEXT();
        OP(uplus)
            number_of(sp);
            NEXT();

        // ---- truth
        OP(not) {
            int t = truth_of(sp);
            release_value(sp);
            set_number(sp, !t);
            NEXT();
        }
        OP(test) {
            int t = truth_of(sp);
            release_value(sp);
            set_number(sp, t);
            NEXT();
        }

        // ---- for-in loops
        OP(s_aloop) {
            Instruction* loop = pc + pc->ival;  // the aloop instruction
            ArrayScan* s = scans.find_or_add(loop[2].scan);
            s->variable = static_cast<Cell*>(sp[-1].ref);
            s->table = static_cast<ArrayTable*>(sp->ref);
            s->bucket = -1;
            s->node = nullptr;
            end_scan(s);   // a loop left early and entered again
            SortOrder order;
            if (procinfo_array && for_in_order(&order)) [[unlikely]]
                start_scan_in_order(s, order);
            sp -= 2;
            pc = scan_next(s) ? pc + 1 : loop + 3;
            NEXT();
        }
        OP(aloop) {
            ArrayScan* s = scans.find(pc[1].scan);
            if (s && scan_next(s)) pc += pc->ival;
            else pc += 2;
            NEXT();
        }

        // ---- concatenation
        OP(cat) {
            Cell* left = sp - 1;
            if (left->type != CELL_STRING || sp->type != CELL_STRING) cast_pair_to_string(left);
            String* a = string_of(left);
            String* b = string_of(sp);
            size_t len = size_t{a->len} + b->len;
            String* r = make_string_of_length(len);
            std::memcpy(r->text, a->text, a->len);
            std::memcpy(r->text + a->len, b->text, b->len);
            release_string(a);
            release_string(b);
            left->ref = r;
            sp = left;
            NEXT();
        }

        // ---- assignment
        OP(assign) {
            if (sp->type == CELL_MAYBENUM) resolve_maybe_numeric(sp);
            Cell* target = static_cast<Cell*>(sp[-1].ref);
            release_value(target);
            copy_value(target, sp);
            --sp;
            *sp = sp[1];  // the value slot's reference passes to the result
            NEXT();
        }
        OP(add_asg)
            sp = compound<ArithOp::add>(sp);
            NEXT();
        OP(sub_asg)
            sp = compound<ArithOp::sub>(sp);
            NEXT();
        OP(mul_asg)
            sp = compound<ArithOp::mul>(sp);
            NEXT();
        OP(div_asg)
            sp = compound<ArithOp::div>(sp);
            NEXT();
        OP(mod_asg)
            sp = compound<ArithOp::mod>(sp);
            NEXT();
        OP(pow_asg)
            sp = compound<ArithOp::pow>(sp);
            NEXT();
        OP(f_assign) {
            if (sp->type == CELL_MAYBENUM) resolve_maybe_numeric(sp);
            Cell* target = static_cast<Cell*>(sp[-1].ref);
            assign_field(target, sp);
            release_value(sp);
            --sp;
            copy_value(sp, target);
            NEXT();
        }
        OP(f_add_asg)
            sp = field_compound<ArithOp::add>(sp);
            NEXT();
        OP(f_sub_asg)
            sp = field_compound<ArithOp::sub>(sp);
            NEXT();
        OP(f_mul_asg)
            sp = field_compound<ArithOp::mul>(sp);
            NEXT();
        OP(f_div_asg)
            sp = field_compound<ArithOp::div>(sp);
            NEXT();
        OP(f_mod_asg)
            sp = field_compound<ArithOp::mod>(sp);
            NEXT();
        OP(f_pow_asg)
            sp = field_compound<ArithOp::pow>(sp);
            NEXT();

        // ---- built-ins and printing
        OP(call_builtin)
        OP(call_print)
            sp = pc->builtin(sp);
            ++pc;
            NEXT();

        // ---- increments
        OP(post_inc)
            increment<1, true>(sp);
            NEXT();
        OP(post_dec)
            increment<-1, true>(sp);
            NEXT();
        OP(pre_inc)
            increment<1, false>(sp);
            NEXT();
        OP(pre_dec)
            increment<-1, false>(sp);
            NEXT();
        OP(f_post_inc)
            field_increment<1, true>(sp);
            NEXT();
        OP(f_post_dec)
            field_increment<-1, true>(sp);
            NEXT();
        OP(f_pre_inc)
            field_increment<1, false>(sp);
            NEXT();
        OP(f_pre_dec)
            field_increment<-1, false>(sp);
            NEXT();

        // ---- jumps
        OP(jmp)
            pc += pc->ival;
            NEXT();
        OP(jnz) {
            int t = take_truth(sp);
            --sp;
            pc += t ? pc->ival : 1;
            NEXT();
        }
        OP(jz) {
            int t = take_truth(sp);
            --sp;
            pc += t ? 1 : pc->ival;
            NEXT();
        }

        // ---- comparisons
        OP(eq)
            set_number(sp - 1, relation<op_eq>(sp - 1));
            --sp;
            NEXT();
        OP(neq)
            set_number(sp - 1, relation<op_neq>(sp - 1));
            --sp;
            NEXT();
        OP(lt)
            set_number(sp - 1, relation<op_lt>(sp - 1));
            --sp;
            NEXT();
        OP(lte)
            set_number(sp - 1, relation<op_lte>(sp - 1));
            --sp;
            NEXT();
        OP(gt)
            set_number(sp - 1, relation<op_gt>(sp - 1));
            --sp;
            NEXT();
        OP(gte)
            set_number(sp - 1, relation<op_gte>(sp - 1));
            --sp;
            NEXT();

        // ---- matching
        OP(match0) {
            PUSH_ROOM();
            ++sp;
            int r;
            if (holds_string(record_cell())) {
                const String* s = string_of(field0_cell);
                r = REtest(s->text, s->len, pc->re);
            } else {
                copy_value(sp, field0_cell);
                cast_to_string(sp);
                r = REtest(text_of(sp), string_of(sp)->len, pc->re);
                release_value(sp);
            }
            set_number(sp, r);
            ++pc;
            NEXT();
        }
        OP(match1)
            set_number(sp, match_value(sp, pc->re));
            ++pc;
            NEXT();
        OP(match2) {
            cast_to_regex(sp);
            RegexMachine* re = static_cast<RegexMachine*>(sp->ref);
            --sp;
            set_number(sp, match_value(sp, re));
            NEXT();
        }

        // ---- program flow
        OP(exit)
            exit_status = to_int16(number_of(sp));   // the low 16 bits, as exit keeps its status
            --sp;
            do_exit0();
        OP(exit0)
            do_exit0();
        OP(line)
            current_position = pc->ival;
            ++pc;
            NEXT();
        OP(next)
            sp = go_home(sp, entry_sp, home, false);
            pc = program.main_loop_start;
            NEXT();
        OP(nextfile)
            end_main_input_file();
            sp = go_home(sp, entry_sp, home, false);
            pc = program.main_loop_start;
            NEXT();
        OP(range) {
            Instruction* flag = pc;
            if (flag->ival) {
                ++range_runs;
                Cell* v = run_code(flag + 4, sp, frame);
                --range_runs;
                if (__builtin_expect(pending_next != op_code_end, 0)) goto unwind_next;
                if (!take_truth(v)) {
                    pc = flag + flag[3].ival;
                    NEXT();
                }
                flag->ival = 0;
            }
            ++range_runs;
            Cell* v = run_code(flag + flag[1].ival, sp, frame);
            --range_runs;
            if (__builtin_expect(pending_next != op_code_end, 0)) goto unwind_next;
            flag->ival = static_cast<int16_t>(take_truth(v));
            pc = flag + flag[2].ival;
            NEXT();
        }
        OP(call) {
            CallFrame& c = push_call_frame();
            c.return_pc = pc + 2;
            c.caller_frame = frame;
            c.caller_entry_sp = entry_sp;
            c.caller_home = home;
            c.caller_scans = scans.head;
            c.caller_position = current_position;
            c.function = pc->fn;
            if (!c.function->code) report_internal_error("call of a function without code");
            sp = push_frame(c, pc[1].ival, sp);
            frame = c.frame;
            entry_sp = sp;
            home = {};
            scans.head = nullptr;
            if (sp > stack_limit) {
                home = here();
                sp = enter_new_segment(segment_cells);
            }
            current_position = c.function->entry_position;
            pc = c.function->code;
            NEXT();
        }
        OP(next_f)
        OP(nextfile_f)
            pending_next = op;
            goto unwind_next;
        OP(ret0)
            PUSH_ROOM();
            (++sp)->type = CELL_UNSET;
            [[fallthrough]];
        OP(ret) {
            if (call_depth == base_depth) report_internal_error("return outside a function");
            scans.clear();
            go_home(sp, entry_sp, home, true);
            const CallFrame& c = call_frames[--call_depth];
            Cell result = entry_sp[1];
            release_frame(c, entry_sp);
            *c.result_slot = result;
            sp = c.result_slot;
            pc = c.return_pc;
            frame = c.caller_frame;
            entry_sp = c.caller_entry_sp;
            home = c.caller_home;
            scans.head = c.caller_scans;
            // The caller's statement is where a later error in it happened, not the callee's last one.
            current_position = c.caller_position;
            if (__builtin_expect(pending_next != op_code_end, 0)) goto unwind_next;
            NEXT();
        }
        OP(ol_gl)
        OP(ol_gl_nr) {
            size_t length = 0;
            char* record = input_read_record(main_input, &length);
            if (!record && main_file_ended) [[unlikely]] {   // BEGINFILE and ENDFILE rules exist
                main_file_ended = false;
                Instruction* first = start_file_rules(program.endfile);
                pc = first ? first : after_file_end();
                NEXT();
            }
            if (!record) {
                in_main_rules = false;
                if (!program.end.code) program_exit(0);
                pc = take_end_block();
                drop_main_block();
                sp = go_home(sp, entry_sp, home, false);
                NEXT();
            }
            set_record_borrowed(record, length, main_input);
            if (op == op_ol_gl_nr) {
                if (nr_cell->type != CELL_NUMBER || fnr_cell->type != CELL_NUMBER) cast_pair_to_number(nr_cell);
                nr_cell->num += 1;
                fnr_cell->num += 1;
            }
            current_position = first_rule_position;
            pc = first_rule;
            NEXT();
        }
        OP(omain)
            in_main_rules = true;
            if (program.beginfile || program.endfile) stop_at_file_end = true;
            if (!main_input) open_main_input();
            first_rule = pc;
            // The first rule's position is set by the record loop itself: one dispatch less a record.
            if (pc->op == op_line) {
                first_rule_position = pc[1].ival;
                first_rule = pc + 2;
            }
            pc = program.main_loop_start;
            if (program.beginfile && main_input_left()) pc = start_file_rules(program.beginfile);
            NEXT();
        OP(file_rule_done) {
            sp = go_home(sp, entry_sp, home, false);
            if (Instruction* next = file_rules[file_rule_next]) {
                ++file_rule_next;
                pc = next;
            } else {
                pc = file_rules == program.endfile ? after_file_end() : program.main_loop_start;
            }
            NEXT();
        }
        OP(jmain)
            drop_begin_block();
            pc = program.main.code;
            NEXT();
        }
        // next or nextfile from a function: a function returns, a range pattern's activation too,
        // and the rules' activation takes the next record.  Each gives up the values of the
        // expression it leaves unfinished: its own pushes, (bottom, sp], where addresses are unset
        // Cells and counts hold no reference.
    unwind_next:
        for (Cell *c = sp, *bottom = home.base ? stack_base : entry_sp; c > bottom; --c)
            if (holds_string(c) && c->ref) release_string(string_of(c));
        if (frame) {
            sp = go_home(sp, entry_sp, home, false);
            goto L_ret0;
        }
        if (range_runs > 0) return go_home(sp, entry_sp, home, false);
        if (!in_main_rules)
            report_runtime_error("improper use of %s in a function called from BEGIN or END",
                                 pending_next == op_next_f ? "next" : "nextfile");
        if (pending_next == op_nextfile_f) end_main_input_file();
        pending_next = op_code_end;
        sp = go_home(sp, entry_sp, home, false);
        pc = program.main_loop_start;
        NEXT();
    grow: {
        size_t live = static_cast<size_t>(sp - (home.base ? stack_base : entry_sp));
        home = grow_stack(sp, entry_sp, home);
        sp = stack_base + live;
        --pc;   // the opcode whose push found no room
        NEXT();
    }
        // Only a word outside the opcode table gets here.
    bad_opcode:
        report_internal_error("bad opcode");
    }
}
#undef NEXT
#undef OP

void run_program(const Program& compiled) {
    program = compiled;
    static Instruction* start;
    start = program.begin.code ? program.begin.code : program.main.code;
    set_base_segment();
    if (setjmp(to_end)) start = end_code_start;
    run_code(start, empty_stack, nullptr);
    program_exit(exit_status);
}
