// Code generation for the grammar's actions.  The drawings above the emitters show the code
// each construct compiles to; jumps are resolved through the stacks of code.cpp.
#include "compiler/codegen.h"

#include <vector>

#include "builtins/builtins.h"
#include "data/csv.h"
#include "data/record.h"
#include "data/separators.h"
#include "builtins/print.h"
#include "data/array.h"
#include "values/diagnostics.h"
#include "compiler/functions.h"
#include "data/symbols.h"
#include "io/files.h"
#include "data/re_cache.h"
#include "values/cell.h"
#include "values/pool.h"
#include "values/profile.h"

// The last line mark emitted, for emit_line_mark.
namespace {
// Where the last fe_pusha of a computed field target was written: an assignment to it may move it.
Instruction* computed_field_address = nullptr;
void emit_computed_field_address() {
    computed_field_address = emit_ptr;
    emit_op(op_fe_pusha);
}

CodeScope last_mark_scope;
FunctionBlock* last_mark_function;
}  // namespace

namespace {

Opcode incdec_op(int which, bool field, bool post) {
    bool inc = which == '+';
    if (field) return post ? (inc ? op_f_post_inc : op_f_post_dec) : (inc ? op_f_pre_inc : op_f_pre_dec);
    return post ? (inc ? op_post_inc : op_post_dec) : (inc ? op_pre_inc : op_pre_dec);
}

void emit_subscript_join(int count) {
    if (count > 1) emit_op_int(op_a_cat, count);
}

// A constant operand is exactly two words of code: the push and its operand.
bool is_two_words(Instruction* start, Opcode op) { return emit_ptr - start == 2 && start[0].op == op; }

// Replaces the two words at start by pushc and a new constant Cell holding s cast by `cast`.
void fold_string_constant(Instruction* start, void (*cast)(Cell*)) {
    Cell* c = new_cell();
    set_string(c, start[1].str);   // the code's reference passes to the Cell
    cast(c);
    start[0].op = op_pushc;
    start[1].cell = c;
}

void fold_regex_constant(Instruction* start) {
    Cell* c = new_cell();
    c->type = CELL_REGEX;
    c->ref = start[1].re;
    start[0].op = op_pushc;
    start[1].cell = c;
}

bool is_record_variable(const Cell* c) { return c >= nf_cell && c <= ofmt_cell; }

// A parameter's first use fixes its kind, also for the calls checked against this function.
void settle_parameter(Symbol* s, SymbolKind kind) {
    s->kind = kind;
    if (current_function && s->local_index < current_function->param_count)
        current_function->param_kinds[s->local_index] = kind;
}

// An element named as a target (A[k] = v, getline A[k] < f, ++A[k]) has its subscript compiled
// at once, but the push that finds the element waits for the construct that uses the target:
// an assignment finds it after its value and getline after its file (ae_finda), so that a value
// that clears, re-splits or deletes from the array cannot leave the store in a deleted element;
// the other uses find it at once (ae_pusha).  Targets nest as the grammar does, so the waiting
// elements form a stack, and the construct's target is the top one when it starts where the
// target's code does.
struct PendingElement {
    PendingElement* next;
    Instruction* start;
    Symbol* array;
};
PendingElement* pending_elements;

// The element waiting at start, taken off the stack; null for any other target.
Symbol* take_pending_element(Instruction* start) {
    PendingElement* p = pending_elements;
    if (!p || p->start != start) return nullptr;
    Symbol* array = p->array;
    pending_elements = p->next;
    pool_delete(p);
    return array;
}

// The element waiting at target, if any, found now.
void emit_target_address(Instruction* target) {
    if (Symbol* array = take_pending_element(target)) emit_variable_push(array, op_ae_pusha, op_lae_pusha);
}

// The element waiting at target, if any, found below the value now on top of the stack.
void emit_target_address_under_value(Instruction* target) {
    if (Symbol* array = take_pending_element(target)) emit_variable_push(array, op_ae_finda, op_lae_finda);
}

void drop_pending_elements() {
    while (pending_elements) take_pending_element(pending_elements->start);
}

}  // namespace

void forget_pending_targets() {
    drop_pending_elements();
    computed_field_address = nullptr;
}

// ---- names -------------------------------------------------------------------------------------

