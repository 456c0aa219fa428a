// User-defined functions at compile time.  A name passed to a function may turn out to be a scalar
// or an array only later (from the callee's body or from another call): each call keeps records of
// what is still unknown, patches the argument pushes once the kind is learnt, and the calls left
// after parsing are resolved by repeated passes until a pass learns nothing.
#include "compiler/functions.h"

#include <algorithm>

#include "builtins/builtins.h"
#include "data/array.h"
#include "compiler/code.h"
#include "compiler/codegen.h"
#include "values/diagnostics.h"
#include "compiler/scanner.h"
#include "data/symbols.h"
#include "values/pool.h"

FunctionBlock* current_function;
CallRecord* pending_calls;
Cell placeholder_cell;

FunctionBlock* new_function_block(const char* name) {
    auto* f = pool_new<FunctionBlock>();
    f->name = name;
    f->code = nullptr;
    f->param_count = 0;
    f->param_kinds = nullptr;
    f->entry_position = -1;
    return f;
}

// ---- definitions -------------------------------------------------------------------------------

FunctionBlock* function_name_from_name(Symbol* s) {
    if (s->kind != kind_none) {
        report_illegal_reference(s);
        return new_function_block("");
    }
    s->kind = kind_function;
    s->payload.function = new_function_block(s->name);
    return s->payload.function;
}

FunctionBlock* function_name_from_function(FunctionBlock* f) {
    if (f->code) {
        report_compile_error("redefinition of %s", f->name);
        // The second body goes to a block of its own; the first stays the function's.
        return new_function_block(f->name);
    }
    return f;
}

int first_parameter(Symbol* s) {
    save_symbol(s->name)->local_index = 0;
    return 1;
}

int next_parameter(int count, Symbol* s) {
    if (s->kind >= kind_local_unknown) {
        report_compile_error("%s is duplicated in argument list", s->name);
        return count;
    }
    save_symbol(s->name)->local_index = static_cast<uint8_t>(count);
    return count + 1;
}

void begin_function(FunctionBlock* f, int param_count) {
    skip_blank_lines();
    f->param_count = static_cast<uint16_t>(param_count);
    f->param_kinds = nullptr;
    if (param_count) {
        f->param_kinds = static_cast<SymbolKind*>(pool_alloc(units_for_bytes(param_count * sizeof(SymbolKind))));
        std::fill_n(f->param_kinds, param_count, kind_local_unknown);
    }
    f->code = open_function_block();
    current_function = f;
}

void end_function(FunctionBlock* f) {
    finish_function_code(f);
    switch_to_main_block();
    current_function = nullptr;
    restore_symbols();
}

// ---- calls -------------------------------------------------------------------------------------

namespace {

ArgRecord* new_argument(ArgRecord* prefix) {
    auto* a = pool_new<ArgRecord>();
    a->next = prefix;
    a->arg_kind = kind_local_variable;
    a->arg_number = prefix ? static_cast<uint16_t>(prefix->arg_number + 1) : 0;
    a->push_site = {};
    a->symbol = nullptr;
    a->kind_ref = nullptr;
    return a;
}

void delete_argument(ArgRecord* a) {
    drop_patch_site(&a->push_site);
    pool_delete(a);
}

void free_arguments(ArgRecord* a) {
    while (a) {
        ArgRecord* next = a->next;
        delete_argument(a);
        a = next;
    }
}

bool check_argument_count(FunctionBlock* callee, ArgRecord* args, unsigned line) {
    if (!args || args->arg_number < callee->param_count) return true;
    report_message(0, "line %u: too many arguments in call to %s", line, callee->name);
    count_compile_error();
    return false;
}

}  // namespace

ArgRecord* add_expr_argument(ArgRecord* prefix) { return new_argument(prefix); }

