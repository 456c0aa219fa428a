// What the grammar actions do: each routine emits the code of one production (or marker rule)
// and returns the semantic value of its left side.  Addresses are positions in the block being
// compiled; a phrase's code runs from its value up to emit_ptr.
#pragma once
#include <cstdint>

#include "compiler/code.h"
#include "compiler/scanner.h"

struct Symbol;
enum SymbolKind : uint8_t;
struct BuiltinRow;
struct ArgRecord;

// Two or more parenthesised expressions: (a, b) in A, print (a, b).
struct ParenList {
    Instruction* start;
    int16_t count;
};

inline Symbol* symbol_of(TokenValue v) { return static_cast<Symbol*>(v.pointer); }
inline const BuiltinRow* row_of(TokenValue v) { return static_cast<const BuiltinRow*>(v.pointer); }

// Kinds and pushes of names.
// The word for a variable, array, function or local kind in messages; any other kind is a bozo.
const char* type_to_str(SymbolKind kind);
void report_illegal_reference(Symbol* s);
void use_as_variable(Symbol* s);
void use_as_array(Symbol* s);
void emit_variable_push(Symbol* s, Opcode global_op, Opcode local_op);
void emit_array_ref(Symbol* s);   // also settles the name as an array
void field_address_to_value(Instruction* start);

// Expressions.
Instruction* emit_op_at(Opcode op, Instruction* value);   // emits op, returns value
Instruction* emit_constant_number(double* d);
Instruction* emit_constant_string(String* s);
Instruction* emit_regex_match(RegexMachine* m);
Instruction* emit_name_value(Symbol* s);
Instruction* emit_name_address(Symbol* s);
Instruction* emit_name_post_incdec(Symbol* s, int which);
Instruction* emit_incdec(Instruction* value, int which, bool field, bool post);
Instruction* emit_element(Symbol* s, int count, Instruction* mark, bool address);
// A[i, j] as an assignment, increment, getline or sub target; the uses below find the element.
Instruction* emit_element_target(Symbol* s, int count, Instruction* mark);
Instruction* emit_assignment(Opcode op, Instruction* target, Instruction* value);   // emits op, returns target
Instruction* emit_field_assignment(Opcode op, Instruction* target, Instruction* value);
Instruction* settle_target(Instruction* target);                // sub's target
Instruction* emit_element_post_incdec(Symbol* s, int count, Instruction* mark, int which);
Instruction* emit_field_address(Cell* c);
Instruction* emit_dollar_name(Symbol* s);
Instruction* emit_dollar_element(Symbol* s, int count, Instruction* mark);
Instruction* emit_dollar_term(Instruction* value);
Instruction* emit_dollar_field(Cell* c);
Instruction* emit_field_value(Instruction* value);
Instruction* emit_header_field(Instruction* name);
Instruction* match_fold(Instruction* left, Instruction* right, int positive);
void emit_logical_mark(Opcode jump);
void emit_forward_jump(Opcode op);
Instruction* finish_logical(Instruction* value);
Instruction* finish_conditional(Instruction* value, Instruction* third);
Instruction* emit_in_test(Instruction* value, Symbol* array);
Instruction* emit_paren_in_test(ParenList* list, Symbol* array);
ParenList* new_paren_list(Instruction* start);
ParenList* extend_paren_list(ParenList* list);
int emit_print_paren_list(ParenList* list);
Instruction* emit_builtin_call(const BuiltinRow* row, int count, Instruction* mark);
Instruction* emit_length_of_name(const BuiltinRow* row, Symbol* s, Instruction* mark);
Instruction* emit_split_array(Instruction* value, Symbol* array);
// match(s, r, A): s, r (folded), a_pusha A, call_builtin match (the groups form)
Instruction* emit_match_groups(Instruction* value, Symbol* array);
void emit_record_value();   // push_record: $0's value, as gensub's default target
// asort(src [, dest [, how]]), asorti: a_pusha src [, a_pusha dest [, how]], pushint n, call
Instruction* emit_sort_source(BuiltinFn f, Symbol* source);
Instruction* finish_sort(Instruction* mark, int count);
// BEGINFILE { ... } and ENDFILE { ... }: jmp over, body, file_rule_done; over:
void open_file_rule(bool endfile);
void close_file_rule();
void emit_default_split_separator();
void separator_fold(Instruction* value);
void regex_fold(Instruction* value);
Instruction* emit_call_builtin(BuiltinFn f, Instruction* value);
Instruction* finish_sub(BuiltinFn f, Instruction* regex, Instruction* replacement, Instruction* tail);
Instruction* emit_record_target();
Instruction* emit_plain_getline(Instruction* target);
Instruction* emit_file_getline(Instruction* value);
Instruction* emit_command_getline(Instruction* value, Instruction* target);   // target null: $0
void set_getline_pending();
Instruction* emit_user_call(FunctionBlock* f, Instruction* mark, ArgRecord* args);

// Program level.
void emit_pattern_jump();
void patch_pattern_jump();
void range_setup(Instruction* first);
void finish_range(Instruction* first, Instruction* action);
Instruction* emit_default_print();
Instruction* recover_in_block();
void recover_top_level();
void open_begin_section();
void close_begin_section();
void open_end_section();
void close_end_section();

// Statements.
Instruction* emit_statement_end(Instruction* value);   // pop
Instruction* code_mark();
// The start of a statement: in the modern profile a line instruction naming its position, so that
// run-time errors can say where they happened.
Instruction* emit_line_mark();
Instruction* emit_loop_exit(LoopExit type);
Instruction* check_return(Instruction* value);
Instruction* emit_return(Instruction* value, bool with_value);
Instruction* emit_next();
Instruction* emit_nextfile();
Instruction* emit_exit(Instruction* value, bool with_value);
Instruction* emit_delete(Symbol* array, int count, Instruction* mark);
Instruction* emit_delete_array(Symbol* array);
BuiltinFn print_keyword(bool is_printf);
int emit_print_count(int count);
void emit_redirect(int kind);
Instruction* finish_print(BuiltinFn routine, Instruction* mark, int count);
Instruction* if_head(Instruction* condition);
void else_mark();
void finish_if();
void finish_if_else(Instruction* else_part);
void do_mark();
Instruction* finish_do(Instruction* body, Instruction* condition);
Instruction* while_head(Instruction* condition);
void finish_while(Instruction* head, Instruction* body);
Instruction* for_init_empty();
Instruction* for_cond(Instruction* condition);
void for_incr(Instruction* increment);
void finish_for(Instruction* cond, Instruction* body);
Instruction* for_in_head(Symbol* variable, Symbol* array);
void finish_for_in(Instruction* body);
// Targets whose code waits for their value (elements, computed fields) dropped: a compilation
// abandoned part way leaves none for the next (the compile fuzzer runs many in one process).
void forget_pending_targets();