const char* type_to_str(SymbolKind kind) {
    switch (kind) {
    case kind_variable:
        return "variable";
    case kind_array:
        return "array";
    case kind_function:
        return "function";
    case kind_local_variable:
        return "local variable";
    case kind_local_array:
        return "local array";
    default:
        report_internal_error("type_to_str");
    }
}

void report_illegal_reference(Symbol* s) {
    report_compile_error("illegal reference to %s %s", type_to_str(s->kind), s->name);
}

void use_as_variable(Symbol* s) {
    switch (s->kind) {
    case kind_none:
        s->kind = kind_variable;
        s->payload.cell = new_cell();
        break;
    case kind_variable:
    case kind_local_variable:
        break;
    case kind_local_unknown:
        settle_parameter(s, kind_local_variable);
        break;
    default:
        report_illegal_reference(s);
    }
}

void use_as_array(Symbol* s) {
    switch (s->kind) {
    case kind_none:
        s->kind = kind_array;
        s->payload.array = new_array();
        break;
    case kind_array:
    case kind_local_array:
        break;
    case kind_local_unknown:
        settle_parameter(s, kind_local_array);
        break;
    default:
        report_illegal_reference(s);
    }
}

// A name used against its kind has been reported already; its push gets a null operand, since
// the program will not run.
void emit_variable_push(Symbol* s, Opcode global_op, Opcode local_op) {
    if (s->kind >= kind_local_unknown) emit_op_int(local_op, s->local_index);
    else if (opcode_info[global_op].kinds[0] == operand_array)
        emit_op(global_op, s->kind == kind_array ? s->payload.array : nullptr);
    else emit_op(global_op, s->kind == kind_variable ? s->payload.cell : nullptr);
}

void emit_array_ref(Symbol* s) {
    use_as_array(s);
    emit_variable_push(s, op_a_pusha, op_la_pusha);
}

// A field compiled as an address becomes a value push:
//   fe_pusha                          -> fe_pushi
//   record_pusha                      -> push_record
//   recvar_pusha RS|FS|CONVFMT|OFMT   -> pushi cell
//   recvar_pusha NF                   -> nf_pushi
//   f_pusha cell n                    -> f_pushi cell n
void field_address_to_value(Instruction* start) {
    if (emit_ptr == start) return;
    if (emit_ptr - start == 1 && start[0].op == op_record_pusha) {
        start[0].op = op_push_record;
    } else if (is_two_words(start, op_recvar_pusha)) {
        Cell* c = start[1].cell;
        emit_ptr = start;
        if (c == nf_cell) emit_op(op_nf_pushi);
        else emit_op(op_pushi, c);
    } else if (emit_ptr - start == 3 && start[0].op == op_f_pusha) {
        start[0].op = op_f_pushi;
    } else if (emit_ptr[-1].op == op_fe_pusha) {
        emit_ptr[-1].op = op_fe_pushi;
    } else if (emit_ptr[-1].op == op_h_pusha) {
        emit_ptr[-1].op = op_h_pushi;
    }
}

// ---- terms -------------------------------------------------------------------------------------

Instruction* emit_op_at(Opcode op, Instruction* value) {
    emit_op(op);
    return value;
}

Instruction* emit_constant_number(double* d) {
    Instruction* start = emit_ptr;
    emit_op(op_pushd, d);
    return start;
}

Instruction* emit_constant_string(String* s) {
    Instruction* start = emit_ptr;
    emit_op(op_pushs, s);
    return start;
}

Instruction* emit_regex_match(RegexMachine* m) {
    Instruction* start = emit_ptr;
    emit_op(op_match0, m);
    return start;
}

Instruction* emit_name_value(Symbol* s) {
    use_as_variable(s);
    Instruction* start = emit_ptr;
    emit_variable_push(s, op_pushi, op_l_pushi);
    return start;
}

Instruction* emit_name_address(Symbol* s) {
    Instruction* start = emit_ptr;
    use_as_variable(s);
    emit_variable_push(s, op_pusha, op_l_pusha);
    return start;
}

Instruction* emit_name_post_incdec(Symbol* s, int which) {
    Instruction* start = emit_name_address(s);
    emit_op(incdec_op(which, false, true));
    return start;
}

Instruction* emit_incdec(Instruction* value, int which, bool field, bool post) {
    if (!field) emit_target_address(value);
    emit_op(incdec_op(which, field, post));
    return value;
}

