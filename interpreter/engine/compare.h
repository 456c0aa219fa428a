// Truth and three-way comparison of value Cells.
#pragma once
#include "values/cell.h"
#include "values/convert.h"

// The truth rule, once: unset is false, numbers by their value, strings by their length, and text
// from input after resolving whether it looks numeric.  Each caller names its own fault for a type
// that is no value.
template <typename Fault> inline int truth(Cell* c, Fault bad_type) {
    for (;;) {
        switch (c->type) {
        case CELL_UNSET:
            return 0;
        case CELL_NUMBER:
        case CELL_NUMSTR:
            return c->num != 0;
        case CELL_STRING:
            return string_of(c)->len != 0;
        case CELL_MAYBENUM:
            resolve_maybe_numeric(c);
            continue;
        default:
            bad_type();
        }
    }
}

int test(Cell* c);
// Three-way comparison of left and left + 1, by the profile's rules (init_comparisons chooses).
extern int (*compare)(Cell* left);
void init_comparisons();
// While IGNORECASE is in use: texts compare without regard to the case of ASCII letters whenever
// it is nonzero.
void fold_case_in_comparisons();
