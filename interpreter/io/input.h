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
    uint16_t units;   // buffer size in 4096-byte units
    uint16_t flags;
    // Host additions: where the data read so far ends.
    char* data_end;
};
enum InputFlags : uint16_t { from_arg_list = 1, at_eof = 2, at_start = 4 };

extern InputFile* main_input;

InputFile* input_open(const char* name, bool from_arg_list);
InputFile* input_open_fd(int fd, bool from_arg_list);
char* input_read_record(InputFile* in, size_t* length);
void input_close(InputFile* in);
void input_free(InputFile* in);
size_t input_fill(int fd, char* target, size_t count);
void open_main_input();
bool command_line_assign(char* text);