// A[i, j]: i, j, a_cat 2, ae_pushi A (ae_pusha for an address).
Instruction* emit_element(Symbol* s, int count, Instruction* mark, bool address) {
    emit_subscript_join(count);
    use_as_array(s);
    if (address) emit_variable_push(s, op_ae_pusha, op_lae_pusha);
    else emit_variable_push(s, op_ae_pushi, op_lae_pushi);
    return mark;
}

// A[i, j] as a target: i, j, a_cat 2; the element is found where the target is used.
Instruction* emit_element_target(Symbol* s, int count, Instruction* mark) {
    emit_subscript_join(count);
    use_as_array(s);
    auto* p = pool_new<PendingElement>();
    *p = {pending_elements, mark, s};
    pending_elements = p;
    return mark;
}

// x = v: pusha x, v, assign        A[k] = v: k, v, ae_finda A, assign    (and the compound forms)
namespace {
// The modern profile computes an assignment's value before its target, as other AWKs do: the
// target's code (a subscript, a field index) moves after the value's, and the instruction that
// finds the target takes the two in that order.
bool move_target_after_value(Instruction* target, Instruction* value) {
    if (profile != Profile::modern || value <= target) return false;
    save_code(target, static_cast<size_t>(value - target));
    save_code(value, static_cast<size_t>(emit_ptr - value));
    emit_ptr = target;
    emit_ptr += restore_code(emit_ptr);   // the value
    emit_ptr += restore_code(emit_ptr);   // the target
    return true;
}
}  // namespace

Instruction* emit_assignment(Opcode op, Instruction* target, Instruction* value) {
    if (pending_elements && pending_elements->start == target && move_target_after_value(target, value)) {
        if (Symbol* array = take_pending_element(target)) emit_variable_push(array, op_ae_findv, op_lae_findv);
    } else {
        emit_target_address_under_value(target);
    }
    emit_op(op);
    return target;
}

Instruction* emit_field_assignment(Opcode op, Instruction* target, Instruction* value) {
    // Only a computed field (its code ending in fe_pusha) has a target worth moving.
    const Opcode first = static_cast<Opcode>(target->op);
    const bool fixed = first == op_f_pusha || first == op_record_pusha || first == op_recvar_pusha || first == op_h_pusha;
    if (!fixed && computed_field_address == value - 1 && move_target_after_value(target, value))
        emit_ptr[-1].op = op_fe_pushv;
    computed_field_address = nullptr;
    emit_op(op);
    return target;
}

Instruction* settle_target(Instruction* target) {
    emit_target_address(target);
    return target;
}

Instruction* emit_element_post_incdec(Symbol* s, int count, Instruction* mark, int which) {
    emit_element(s, count, mark, true);
    emit_op(incdec_op(which, false, true));
    return mark;
}

// $0, NF and the other record variables, and $n each have an address push of their own.
Instruction* emit_field_address(Cell* c) {
    Instruction* start = emit_ptr;
    if (!is_field_cell(c)) {   // a constant index too large for a Cell of its own: pushd n, fe_pusha
        emit_op(op_pushd, &c->num);
        emit_op(op_fe_pusha);
    } else if (c == field0_cell) emit_op(op_record_pusha);
    else if (is_record_variable(c)) emit_op(op_recvar_pusha, c);
    else emit_op(op_f_pusha, c, field_index_of(c));
    return start;
}

Instruction* emit_dollar_name(Symbol* s) {
    Instruction* start = emit_name_value(s);
    emit_computed_field_address();
    return start;
}

Instruction* emit_dollar_element(Symbol* s, int count, Instruction* mark) {
    emit_element(s, count, mark, false);
    emit_computed_field_address();
    return mark;
}

Instruction* emit_dollar_term(Instruction* value) {
    emit_computed_field_address();
    return value;
}

// $NF, $$0: the field's value, fe_pusha
Instruction* emit_dollar_field(Cell* c) {
    Instruction* start = emit_field_address(c);
    field_address_to_value(start);
    return emit_dollar_term(start);
}

// @name: name, h_pusha (h_pushi as a value)
Instruction* emit_header_field(Instruction* name) {
    emit_op(op_h_pusha);
    return name;
}

Instruction* emit_field_value(Instruction* value) {
    field_address_to_value(value);
    return value;
}

