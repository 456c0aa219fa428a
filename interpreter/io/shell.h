// Commands through the command interpreter, on real or emulated pipes.  Nothing here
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
    start,           // the command's process or its pipe could not be made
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

// A command redirection's own state, kept in its file-table entry.
struct CommandPipe {
    uint16_t temp_number = 0;   // the emulation: its temporary file
    int32_t pid = -1;           // a real pipe: the command's process
};

// How commands run, chosen once at start-up from the profile.  The DOS dialect runs them only
// through ZELKSHELL and emulates pipes with temporary files: output to a command is collected and
// the command runs when it is finished, input from one is collected whole first.  The modern
// profile runs them through ZELKSHELL or /bin/sh -c on real pipes that stream both ways.
// Statuses are the command's exit status, or, for a command a signal ended, 128 + the signal
// number (the DOS dialect) or 256 + it (the modern profile); -1 when it could not start.
struct CommandOps {
    // system(): the command with the interpreter's standard streams.
    CommandResult (*run)(const char* command, int* status);
    // Output to a command: *stream is what the program writes to it.
    CommandResult (*open_output)(const char* command, FILE** stream, CommandPipe* pipe);
    // Ends output to a command and closes *stream.  The caller has flushed it and reported what
    // could not be written; `deliver` false says part of it was lost, and the emulation then
    // does not run the command.  *status: the command's, -1 when output was lost.
    CommandResult (*finish_output)(const char* command, FILE* stream, const CommandPipe& pipe, bool deliver,
                                   int* status);
    // Input from a command: *in reads what it writes.
    CommandResult (*open_input)(const char* command, InputFile** in, CommandPipe* pipe);
    // Input from a command is no longer wanted: frees *in; the command's status (the emulation
    // ran it to its end before the first read: 0).
    int (*finish_input)(InputFile* in, const CommandPipe& pipe);
    bool output_starts_at_open;   // the command runs from the first output to it on
    bool empty_command_flushes;   // system("") flushes every output and runs nothing
};
extern const CommandOps* command_ops;
void init_commands();

// A write that is not to a command met a reader that had gone.  SIGPIPE is caught once output to
// a real pipe exists (so that a command that stops reading does not end the run); for any other
// output this ends the process by SIGPIPE, as the signal would have.  Returns when SIGPIPE is not
// caught (it was ignored from the start): the failed write is then reported as ever.
void end_by_broken_pipe();
