// User-defined functions at compile time: definitions, argument records, pending calls.
#pragma once
#include <cstdint>

#include "compiler/code.h"
#include "engine/program.h"
#include "values/cell.h"

struct Symbol;
enum SymbolKind : uint8_t;
enum class CodeScope : int16_t;

// One argument of a call, chained from the last argument to the first.
struct ArgRecord {
    ArgRecord* next;
    // kind_none: a global of unknown kind; kind_local_unknown: a caller's local of unknown kind;
    // kind_local_variable: a scalar (any expression); kind_local_array: an array.
    SymbolKind arg_kind;
    uint16_t arg_number;
    PatchSite push_site;     // the two unknown kinds: the push, in the caller's block
    Symbol* symbol;          // kind_none
    SymbolKind* kind_ref;    // kind_local_unknown: the caller's param_kinds entry
};

// A call that still needs work after it was compiled.
struct CallRecord {
    CallRecord* next;
    FunctionBlock* callee;
    CodeScope caller_scope;
    FunctionBlock* caller;
    Instruction* caller_code;
    ArgRecord* args;
    uint16_t count_checked;
    uint32_t line;
};

extern FunctionBlock* current_function;   // while a body is compiled, else null
extern CallRecord* pending_calls;
extern Cell placeholder_cell;

FunctionBlock* new_function_block(const char* name);
void resolve_pending_calls();
// length(p) of a parameter whose kind is still unknown: the push about to be emitted is noted, and
// settle_length_sites, once every call is resolved, turns it into the array form if p is an array.
void add_length_site(int index);
// length(x) of a global name not used yet: emits the push, which the settling patches to the
// array or the variable that the name has become.
void add_global_length_site(Symbol* s);
void settle_length_sites();

// Grammar actions of definitions and calls.
FunctionBlock* function_name_from_name(Symbol* s);
FunctionBlock* function_name_from_function(FunctionBlock* f);
int first_parameter(Symbol* s);
int next_parameter(int count, Symbol* s);
void begin_function(FunctionBlock* f, int param_count);
void end_function(FunctionBlock* f);
ArgRecord* add_expr_argument(ArgRecord* prefix);
ArgRecord* add_name_argument(ArgRecord* prefix, Symbol* s);
int argument_count(ArgRecord* args);
void check_call(FunctionBlock* callee, CodeScope caller_scope, FunctionBlock* caller, ArgRecord* args,
                unsigned line);
ArgRecord* resolve_arguments(FunctionBlock* callee, ArgRecord* args, Instruction* caller_code,
                             unsigned line, bool* progress);
