// The table of open redirections.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>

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
    char* block;           // the output stream's buffer when it is one of ours, else null
};

// Most recently used first.
extern FileEntry* file_table;

// Before any output: standard output that is not a terminal is written in large blocks (a
// terminal keeps its line buffering).
void init_standard_output();
// Also hands the door the table's work for the way out.
void init_file_table();
// An output stream (FILE*) for the output kinds, an InputFile for the input kinds, or null.
void* file_table_get(String* name, RedirectionKind kind);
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

// A write to `out` (standard output or a stream of the table) failed: reports it and ends the
// run with status 1, unless it was reported before (on the way out, say).
void output_failed(FILE* out);
// Bytes copied straight into a stream's buffer when they fit there, with no library call; false
// (nothing written) otherwise.  A line-buffered or unbuffered stream never shows room, so what is
// written to it keeps the library's flushing rules; a write that fails is always the library's.
inline bool put_in_stream_buffer(FILE* out, const char* bytes, size_t n) {
#ifdef __GLIBC__
    // An unbuffered stream, or one not written yet, has no buffer: nothing may be copied to null.
    if (n == 0) return true;
    if (out->_IO_write_end - out->_IO_write_ptr < static_cast<ptrdiff_t>(n)) return false;
    std::memcpy(out->_IO_write_ptr, bytes, n);
    out->_IO_write_ptr += n;
    return true;
#else
    (void)out, (void)bytes, (void)n;
    return false;
#endif
}
// The same for a piece and the line end after it, both or neither.
inline bool put_line_in_stream_buffer(FILE* out, const char* bytes, size_t n, const char* end, size_t end_n) {
#ifdef __GLIBC__
    if (n + end_n == 0) return true;
    if (out->_IO_write_end - out->_IO_write_ptr < static_cast<ptrdiff_t>(n + end_n)) return false;
    char* p = out->_IO_write_ptr;
    std::memcpy(p, bytes, n);
    p += n;
    if (end_n == 1)
        *p = *end;
    else
        std::memcpy(p, end, end_n);
    out->_IO_write_ptr = p + end_n;
    return true;
#else
    (void)out, (void)bytes, (void)n, (void)end, (void)end_n;
    return false;
#endif
}
inline void put_to_stream(FILE* out, const char* bytes, size_t n) {
    if (!put_in_stream_buffer(out, bytes, n)) fwrite_unlocked(bytes, 1, n, out);
}

// After each write: a stream that cannot be written stops the run at once, not at its end.
inline void check_output(FILE* out) {
    if (ferror_unlocked(out)) output_failed(out);
}
