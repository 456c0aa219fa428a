// Every message of the interpreter: formats, the compile-error count, the fatal exits and the
// way out of the process.
#include "values/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Writes messages to standard error and ends the process. A report first flushes program output,
// then either returns, counts a compile error, or goes on to program_exit, which runs the
// registered hooks and an optional trap before exiting. The setters supply the source position,
// run-time heading, flush routine and trap that the reports use. A run_phase of 1 sends
// report_error and report_limit down their run-time paths.
const char* program_name = "zelk";
int16_t run_phase = 0;
uint16_t compile_errors = 0;
int fatal_status = 1;

namespace {

constexpr int max_compile_errors = 5;

// Pointers to the caller's own variables, read afresh for each message, so those variables must
// stay alive as long as reports can happen.
const char* const* compile_file = nullptr;
const uint32_t* compile_line = nullptr;
void (*runtime_position)() = nullptr;
const char* (*runtime_head)() = [] { return "run time error: "; };

constexpr int max_exit_hooks = 4;
// A hook returns true when output was lost, which program_exit turns into a failing status.
bool (*exit_hooks[max_exit_hooks])();
int exit_hook_count = 0;
void (*exit_trap)(int status) = nullptr;
void (*output_flush)() = [] { std::fflush(stdout); };

const char* file_name_or_empty() { return compile_file && *compile_file ? *compile_file : ""; }
const char* file_separator() { return compile_file && *compile_file ? ": " : ""; }
unsigned line_number() { return compile_line ? *compile_line : 1; }

// Guards against a report raised while the trailer itself converts NR or FILENAME.
void print_runtime_position() {
    static bool printing = false;
    if (printing || !runtime_position) return;
    printing = true;
    runtime_position();
    printing = false;
}

// Output written so far comes first, so that both streams into one file show what happened in
// the order it happened.
void begin_message(const char* head) {
    output_flush();
    std::fprintf(stderr, "%s: %s", program_name, head);
}

void write_message(const char* head, const char* format, va_list args) {
    begin_message(head);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

[[noreturn]] void runtime_error(const char* format, va_list args) {
    write_message(runtime_head(), format, args);
    print_runtime_position();
    program_exit(fatal_status);
}

void compile_error(const char* format, va_list args) {
    begin_message("");
    std::fprintf(stderr, "%s%sline %u: ", file_name_or_empty(), file_separator(), line_number());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    count_compile_error();
}

}  // namespace

void set_compile_position(const char* const* file, const uint32_t* line) {
    compile_file = file;
    compile_line = line;
}

void set_runtime_position(void (*print_position)()) { runtime_position = print_position; }

void set_runtime_head(const char* (*head)()) { runtime_head = head; }

void add_exit_hook(bool (*finish)()) {
    if (exit_hook_count == max_exit_hooks) report_internal_error("exit hooks");
    exit_hooks[exit_hook_count++] = finish;
}

void report_message(int errnum, const char* format, ...) {
    begin_message("");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // An errnum of 0 means there is no system error to explain; numbers the library cannot name
    // add nothing either.
    if (errnum >= 1) {
        const char* text = std::strerror(errnum);
        if (text && std::strncmp(text, "Unknown error", 13) != 0) std::fprintf(stderr, " (%s)", text);
    }
    std::fputc('\n', stderr);
}

void count_compile_error() {
    // The fifth error ends the process; the first four return so that compilation can go on.
    if (++compile_errors >= max_compile_errors) program_exit(fatal_status);
}

void report_compile_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    compile_error(format, args);
    va_end(args);
}

void report_compile_warning(const char* format, ...) {
    begin_message("");
    std::fprintf(stderr, "%s%sline %u: warning: ", file_name_or_empty(), file_separator(), line_number());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Takes the line from its caller instead of the current compile position, and does not add to
// compile_errors.
void report_missing_delimiter(int c, const char* near, unsigned line) {
    report_message(0, "%s%sline %u: missing %c near %s", file_name_or_empty(), file_separator(), line, c, near);
}

void report_runtime_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    runtime_error(format, args);
}

void report_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // runtime_error never returns, so args is used up only once and compile_error is reached only
    // outside the run.
    if (run_phase == 1) runtime_error(format, args);
    compile_error(format, args);
    va_end(args);
}

void report_internal_error(const char* text) {
    report_message(0, "bozo: %s", text);
    program_exit(fatal_status);
}

void report_limit(const char* what, unsigned size) {
    if (run_phase == 1) report_runtime_limit_exceeded(what, size);
    report_limit_exceeded(what, size);
}

void report_limit_exceeded(const char* what, unsigned size) {
    report_message(0, "program limit exceeded: %s size=%u", what, size);
    program_exit(fatal_status);
}

void report_runtime_limit_exceeded(const char* what, unsigned size) {
    const char* head = runtime_head();
    // The default heading is dropped, so the line reads "program limit exceeded"; a heading set by
    // set_runtime_head stays in front.
    if (std::strcmp(head, "run time error: ") == 0) head = "";
    report_message(0, "%sprogram limit exceeded: %s size=%u", head, what, size);
    print_runtime_position();
    program_exit(fatal_status);
}

void report_string_too_long(size_t length) {
    // The length is capped to fit the unsigned parameter: 5000000000 is shown as 4294967295.
    report_limit("string length", length > 0xffffffffu ? 0xffffffffu : static_cast<unsigned>(length));
}

void report_out_of_memory() {
    // If reporting runs out of memory again, the second call skips the message and goes straight
    // to the exit.
    static bool reported = false;
    if (!reported) {
        reported = true;
        report_error("out of memory");   // while running, it ends the run itself
    }
    program_exit(fatal_status);
}

void install_out_of_memory_handler() {
    std::set_new_handler([] {
        // A new-handler that simply returned would be called again by operator new, so this one
        // either throws or ends the process.
        if (RecoverableAllocations::active()) throw std::bad_alloc();
        report_out_of_memory();
    });
}

void program_exit(int status) {
    // A report raised while a hook finishes its work ends here again: do not loop.
    static bool exiting = false;
    bool lost_output = false;
    if (!exiting) {
        exiting = true;
        // Hooks run in the order they were added. A nested call finds exiting set and skips this
        // loop.
        for (int i = 0; i < exit_hook_count; ++i)
            if (exit_hooks[i]()) lost_output = true;
    }
    std::fflush(stderr);
    if (exit_trap) {
        // Cleared first because the trap may not return here; a later program_exit in the same
        // process then runs the hooks again.
        exiting = false;
        exit_trap(status);
    }
    // Lost output changes only a status of 0; a failing status is passed on as it is.
    std::exit(lost_output && status == 0 ? fatal_status : status);
}

// Flushes output but runs no exit hooks, and leaves the status unchanged.
void abandon_run(int status) {
    output_flush();
    std::fflush(stderr);
    if (exit_trap) exit_trap(status);
    std::exit(status);
}

void set_exit_trap(void (*trap)(int status)) { exit_trap = trap; }

// The function must not be null: begin_message calls it before each message without a test.
void set_output_flush(void (*flush)()) { output_flush = flush; }

void flush_program_output() { output_flush(); }
