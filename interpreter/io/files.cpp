// The file table: every redirection resolved by name, opened on first use, closed by close() or
// finished at exit.
#include "io/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "data/separators.h"
#include "values/diagnostics.h"
#include "io/input.h"
#include "io/shell.h"

FileEntry* file_table = nullptr;

using enum RedirectionKind;

namespace {

constexpr const char stderr_name[] = "/dev/stderr";
// Not in the table at start, but never opened as a file either: opening it with "w" would
// truncate whatever file standard output is, losing what was already written there.
constexpr const char stdout_name[] = "/dev/stdout";

bool is_output_file_kind(RedirectionKind kind) { return kind == to_file || kind == append_file; }

bool same_name(const String* a, const String* b) {
    return a->len == b->len && std::memcmp(a->text, b->text, a->len) == 0;
}

template <size_t N> bool names(const String* name, const char (&text)[N]) {
    return name->len == N - 1 && std::memcmp(name->text, text, name->len) == 0;
}

FileEntry* new_entry(String* name, RedirectionKind kind, void* handle, const CommandPipe& command) {
    FileEntry* e = pool_new<FileEntry>();
    e->name = retain_string(name);
    e->kind = kind;
    e->command = command;
    e->write_failed = false;
    e->handle = handle;
    e->output = nullptr;
    e->next = file_table;
    file_table = e;
    return e;
}

// Output files and commands are written in large blocks too, while few are open: a program
// writing to many files at once gets small ones for the rest.
constexpr size_t output_block_size = 64 * 1024;
constexpr size_t small_output_block_size = 8 * 1024;
constexpr int most_output_blocks = 16;
int output_blocks = 0;

// The Output of an output entry's stream; standard output and standard error have theirs.
void attach_output(FileEntry* e) {
    auto* stream = static_cast<FILE*>(e->handle);
    if (stream == stdout || stream == stderr) {
        e->output = stream == stdout ? &standard_output : &standard_error;
        return;
    }
    bool large = output_blocks < most_output_blocks;
    size_t size = large ? output_block_size : small_output_block_size;
    auto* o = pool_new<Output>();
    output_open(o, stream, static_cast<char*>(pool_alloc(units_for_bytes(size))), size, false);
    if (large) ++output_blocks;
    e->output = o;
}

// After the stream is closed.
void release_output(FileEntry* e) {
    Output* o = e->output;
    e->output = nullptr;
    if (!o || o == &standard_output || o == &standard_error) return;
    size_t size = static_cast<size_t>(o->limit - o->block);
    if (size == output_block_size) --output_blocks;
    pool_free(o->block, units_for_bytes(size));
    pool_delete(o);
}

[[noreturn]] void cannot_open_for_output(const String* name, int error) {
    report_message(error, "cannot open \"%s\" for output", name->text);
    program_exit(fatal_status);
}

// Some output was reported lost: the run cannot end as a success.
bool output_lost = false;
// Standard output is reported once, under one name, whatever names the program wrote it by.
bool stdout_failed = false;

bool failed_before(FILE* f, const FileEntry* e) { return f == stdout ? stdout_failed : e->write_failed; }

void report_lost_output(FILE* f, FileEntry* e, int error) {
    if (failed_before(f, e)) return;
    if (error == EPIPE) end_by_broken_pipe();
    if (f == stdout) {
        stdout_failed = true;
        report_message(error, "write error on standard output");
    } else {
        e->write_failed = true;
        report_message(error, "write error on \"%s\"", e->name->text);
    }
    output_lost = true;
}

// A command that stops reading its input has all it wants: what the program writes to it from
// then on is dropped (its descriptor is moved onto /dev/null), and its close gives its status.
// True when that is what the failed write was.
bool reader_gone(Output* o, FileEntry* e, int error) {
    if (!e || e->kind != to_command || error != EPIPE) return false;
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return false;
    bool moved = dup2(null_fd, fileno(o->stream)) >= 0;
    close(null_fd);
    if (!moved) return false;
    std::clearerr(o->stream);
    output_clear_error(o);
    return true;
}

// Writes what an output holds (e is its entry; null is allowed for standard output).  True when
// some of its data could not be written, now or by an earlier write, which is reported once.
bool flush_failed(Output* o, FileEntry* e) {
    if (!o) return false;   // running out of memory while the entry was being made
    output_flush(o);
    int error = o->error;
    if (!error) return false;
    if (reader_gone(o, e, error)) return false;
    report_lost_output(o->stream, e, error);
    return true;
}

// Standard error is shared with every message of the interpreter, standard output with plain
// print: they are flushed, never closed.  -1 when data was lost.
int close_output_stream(FileEntry* e) {
    auto* f = static_cast<FILE*>(e->handle);
    bool lost = flush_failed(e->output, e);
    if (f != stderr && f != stdout) {
        if (std::fclose(f) != 0 && !lost) {
            report_lost_output(f, e, errno);
            lost = true;
        }
        release_output(e);
    }
    return lost ? -1 : 0;
}

// What the command machinery could not do, said for the command named `command`.  An
// interpreter that is missing or cannot run ends the run at once: no pending command can run.
void report_command_fault(CommandResult result, const char* command, const CommandPipe& pipe) {
    switch (result.fault) {
    case CommandFault::none:
        return;
    case CommandFault::shell_not_set:
        report_message(0, "ZELKSHELL not set in environment");
        report_message(0, "set it to a command interpreter and its option, e.g. ZELKSHELL=\"/bin/sh -c\"");
        abandon_run(fatal_status);
    case CommandFault::shell_unusable:
        report_message(result.error, "cannot run command interpreter \"%s\"", shell_program_name());
        abandon_run(fatal_status);
    case CommandFault::temp_file:
        report_message(result.error, "cannot open %s", temp_name(pipe.temp_number));
        return;
    case CommandFault::collect:
        // Reading a cut stream as if it were the command's whole output would lose data silently.
        report_message(result.error, "cannot collect the output of \"%s\"", command);
        program_exit(fatal_status);
    case CommandFault::start:
        report_message(result.error, "cannot run \"%s\"", command);
        return;
    }
}

bool is_interpreter_fault(CommandResult result) {
    return result.fault == CommandFault::shell_not_set || result.fault == CommandFault::shell_unusable;
}

// Before a command starts, and before it is given the end of its input: what the program wrote
// so far comes before what the command writes.
void flush_standard_streams() {
    flush_standard_outputs();
    check_output(&standard_output);
}

// Input from a command is no longer wanted: the command's status.
int drop_command_input(FileEntry* e) {
    int status = command_ops->finish_input(static_cast<InputFile*>(e->handle), e->command);
    e->handle = nullptr;
    return status;
}

// Ends the output to a command: the command's status.  Output that could not all be written is
// reported, and the emulation does not run the command on part of its data: -1.
int finish_output_command(FileEntry* e) {
    auto* stream = static_cast<FILE*>(e->handle);
    e->handle = nullptr;
    bool deliver = !flush_failed(e->output, e);
    if (deliver) flush_standard_streams();
    int status;
    CommandResult result = command_ops->finish_output(e->name->text, stream, e->command, deliver, &status);
    release_output(e);
    report_command_fault(result, e->name->text, e->command);
    return status;
}

// Every output file and command, and standard output.
void flush_every_output() {
    auto flush = [](Output* o) {
        output_flush(o);
        check_output(o);
    };
    for (FileEntry* e = file_table; e; e = e->next)
        if (e->handle && e->output) flush(e->output);
    flush(&standard_output);
}

}  // namespace