// A lone name as an argument: its push is patched once its kind is known.
ArgRecord* add_name_argument(ArgRecord* prefix, Symbol* s) {
    ArgRecord* a = new_argument(prefix);
    switch (s->kind) {
    case kind_none:
        a->arg_kind = kind_none;
        add_patch_site(&a->push_site);
        a->symbol = s;
        emit_op(op_pushi, &placeholder_cell);
        break;
    case kind_variable:
        emit_op(op_pushi, s->payload.cell);
        break;
    case kind_array:
        a->arg_kind = kind_local_array;
        emit_op(op_a_pusha, s->payload.array);
        break;
    case kind_local_unknown:
        a->arg_kind = kind_local_unknown;
        add_patch_site(&a->push_site);
        if (current_function && s->local_index < current_function->param_count)
            a->kind_ref = &current_function->param_kinds[s->local_index];
        emit_op_int(op_l_pushi, s->local_index);
        break;
    case kind_local_variable:
        emit_op_int(op_l_pushi, s->local_index);
        break;
    case kind_local_array:
        a->arg_kind = kind_local_array;
        emit_op_int(op_la_pusha, s->local_index);
        break;
    default:
        // A function or built-in name where a value is expected.
        report_illegal_reference(s);
        emit_op(op_pushi, &placeholder_cell);
        break;
    }
    return a;
}

int argument_count(ArgRecord* args) { return args ? args->arg_number + 1 : 0; }

ArgRecord* resolve_arguments(FunctionBlock* callee, ArgRecord* args, Instruction* caller_code,
                             unsigned line, bool* progress) {
    ArgRecord* unresolved = nullptr;
    while (ArgRecord* a = args) {
        args = a->next;
        Instruction* push = caller_code ? caller_code + a->push_site.offset : nullptr;
        SymbolKind* callee_kind =
            callee->param_kinds && a->arg_number < callee->param_count ? &callee->param_kinds[a->arg_number] : nullptr;
        if (a->arg_kind == kind_none) {
            Symbol* s = a->symbol;
            // A global still unused takes the kind the callee gave its parameter.
            if (s->kind == kind_none && callee_kind && *callee_kind == kind_local_variable) {
                s->kind = kind_variable;
                s->payload.cell = new_cell();
            } else if (s->kind == kind_none && callee_kind && *callee_kind == kind_local_array) {
                s->kind = kind_array;
                s->payload.array = new_array();
            }
            if (s->kind == kind_variable) {
                a->arg_kind = kind_local_variable;
                if (push) push[1].cell = s->payload.cell;
            } else if (s->kind == kind_array) {
                a->arg_kind = kind_local_array;
                if (push) {
                    push[0].op = op_a_pusha;
                    push[1].array = s->payload.array;
                }
            }
        } else if (a->arg_kind == kind_local_unknown && a->kind_ref) {
            SymbolKind* caller_kind = a->kind_ref;
            if (*caller_kind == kind_local_unknown && callee_kind && *callee_kind != kind_local_unknown)
                *caller_kind = *callee_kind;
            if (*caller_kind == kind_local_variable) {
                a->arg_kind = kind_local_variable;
            } else if (*caller_kind == kind_local_array) {
                a->arg_kind = kind_local_array;
                if (push) push[0].op = op_la_pusha;
            }
        }
        if (a->arg_kind == kind_none || a->arg_kind == kind_local_unknown) {
            a->next = unresolved;
            unresolved = a;
            continue;
        }
        if (callee_kind) {
            if (*callee_kind == kind_local_unknown) {
                *callee_kind = a->arg_kind;
            } else if (*callee_kind != a->arg_kind) {
                report_message(0, "line %u: type error in arg(%d) in call to %s", line, a->arg_number + 1,
                               callee->name);
                count_compile_error();
            }
        }
        delete_argument(a);
        *progress = true;
    }
    // Keep the list in its original order: last argument first.
    ArgRecord* ordered = nullptr;
    while (ArgRecord* a = unresolved) {
        unresolved = a->next;
        a->next = ordered;
        ordered = a;
    }
    return ordered;
}