// left ~ /re/  -> left, match1 re        left ~ "text" -> left, match1 (compiled now)
// left ~ expr  -> left, expr, match2     !~ adds not
Instruction* match_fold(Instruction* left, Instruction* right, int positive) {
    if (is_two_words(right, op_match0)) {
        right[0].op = op_match1;
    } else if (is_two_words(right, op_pushs)) {
        Cell* c = new_cell();
        set_string(c, right[1].str);
        cast_to_regex(c);
        right[0].op = op_match1;
        right[1].re = static_cast<RegexMachine*>(c->ref);
        free_cell(c);
    } else {
        emit_op(op_match2);
    }
    if (!positive) emit_op(op_not);
    return left;
}

// a || b: a, dup, jnz L, pop, b, L: test      (&& likewise with jz)
void emit_logical_mark(Opcode jump) {
    emit_op(op_dup);
    emit_jump(jump, nullptr);
    emit_op(op_pop);
}

Instruction* finish_logical(Instruction* value) {
    patch_jump(emit_ptr);
    emit_op(op_test);
    return value;
}

// c ? x : y: c, jz E, x, jmp F, E: y, F:
Instruction* finish_conditional(Instruction* value, Instruction* third) {
    patch_jump(emit_ptr);
    patch_jump(third);
    return value;
}

Instruction* emit_in_test(Instruction* value, Symbol* array) {
    emit_array_ref(array);
    emit_op(op_a_test);
    return value;
}

// (i, j) in A: i, j, a_cat 2, a_pusha A, a_test
Instruction* emit_paren_in_test(ParenList* list, Symbol* array) {
    Instruction* start = list->start;
    emit_op_int(op_a_cat, list->count);
    pool_delete(list);
    return emit_in_test(start, array);
}

ParenList* new_paren_list(Instruction* start) {
    auto* list = pool_new<ParenList>();
    list->start = start;
    list->count = 2;
    return list;
}

ParenList* extend_paren_list(ParenList* list) {
    ++list->count;
    return list;
}

int emit_print_paren_list(ParenList* list) {
    int count = list->count;
    pool_delete(list);
    return emit_print_count(count);
}

// substr(s, 2): s, 2, pushint 2, call_builtin substr (the count only when the arity varies)
Instruction* emit_builtin_call(const BuiltinRow* row, int count, Instruction* mark) {
    if (count < row->min_args || count > row->max_args)
        report_compile_error("wrong number of arguments in call to %s", row->name);
    if (row->min_args != row->max_args) emit_op_int(op_pushint, count);
    emit_op(op_call_builtin, row->function);
    return mark;
}

// length(A) of an array: a_pusha A, pushint 1, call_builtin array length.  A parameter of unknown
// kind keeps it: its l_pushi, pushint 1, length becomes the array form if the calls make it an
// array; so does a global name not used yet, once the program is read.  Any other name is an
// expression, as in length(x).
Instruction* emit_length_of_name(const BuiltinRow* row, Symbol* s, Instruction* mark) {
    if (s->kind == kind_array || s->kind == kind_local_array) {
        emit_array_ref(s);
        emit_op_int(op_pushint, 1);
        emit_op(op_call_builtin, bi_array_length);
        return mark;
    }
    if (s->kind == kind_local_unknown) {
        add_length_site(s->local_index);
        emit_variable_push(s, op_pushi, op_l_pushi);
    } else if (s->kind == kind_none) {
        add_global_length_site(s);
    } else {
        emit_name_value(s);
    }
    return emit_builtin_call(row, 1, mark);
}

Instruction* emit_match_groups(Instruction* value, Symbol* array) {
    emit_array_ref(array);
    emit_op(op_call_builtin, bi_match_groups);
    return value;
}

void emit_record_value() { emit_op(op_push_record); }

namespace {
// The sorts whose arguments are being read (one inside another's third argument is possible).
std::vector<BuiltinFn> pending_sorts;
}  // namespace

void open_file_rule(bool endfile) {
    emit_jump(op_jmp, nullptr);   // the record rules pass over the body
    note_file_rule(endfile);
}

void close_file_rule() {
    emit_op(op_file_rule_done);
    patch_jump(emit_ptr);
}

Instruction* emit_sort_source(BuiltinFn f, Symbol* source) {
    Instruction* start = emit_ptr;
    emit_array_ref(source);
    pending_sorts.push_back(f);
    return start;
}

Instruction* finish_sort(Instruction* mark, int count) {
    emit_op_int(op_pushint, count);
    emit_op(op_call_builtin, pending_sorts.back());
    pending_sorts.pop_back();
    return mark;
}

