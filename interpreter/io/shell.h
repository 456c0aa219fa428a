// Commands through the command interpreter named by ZELKSHELL, and emulated pipes.
#pragma once
#include <cstdint>

#include "io/files.h"

// Raised each time a command redirection is opened; names the next temporary file.
extern uint16_t temp_counter;

// Runs the command through ZELKSHELL's program and options, the command text one final argument.
// Its exit status, 128 + the signal number when a signal ended it, -1 when it could not start.
int run_shell_command(const char* command);
// "%sZELK%04X.TMP" with ZELKTMPDIR, in the shared scratch area: copy it out before reusing it.
const char* temp_name(unsigned number);
void* open_command(const char* command, RedirectionKind kind, unsigned* number);
int close_to_command(const char* command, unsigned number);
// Drop the temporary file of a command that getline read from.
void remove_temp_file(unsigned number);