void init_file_table() {
    String* name = make_string(stderr_name);
    attach_output(new_entry(name, to_file, stderr, CommandPipe{}));
    release_string(name);
    add_exit_hook(file_table_close_all);
    init_commands();
}

void* file_table_get(String* name, RedirectionKind kind) {
    FileEntry* previous = nullptr;
    for (FileEntry* e = file_table; e; previous = e, e = e->next) {
        if (!same_name(e->name, name)) continue;
        if (e->kind != kind && !(is_output_file_kind(e->kind) && is_output_file_kind(kind)))
            report_runtime_error("use of file \"%s\"\n\tis inconsistent with previous use", name->text);
        if (previous) {
            previous->next = e->next;
            e->next = file_table;
            file_table = e;
        }
        return e->handle;
    }

    void* handle = nullptr;
    CommandPipe command;
    switch (kind) {
    case from_file:
        handle = input_open(name->text, false);
        if (!handle) return nullptr;
        break;
    case to_file:
    case append_file: {
        // After close("/dev/stderr") the name still means the standard error stream.
        if (names(name, stderr_name)) {
            handle = stderr;
            break;
        }
        if (names(name, stdout_name)) {
            handle = stdout;
            break;
        }
        bool binary = binmode_flags() & 2;
        const char* mode = kind == to_file ? (binary ? "wbe" : "we") : (binary ? "abe" : "ae");
        handle = std::fopen(name->text, mode);
        if (!handle) cannot_open_for_output(name, errno);
        break;
    }
    case to_command: {
        if (command_ops->output_starts_at_open) flush_standard_streams();
        FILE* stream = nullptr;
        CommandResult result = command_ops->open_output(name->text, &stream, &command);
        if (is_interpreter_fault(result)) report_command_fault(result, name->text, command);
        if (!result.ok()) cannot_open_for_output(name, result.error);
        handle = stream;
        break;
    }
    case from_command: {
        flush_standard_streams();
        InputFile* in = nullptr;
        CommandResult result = command_ops->open_input(name->text, &in, &command);
        report_command_fault(result, name->text, command);
        if (!result.ok()) return nullptr;
        handle = in;
        break;
    }
    default:
        report_internal_error("kind in file_table_get");
    }
    FileEntry* e = new_entry(name, kind, handle, command);
    if (kind == to_command || is_output_file_kind(kind)) attach_output(e);
    return handle;
}