// split(s, A): s, a_pusha A, pushi fs_shadow, call_builtin split
Instruction* emit_split_array(Instruction* value, Symbol* array) {
    emit_array_ref(array);
    return value;
}

void emit_default_split_separator() { emit_op(op_pushi, &fs_shadow); }

void separator_fold(Instruction* value) {
    if (is_two_words(value, op_match0)) fold_regex_constant(value);
    else if (is_two_words(value, op_pushs)) fold_string_constant(value, cast_to_split_separator);
}

void regex_fold(Instruction* value) {
    if (is_two_words(value, op_match0)) fold_regex_constant(value);
    else if (is_two_words(value, op_pushs)) fold_string_constant(value, cast_to_regex);
}

Instruction* emit_call_builtin(BuiltinFn f, Instruction* value) {
    emit_op(op_call_builtin, f);
    return value;
}

// sub(r, s): r (folded), s (folded), f_pusha $0, call_builtin sub
Instruction* finish_sub(BuiltinFn f, Instruction* regex, Instruction* replacement, Instruction* tail) {
    if (tail - replacement == 2 && replacement[0].op == op_pushs)
        fold_string_constant(replacement, cast_to_replacement);
    return emit_call_builtin(f, regex);
}

Instruction* emit_record_target() {
    Instruction* start = emit_ptr;
    emit_op(op_record_pusha);
    return start;
}

// getline [target]: target (or f_pusha $0), pushint 0, call_builtin getline
Instruction* emit_plain_getline(Instruction* target) {
    if (target) emit_target_address(target);
    Instruction* start = target ? target : emit_record_target();
    emit_op_int(op_pushint, 0);
    emit_call_builtin(bi_getline, start);
    getline_pending = 0;
    return start;
}

// getline [target] < file: target, file, pushint -5, call_builtin getline
//                  getline A[k] < file: k, file, ae_finda A, pushint -5, call_builtin getline
Instruction* emit_file_getline(Instruction* value) {
    emit_target_address_under_value(value);
    emit_op_int(op_pushint, redirection_code(RedirectionKind::from_file));
    return emit_call_builtin(bi_getline, value);
}

// cmd | getline [target]: cmd, target (or f_pusha $0), pushint -4, call_builtin getline
Instruction* emit_command_getline(Instruction* value, Instruction* target) {
    if (target) emit_target_address(target);
    else emit_op(op_record_pusha);
    emit_op_int(op_pushint, redirection_code(RedirectionKind::from_command));
    return emit_call_builtin(bi_getline, value);
}

void set_getline_pending() { getline_pending = 1; }

Instruction* emit_user_call(FunctionBlock* f, Instruction* mark, ArgRecord* args) {
    emit_op(op_call, f, argument_count(args));
    check_call(f, code_scope, current_function, args, token_line);
    return mark;
}

// ---- program level -----------------------------------------------------------------------------

// pattern { action }: pattern, jz L, action, L:
void emit_pattern_jump() { emit_jump(op_jz, nullptr); }

void patch_pattern_jump() { patch_jump(emit_ptr); }

// p1, p2 { action }: range 1 o1 o2 o3, p1, stop, p2, stop, action   (offsets from the flag word)
void range_setup(Instruction* first) {
    save_code(first, static_cast<size_t>(emit_ptr - first));
    emit_ptr = first;
    emit_range();
    emit_ptr += restore_code(emit_ptr);
    emit_op(op_stop);
    first[2].ival = static_cast<int32_t>(emit_ptr - (first + 1));
}

void finish_range(Instruction* first, Instruction* action) {
    if (first[0].op != op_range) return;   // a compile error stopped the set-up
    first[3].ival = static_cast<int32_t>(action - (first + 1));
    first[4].ival = static_cast<int32_t>(emit_ptr - (first + 1));
}

Instruction* emit_default_print() {
    Instruction* start = emit_ptr;
    emit_op(op_print_record);
    return start;
}

Instruction* recover_in_block() {
    drop_pending_elements();
    paren_depth = 0;
    getline_pending = 0;
    print_pending = 0;
    return emit_ptr;
}

void recover_top_level() {
    drop_pending_elements();
    if (code_scope == CodeScope::scope_function) {
        restore_symbols();
        current_function = nullptr;
    }
    if (code_scope != CodeScope::scope_main) switch_to_main_block();
}

