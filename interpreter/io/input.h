// Record input: input files, record reading by the record separator, and the main input list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct InputFile {
    int16_t fd;
    FILE* stream;     // interactive mode only
    char* buffer;
    char* next;
    uint32_t units;   // buffer size in 4096-byte units: doubled whenever a record outgrows it
    uint16_t flags;
    // Host additions: where the data read so far ends.  Input may hold NUL bytes, so the end of
    // the buffered data is kept here rather than found by its terminating NUL.
    char* data_end;
    size_t lines_read;   // --csv: the lines of the records read so far, for the open-quote warning
};
// holds_first_byte (host addition): buffer still begins with the first byte of the input, the one
// place where "^" in a regular-expression RS can match.  streaming (host addition): a pipe whose
// records are wanted as they come: a read takes what is there instead of waiting for a full block.
enum InputFlags : uint16_t { from_arg_list = 1, at_eof = 2, at_start = 4, holds_first_byte = 8, streaming = 16 };

constexpr size_t input_block_size = 4096;
// The first buffer of the main input and standard input when they are regular files (61440
// bytes); any buffer grows past it for a longer record.
constexpr unsigned input_big_units = 15;

struct ArrayTable;
extern ArrayTable* argv_array;   // the array of ARGV, whose operands the main input walks

extern InputFile* main_input;
// The main input once the operand list is exhausted: every read yields end of input.
extern InputFile exhausted_input;
// ARGV index of the next operand to examine; never reset.
extern double next_arg_index;

InputFile* input_open(const char* name, bool from_arg_list);
InputFile* input_open_fd(int fd, bool from_arg_list);
// The record's text stays valid (NUL-terminated, possibly holding NULs within its length) until
// the next read from the same input.  Null with length 0 at end of input.
// Chosen at start-up: the modern profile's also sets RT to the text that ended the record.
extern char* (*input_read_record)(InputFile* in, size_t* length);
// In the modern profile, makes RT a variable and the reader that sets it.
void init_record_terminator();
void input_close(InputFile* in);
void input_free(InputFile* in);
size_t input_fill(int fd, char* target, size_t count);
void open_main_input();
void main_from_stdin();
InputFile* next_main_input(bool first_open);
// For BEGINFILE and ENDFILE: the main input stops at the end of each file (reading a record says
// none, with main_file_ended set) until next_main_input is called; false when no file is left.
extern bool stop_at_file_end;
extern bool main_file_ended;
bool main_input_left();
// nextfile: the rest of the current operand is dropped, and the next read goes on with the next one.
void end_main_input_file();
bool command_line_assign(char* text);
