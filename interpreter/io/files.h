// The table of open redirections.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "io/output.h"
#include "io/shell.h"
#include "values/cell.h"

// The compiled code passes these values (the listing shows them) to print, printf and getline,
// where a count of 0 or more instead means no redirection.
enum class RedirectionKind : int16_t {
    to_file = -1,
    append_file = -2,
    to_command = -3,
    from_command = -4,
    from_file = -5,
};
constexpr int16_t redirection_code(RedirectionKind kind) { return static_cast<int16_t>(kind); }

// One redirection, found by its name (a file name or a command text).
struct FileEntry {
    FileEntry* next;
    String* name;          // one reference held
    RedirectionKind kind;
    CommandPipe command;   // the command kinds only
    bool write_failed;     // reported already
    void* handle;          // FILE* for the output kinds, InputFile* for the input kinds
    Output* output;        // the output kinds: where print and printf write to the stream
};

// Most recently used first.
extern FileEntry* file_table;

// Also hands the door the table's work for the way out.
void init_file_table();
// An output stream (FILE*) for the output kinds, an InputFile for the input kinds, or null.
void* file_table_get(String* name, RedirectionKind kind);
// The Output print and printf write to for an output kind.
Output* file_table_output(String* name, RedirectionKind kind);
int file_table_close(String* name);
// On the way out: finishes the commands, then flushes every output file still open and standard
// output, reporting each whose data could not be written.  True when output was lost, now or
// earlier in the run.
bool file_table_close_all();

// fflush: null flushes standard output, "" every output file and command and standard output, a
// name that output file or command (to an emulated command's temporary file, or down a real pipe).
// 0, or -1 when the name is not open for output.  A stream that cannot be written stops the run.
int file_table_flush(const String* name);

// system(): the standard streams are flushed (a failed write stops the run), then the command runs
// with them; its status.  In the modern profile system("") flushes every output and runs nothing.
int file_table_run_command(const char* command);

// A write to `out` (standard output or an output of the table) failed: reports it and ends the
// run with status 1, unless it was reported before (on the way out, say).
void output_failed(Output* out);

// After each print or printf: an output that cannot be written stops the run at once, not at its
// end.
inline void check_output(Output* out) {
    if (out->error) output_failed(out);
}