void open_begin_section() {
    open_special_block(&begin_block);
    code_scope = CodeScope::scope_begin;
}

void close_begin_section() {
    close_special_block(&begin_block);
    code_scope = CodeScope::scope_main;
}

void open_end_section() {
    open_special_block(&end_block);
    code_scope = CodeScope::scope_end;
}

void close_end_section() {
    close_special_block(&end_block);
    code_scope = CodeScope::scope_main;
}

// ---- statements --------------------------------------------------------------------------------

Instruction* emit_statement_end(Instruction* value) {
    emit_op(op_pop);
    return value;
}

Instruction* code_mark() { return emit_ptr; }


Instruction* emit_line_mark() {
    Instruction* start = emit_ptr;
    if (profile != Profile::modern) return start;
    const ProgramPosition here{program_file_name, token_line};
    int n = program_position_count;
    // A statement on the line of the one marked last in the same block (the body of a one-line
    // loop) runs with that mark still in force (a call gives it back on return): no instruction.
    if (n > 0 && last_mark_scope == code_scope && last_mark_function == current_function &&
        program_positions[n - 1].file == here.file && program_positions[n - 1].line == here.line)
        return start;
    last_mark_scope = code_scope;
    last_mark_function = current_function;
    if (n == 0 || program_positions[n - 1].file != here.file || program_positions[n - 1].line != here.line) {
        if (n < max_program_positions) program_positions[program_position_count++] = here;
    }
    emit_op_int(op_line, program_position_count - 1);
    return start;
}

// break / continue: jmp with its offset filled in when the loop closes
Instruction* emit_loop_exit(LoopExit type) {
    Instruction* start = emit_ptr;
    add_loop_exit(type, emit_ptr + 1);
    emit_op_branch(op_jmp);
    return start;
}

Instruction* check_return(Instruction* value) {
    if (code_scope != CodeScope::scope_function) report_compile_error("return outside function body");
    return value;
}

Instruction* emit_return(Instruction* value, bool with_value) {
    Instruction* start = with_value ? value : emit_ptr;
    emit_op(with_value ? op_ret : op_ret0);
    return start;
}

// In a function, next and nextfile are compile errors in the dialect; the modern profile lets
// them act at run time, an error only when the function was called from BEGIN or END.
Instruction* emit_next() {
    Instruction* start = emit_ptr;
    if (code_scope == CodeScope::scope_function && profile == Profile::modern) emit_op(op_next_f);
    else if (code_scope != CodeScope::scope_main) report_compile_error("improper use of next");
    else emit_op(op_next);
    return start;
}

Instruction* emit_nextfile() {
    Instruction* start = emit_ptr;
    if (code_scope == CodeScope::scope_function && profile == Profile::modern) emit_op(op_nextfile_f);
    else if (code_scope != CodeScope::scope_main) report_compile_error("improper use of nextfile");
    else emit_op(op_nextfile);
    return start;
}

Instruction* emit_exit(Instruction* value, bool with_value) {
    Instruction* start = with_value ? value : emit_ptr;
    emit_op(with_value ? op_exit : op_exit0);
    return start;
}

// delete A[i, j]: i, j, a_cat 2, a_pusha A, a_del
Instruction* emit_delete(Symbol* array, int count, Instruction* mark) {
    emit_subscript_join(count);
    emit_array_ref(array);
    emit_op(op_a_del);
    return mark;
}

// delete A: a_pusha A, a_clear
Instruction* emit_delete_array(Symbol* array) {
    Instruction* start = emit_ptr;
    emit_array_ref(array);
    emit_op(op_a_clear);
    return start;
}

BuiltinFn print_keyword(bool is_printf) {
    print_pending = 1;
    return is_printf ? bi_printf : bi_print;
}

int emit_print_count(int count) {
    emit_op_int(op_pushint, count);
    return count;
}

void emit_redirect(int kind) { emit_op_int(op_pushint, kind); }

