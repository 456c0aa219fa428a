// The built-in variables and ENVIRON.
#pragma once
#include "values/cell.h"

struct ArrayTable;

// Ten Cells in this order; NR and FNR are adjacent (the main loop converts them as a pair).
extern Cell builtin_var_cells[10];
inline Cell* const nr_cell = &builtin_var_cells[0];
inline Cell* const fnr_cell = &builtin_var_cells[1];
inline Cell* const argc_cell = &builtin_var_cells[2];
inline Cell* const filename_cell = &builtin_var_cells[3];
inline Cell* const ofs_cell = &builtin_var_cells[4];
inline Cell* const ors_cell = &builtin_var_cells[5];
inline Cell* const rlength_cell = &builtin_var_cells[6];
inline Cell* const rstart_cell = &builtin_var_cells[7];
inline Cell* const subsep_cell = &builtin_var_cells[8];
inline Cell* const binmode_cell = &builtin_var_cells[9];

void init_builtin_variables();
void load_environment(ArrayTable* array);
// The trailer of a run-time error: FILENAME, then FNR and NR when the program mentions them.
void print_record_position(bool with_counts);
