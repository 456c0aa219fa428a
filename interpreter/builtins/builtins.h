// The built-in functions: the table the compiler checks calls against, and their bodies.
// Each body takes the evaluation-stack top and returns the new top; it consumes its arguments
// (and the count slot, for the functions whose argument count varies).
#pragma once
#include <cstdint>

#include "values/cell.h"

struct BuiltinRow {
    const char* name;
    Cell* (*function)(Cell* sp);
    uint8_t min_args;
    uint8_t max_args;
    bool modern = false;   // only the modern profile has it; elsewhere the name is the program's
};

extern const BuiltinRow builtin_table[];   // ended by a row whose name is null

// Whether the modern profile has a built-in function of this name (the table's modern rows and
// the modern built-ins the grammar knows, gensub): the dialect's "never defined" says so.
bool is_modern_builtin_name(const char* name);

void init_builtins();
// Name of a body for the code listing: the table, then the keyword built-ins; "unknown builtin".
const char* builtin_name_of(Cell* (*f)(Cell* sp));

extern Cell seed_cell;           // the value that set the current seed, exactly as given
extern int32_t rand_state;       // 1 .. 2147483646
extern uint32_t replacement_count;   // replacements made by the current gsub (a String may hold more than 65535)

Cell* bi_index(Cell* sp);
Cell* bi_substr(Cell* sp);
Cell* bi_length(Cell* sp);
Cell* bi_array_length(Cell* sp);   // length(A): the compiler calls it for an array argument
Cell* bi_sin(Cell* sp);
Cell* bi_cos(Cell* sp);
Cell* bi_atan2(Cell* sp);
Cell* bi_exp(Cell* sp);
Cell* bi_log(Cell* sp);
Cell* bi_int(Cell* sp);
Cell* bi_sqrt(Cell* sp);
Cell* bi_rand(Cell* sp);
Cell* bi_srand(Cell* sp);
Cell* bi_close(Cell* sp);
Cell* bi_system(Cell* sp);
Cell* bi_fflush(Cell* sp);
Cell* bi_toupper(Cell* sp);
Cell* bi_tolower(Cell* sp);
Cell* bi_match(Cell* sp);
Cell* bi_sub(Cell* sp);
Cell* bi_gsub(Cell* sp);
Cell* bi_getline(Cell* sp);
Cell* bi_split(Cell* sp);
// The modern profile's.
Cell* bi_match_groups(Cell* sp);   // match(s, r, A)
Cell* bi_gensub(Cell* sp);
Cell* bi_asort(Cell* sp);
Cell* bi_asorti(Cell* sp);
Cell* bi_and(Cell* sp);
Cell* bi_or(Cell* sp);
Cell* bi_xor(Cell* sp);
Cell* bi_lshift(Cell* sp);
Cell* bi_rshift(Cell* sp);
Cell* bi_compl(Cell* sp);
Cell* bi_systime(Cell* sp);
Cell* bi_strftime(Cell* sp);
Cell* bi_mktime(Cell* sp);
// bi_print, bi_printf, bi_sprintf are with print.h.
