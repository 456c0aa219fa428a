// print, printf and sprintf, and the format walker they share.
#pragma once
#include <cstdio>

#include "values/cell.h"

extern char* sprintf_buffer;
extern char* sprintf_end;

void print_cell(Cell* c, FILE* out);
Cell* bi_print(Cell* sp);
// print $i to standard output, with the field read in place: what bi_print writes for it.
void print_field(int i);
Cell* bi_printf(Cell* sp);
Cell* bi_sprintf(Cell* sp);
// With a stream: writes there, returns null.  Without: builds in sprintf_buffer, returns a String.
String* format_values(FILE* out, String* format, int argc, Cell* first);