Output* file_table_output(String* name, RedirectionKind kind) {
    // The entry found or made is the first of the table now.
    return file_table_get(name, kind) ? file_table->output : nullptr;
}

int file_table_close(String* name) {
    FileEntry* previous = nullptr;
    FileEntry* e = file_table;
    while (e && !same_name(e->name, name)) {
        previous = e;
        e = e->next;
    }
    if (!e) return -1;

    int result = 0;
    switch (e->kind) {
    case from_file:
        input_free(static_cast<InputFile*>(e->handle));
        break;
    case from_command:
        result = drop_command_input(e);
        break;
    case to_command:
        result = finish_output_command(e);
        break;
    default:
        // A write that failed (a full disk, say) is reported, and is not a successful close.
        result = close_output_stream(e);
        break;
    }

    if (previous)
        previous->next = e->next;
    else
        file_table = e->next;
    release_string(e->name);
    pool_delete(e);
    return result;
}

bool file_table_close_all() {
    // Entries stay in the list; a finished one loses its handle so that nothing runs twice.
    for (FileEntry* e = file_table; e; e = e->next)
        if (e->kind == from_command && e->handle) drop_command_input(e);
    for (FileEntry* e = file_table; e; e = e->next)
        if (e->kind == to_command && e->handle) finish_output_command(e);
    for (FileEntry* e = file_table; e; e = e->next)
        if (is_output_file_kind(e->kind) && e->handle) flush_failed(e->output, e);
    flush_failed(&standard_output, nullptr);
    return output_lost;
}

int file_table_flush(const String* name) {
    auto flush = [](Output* o) {
        output_flush(o);
        check_output(o);
    };
    if (!name) {
        flush(&standard_output);
        return 0;
    }
    bool all = name->len == 0;
    int result = all ? 0 : -1;
    for (FileEntry* e = file_table; e; e = e->next) {
        if (!e->handle || !e->output) continue;
        if (!all && !same_name(e->name, name)) continue;
        flush(e->output);
        result = 0;
    }
    if (all) flush(&standard_output);
    return result;
}

int file_table_run_command(const char* command) {
    if (command_ops->empty_command_flushes && !*command) {
        flush_every_output();
        return 0;
    }
    flush_standard_streams();
    int status;
    report_command_fault(command_ops->run(command, &status), command, CommandPipe{});
    return status;
}

void output_failed(Output* out) {
    FileEntry* e = nullptr;
    if (out != &standard_output) {
        for (e = file_table; e && e->output != out; e = e->next) {}
        if (!e) report_internal_error("output_failed");
    }
    if (failed_before(out->stream, e)) return;
    // A command that stopped reading is no failure: its output is dropped from then on.
    if (flush_failed(out, e)) program_exit(fatal_status);
}

