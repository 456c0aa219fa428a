// Commands through the command interpreter named by ZELKSHELL, and emulated pipes.
#pragma once
#include <cstdint>
#include <cstdio>

struct InputFile;

// Raised each time a command redirection is opened; names the next temporary file.
extern uint16_t temp_counter;

// Runs the command through ZELKSHELL's program and options, the command text one final argument.
// Its exit status, 128 + the signal number when a signal ended it, -1 when it could not start.
int run_shell_command(const char* command);
// "%sZELK%04X.TMP" with ZELKTMPDIR, in the shared scratch area: copy it out before reusing it.
const char* temp_name(unsigned number);

// Output to a command: the stream of its collected output, a temporary file created exclusively
// (its number in *number); null with errno set when none could be made.  The command runs later.
FILE* open_output_command(unsigned* number);
// Runs the command on what was collected (the stream is rewound, never reopened by name): its
// status.  The caller has flushed the stream, and closes it and removes the file afterwards.
int run_output_command(const char* command, FILE* collected);
// Input from a command: runs it at once, collecting all of its output in a temporary file, and
// returns that file rewound for reading; null when the file cannot be made (reported).  Output
// that cannot be collected completely is reported and ends the run.
InputFile* open_input_command(const char* command, unsigned* number);
// Removes a temporary file, by name, once nothing reads or writes it any more.
void remove_temp_file(unsigned number);
