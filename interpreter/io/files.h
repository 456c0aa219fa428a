// The table of open redirections.
#pragma once
#include "startup/cell.h"

enum RedirectionKind : int {
    to_file = -1,
    append_file = -2,
    to_command = -3,
    from_command = -4,
    from_file = -5,
};

void init_file_table();
// An output stream (FILE*) for the output kinds, an InputFile for the input kinds, or null.
void* file_table_get(String* name, int kind);
int file_table_close(String* name);
void file_table_close_all();
