// print, printf and sprintf, and the format walker they share.
#pragma once
#include <cstdio>

#include "values/cell.h"

void print_cell(Cell* c, FILE* out);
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
// With a stream: writes there, returns null.  Without: returns the text as a String, of any length.
String* format_values(FILE* out, String* format, int argc, Cell* first);
