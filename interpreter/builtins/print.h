// print, printf and sprintf, and the format walker they share.
#pragma once
#include "io/output.h"
#include "values/cell.h"

// One value as print writes it.
void print_cell(Cell* c, Output* out);
// %c follows the character mode: after choose_char_mode, before anything is printed.
void init_print();
Cell* bi_print(Cell* sp);
// print with several arguments under --csv-output: each argument text that needs quotes gets them
// (numbers are written as print writes them), then as bi_print.
Cell* bi_print_csv(Cell* sp);
// print $i to standard output, with the field read in place: what bi_print writes for it.
void print_field(int i);
Cell* bi_printf(Cell* sp);
Cell* bi_sprintf(Cell* sp);
// With an output: writes there, returns null.  Without: returns the text as a String, of any length.
String* format_values(Output* out, String* format, int argc, Cell* first);
