// The table of open redirections.
#pragma once
#include <cstdint>

#include "startup/cell.h"

enum RedirectionKind : int {
    to_file = -1,
    append_file = -2,
    to_command = -3,
    from_command = -4,
    from_file = -5,
};

// One redirection, found by its name (a file name or a command text).
struct FileEntry {
    FileEntry* next;
    String* name;          // one reference held
    int16_t kind;          // a RedirectionKind
    uint16_t temp_number;  // emulated commands only
    void* handle;          // FILE* for the output kinds, InputFile* for the input kinds
};

// Most recently used first.
extern FileEntry* file_table;

// Also hands the door the table's work for the way out.
void init_file_table();
// An output stream (FILE*) for the output kinds, an InputFile for the input kinds, or null.
void* file_table_get(String* name, int kind);
int file_table_close(String* name);
// On the way out: finishes the commands, then flushes every output file still open, reporting
// each whose data could not be written.  True when output was lost.
bool file_table_close_all();
