// Header names (-H): the first record of each main input file names the columns.  FIELDS[i] is
// the name of column i, and @"name" is the field of the column of that name.
#pragma once
#include <cstddef>

extern bool header_mode;   // -H was given

// -H: FIELDS becomes the program's array of column names, before the program is compiled.
void start_header_mode();
// The header record's text: split as a record is, into FIELDS and the names' columns.
void load_header(const char* text, size_t length);
// The column a name stands for, 0 for none: a name that is empty or not in the header.  A name
// given twice stands for its first column.
int header_column(const char* name, size_t length);