// print a, b > f: a, b, pushint 2, f, pushint -1, call_print print
// print, print $0 and print $n to standard output are one instruction: print_record, print_field n.
Instruction* finish_print(BuiltinFn routine, Instruction* mark, int count) {
    if (routine == bi_print && count >= 2 && csv_output) routine = bi_print_csv;
    if (routine == bi_print && count <= 1) {
        auto ends_with_count = [&](int words) {
            return emit_ptr - mark == words + 2 && mark[words].op == op_pushint && mark[words + 1].ival == count;
        };
        if (count == 0 ? ends_with_count(0) : ends_with_count(1) && mark[0].op == op_push_record) {
            emit_ptr = mark;
            emit_op(op_print_record);
            print_pending = 0;
            return mark;
        }
        if (count == 1 && ends_with_count(3) && mark[0].op == op_f_pushi) {
            int n = mark[2].ival;
            emit_ptr = mark;
            emit_op_int(op_print_field, n);
            print_pending = 0;
            return mark;
        }
    }
    emit_op(op_call_print, routine);
    if (routine == bi_printf && count == 0) report_compile_error("no arguments in call to printf");
    print_pending = 0;
    return mark;
}

// if (c) s: c, jz L, s, L:       with else: c, jz E, s1, jmp F, E: s2, F:
Instruction* if_head(Instruction* condition) {
    skip_blank_lines();
    emit_jump(op_jz, nullptr);
    return condition;
}

void else_mark() {
    skip_blank_lines();
    emit_jump(op_jmp, nullptr);
}

void finish_if() { patch_jump(emit_ptr); }

void finish_if_else(Instruction* else_part) {
    patch_jump(emit_ptr);
    patch_jump(else_part);
}

// do s while (c): B: s, C: c, jnz B
void do_mark() {
    skip_blank_lines();
    open_loop();
}

Instruction* finish_do(Instruction* body, Instruction* condition) {
    emit_jump(op_jnz, body);
    close_loop(emit_ptr, condition);
    return body;
}

// The condition of while and for moves to the bottom of the loop; a constant true test goes.
static void move_condition(Instruction* condition) {
    if (emit_ptr - condition == 2 && condition[0].op == op_pushd && *condition[1].dbl != 0.0) {
        emit_ptr = condition;
        return;
    }
    save_code(condition, static_cast<size_t>(emit_ptr - condition));
    emit_ptr = condition;
    emit_op_branch(op_jmp);
}

// while (c) s: jmp C, B: s, C: c, jnz B
Instruction* while_head(Instruction* condition) {
    skip_blank_lines();
    open_loop();
    move_condition(condition);
    return condition;
}

void finish_while(Instruction* head, Instruction* body) {
    if (body == head) {
        emit_jump(op_jmp, body);
        close_loop(emit_ptr, body);
        return;
    }
    head[1].ival = static_cast<int32_t>(emit_ptr - (head + 1));
    Instruction* test = emit_ptr;
    emit_ptr += restore_code(test);
    emit_jump(op_jnz, body);
    close_loop(emit_ptr, test);
}

Instruction* for_init_empty() { return emit_ptr; }

Instruction* for_cond(Instruction* condition) {
    move_condition(condition);
    return condition;
}

void for_incr(Instruction* increment) {
    skip_blank_lines();
    open_loop();
    if (!increment) {
        save_code(emit_ptr, 0);
        return;
    }
    emit_op(op_pop);
    save_code(increment, static_cast<size_t>(emit_ptr - increment));
    emit_ptr = increment;
}

// for (i; c; n) s: i, pop, jmp C, B: s, N: n, pop, C: c, jnz B
void finish_for(Instruction* cond, Instruction* body) {
    Instruction* increment = emit_ptr;
    emit_ptr += restore_code(increment);
    if (cond == body) {
        emit_jump(op_jmp, body);
    } else {
        body[-1].ival = static_cast<int32_t>(emit_ptr - (body - 1));
        emit_ptr += restore_code(emit_ptr);
        emit_jump(op_jnz, body);
    }
    close_loop(emit_ptr, increment);
}

// for (k in A) s: pusha k, a_pusha A, s_aloop X, B: s, X: aloop B, scan
Instruction* for_in_head(Symbol* variable, Symbol* array) {
    skip_blank_lines();
    open_loop();
    Instruction* start = emit_ptr;
    use_as_variable(variable);
    emit_variable_push(variable, op_pusha, op_l_pusha);
    emit_array_ref(array);
    emit_op_branch(op_s_aloop);
    return start;
}

void finish_for_in(Instruction* body) {
    body[-1].ival = static_cast<int32_t>(emit_ptr - (body - 1));
    close_loop(emit_ptr + 3, emit_ptr);
    emit_loop_step(body, pool_new_zeroed<ArrayScan>());
}

void emit_forward_jump(Opcode op) { emit_jump(op, nullptr); }
