// Commands through the command interpreter named by ZELKSHELL, and emulated pipes.  Nothing here
// reports a failed command or flushes an output: each entry says what went wrong, and the file
// table, which flushes the standard streams before it starts a command, reports it.
#pragma once
#include <cstdint>
#include <cstdio>

struct InputFile;

// What stopped a command; `error` in CommandResult is the system error behind it.
enum class CommandFault : uint8_t {
    none,
    shell_not_set,   // ZELKSHELL is not set
    shell_unusable,  // the interpreter it names cannot run (missing, not executable, a directory)
    temp_file,       // the temporary file could not be made (its number says which)
    collect,         // the command's output could not all be collected
};
struct CommandResult {
    CommandFault fault = CommandFault::none;
    int error = 0;
    bool ok() const { return fault == CommandFault::none; }
};

// The interpreter's program as ZELKSHELL names it, once a command has been asked for.
const char* shell_program_name();

// Raised each time a command redirection is opened; names the next temporary file.
extern uint16_t temp_counter;

// "%sZELK%04X.TMP" with ZELKTMPDIR, in the shared scratch area: copy it out before reusing it.
const char* temp_name(unsigned number);

// Runs the command through ZELKSHELL's program and options, the command text one final argument,
// with the interpreter's standard streams.  *status: its exit status, 128 + the signal number
// when a signal ended it, -1 when it could not start.
CommandResult run_shell_command(const char* command, int* status);

// Output to a command: *stream collects its output in a temporary file created exclusively (its
// number in *number).  The command runs later, when the output is finished.
CommandResult open_output_command(FILE** stream, unsigned* number);
// Runs the command on what was collected, unless `deliver` is false (part of it was lost), then
// closes the stream and removes the file.  The caller has flushed the stream; *status is the
// command's, or -1 when it did not run.
CommandResult finish_output_command(const char* command, FILE* collected, unsigned number, bool deliver,
                                    int* status);
// Input from a command: runs it at once, collecting all of its output in a temporary file, and
// gives that file in *in, rewound for reading.
CommandResult open_input_command(const char* command, InputFile** in, unsigned* number);
// The collected output is no longer wanted: frees the input and removes the file.
void finish_input_command(InputFile* in, unsigned number);