void check_call(FunctionBlock* callee, CodeScope caller_scope, FunctionBlock* caller, ArgRecord* args,
                unsigned line) {
    uint16_t count_checked = 0;
    if (callee->code) {
        if (!args) return;
        if (!check_argument_count(callee, args, line)) {
            free_arguments(args);
            return;
        }
        bool progress = false;
        args = resolve_arguments(callee, args, scope_block_start(caller_scope, caller), line, &progress);
        if (!args) return;
        count_checked = 1;
    }
    auto* call = pool_new<CallRecord>();
    call->next = pending_calls;
    call->callee = callee;
    call->caller_scope = caller_scope;
    call->caller = caller;
    call->caller_code = nullptr;
    call->args = args;
    call->count_checked = count_checked;
    call->line = static_cast<uint32_t>(line);
    pending_calls = call;
}

void resolve_pending_calls() {
    CallRecord* kept = nullptr;
    while (CallRecord* call = pending_calls) {
        pending_calls = call->next;
        FunctionBlock* callee = call->callee;
        bool keep = false;
        if (!callee->code) {
            report_message(0, "line %u: function %s never defined", call->line, callee->name);
            if (is_modern_builtin_name(callee->name))
                report_message(0, "line %u: %s is built in with --modern", call->line, callee->name);
            count_compile_error();
        } else if (call->args && (call->count_checked || check_argument_count(callee, call->args, call->line))) {
            call->caller_code = scope_block_start(call->caller_scope, call->caller);
            keep = true;
        }
        if (keep) {
            call->next = kept;
            kept = call;
        } else {
            free_arguments(call->args);
            pool_delete(call);
        }
    }
    bool progress = true;
    while (kept && progress) {
        progress = false;
        CallRecord** link = &kept;
        while (CallRecord* call = *link) {
            call->args = resolve_arguments(call->callee, call->args, call->caller_code, call->line, &progress);
            if (!call->args) {
                *link = call->next;
                pool_delete(call);
            } else {
                link = &call->next;
            }
        }
    }
    while (CallRecord* call = kept) {
        kept = call->next;
        free_arguments(call->args);
        pool_delete(call);
    }
}

// ---- length of a parameter of unknown kind ----------------------------------------------------

namespace {

// A length(x) compiled while x's kind was unknown: the push at `site`.  For a parameter it is the
// l_pushi of parameter `index`; for a global name still unused, `symbol`'s push of the
// placeholder.
struct LengthSite {
    LengthSite* next;
    PatchSite site;
    Symbol* symbol;   // null for a parameter
    uint8_t index;
};

LengthSite* length_sites;

}  // namespace

namespace {
void note_length_site(Symbol* symbol, int index) {
    auto* site = pool_new<LengthSite>();
    site->next = length_sites;
    add_patch_site(&site->site);
    site->symbol = symbol;
    site->index = static_cast<uint8_t>(index);
    length_sites = site;
}
}  // namespace

void add_length_site(int index) {
    if (current_function) note_length_site(nullptr, index);
}

// The name may still become an array further on, or through a call that passes it to an array
// parameter; until the whole program is read it is neither.
void add_global_length_site(Symbol* s) {
    note_length_site(s, 0);
    emit_op(op_pushi, &placeholder_cell);
}

// l_pushi p, pushint 1, length  becomes  la_pusha p, pushint 1, array length  for an array; a
// global's pushi of the placeholder becomes a_pusha A, or the push of its variable.
void settle_length_sites() {
    while (LengthSite* site = length_sites) {
        length_sites = site->next;
        Instruction* code = scope_block_start(site->site.scope, site->site.function);
        if (!compile_errors && code) {
            Instruction* push = code + site->site.offset;
            if (!site->symbol) {
                if (site->site.function->param_kinds[site->index] == kind_local_array) {
                    push[0].op = op_la_pusha;
                    push[5].builtin = bi_array_length;
                }
            } else if (site->symbol->kind == kind_array) {
                push[0].op = op_a_pusha;
                push[1].array = site->symbol->payload.array;
                push[5].builtin = bi_array_length;
            } else if (site->symbol->kind == kind_variable) {
                push[1].cell = site->symbol->payload.cell;
            }
        }
        drop_patch_site(&site->site);
        pool_delete(site);
    }
}
