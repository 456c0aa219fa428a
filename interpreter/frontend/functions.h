// User-defined functions at compile time: blocks, argument records, pending calls.
#pragma once
#include <cstdint>

#include "startup/cell.h"

union Instruction;
struct Symbol;

struct FunctionBlock {
    const char* name;
    Instruction* code;       // null until the definition is compiled
    uint16_t param_count;
    uint8_t* param_kinds;    // 9 unknown, 10 scalar, 11 array; null without parameters
};

// One argument of a call, chained from the last argument to the first.
struct ArgRecord {
    ArgRecord* next;
    uint16_t arg_kind;       // 0 global of unknown kind, 9 caller's local of unknown kind, 10, 11
    uint16_t arg_number;
    uint16_t push_offset;    // kinds 0 and 9: words from the caller's block start to the push
    Symbol* symbol;          // kind 0
    uint8_t* kind_ref;       // kind 9: the caller's param_kinds byte
};

// A call that still needs work after it was compiled.
struct CallRecord {
    CallRecord* next;
    FunctionBlock* callee;
    int16_t caller_scope;
    FunctionBlock* caller;
    Instruction* caller_code;
    ArgRecord* args;
    uint16_t count_checked;
    uint16_t line;
};

extern FunctionBlock* current_function;   // while a body is compiled, else null
extern CallRecord* pending_calls;
extern Cell placeholder_cell;

FunctionBlock* new_function_block(const char* name);
void resolve_pending_calls();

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
void check_call(FunctionBlock* callee, int caller_scope, FunctionBlock* caller, ArgRecord* args,
                unsigned line);
ArgRecord* resolve_arguments(FunctionBlock* callee, ArgRecord* args, Instruction* caller_code,
                             unsigned line, bool* progress);
