// The error door: every message of the interpreter, the compile-error count and the one way out.
// It stands on the ground floor and calls nothing above it: the positions it shows and the work
// that must be finished on the way out are handed to it by the modules that own them.
#pragma once
#include <cstddef>
#include <cstdint>

extern const char* program_name;   // "zelk", at the head of every message
extern int16_t run_phase;          // 0 while compiling, 1 from the moment execution starts
extern uint16_t compile_errors;
// The status of every fatal error: 1 in the dialect, 2 in the modern profile (set at start-up).
extern int fatal_status;

// Where compile errors are: the current program file (null for a command-line program) and line.
void set_compile_position(const char* const* file, const uint32_t* line);
// Writes the trailer of a run-time error: where the input stands.
void set_runtime_position(void (*print_position)());
// The text after "zelk: " that opens a run-time error ("run time error: " unless set): the modern
// profile names the program file and line there.  A limit reached while running shows it too.
void set_runtime_head(const char* (*head)());
// Writes what the program has output so far (its streams hold it back), before a message and
// before the process ends without the exit hooks; standard output's stdio flush until it is set.
void set_output_flush(void (*flush)());
// Runs it: for a fatal message written without the door.
void flush_program_output();
// Work for an orderly way out, run once; it answers whether output was lost (the run then cannot
// end as a success).
void add_exit_hook(bool (*finish)());

void report_message(int errnum, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report_compile_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At the compile position, "warning: " and the text; not counted as an error.
void report_compile_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void count_compile_error();  // adds one; the fifth ends the program
void report_missing_delimiter(int c, const char* near, unsigned line);
[[noreturn]] void report_runtime_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A compile error while compiling (counted; returns), a run-time error while running.
void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void report_internal_error(const char* text);
// "program limit exceeded", with the run-time trailer while running.
[[noreturn]] void report_limit(const char* what, unsigned size);
[[noreturn]] void report_limit_exceeded(const char* what, unsigned size);
[[noreturn]] void report_runtime_limit_exceeded(const char* what, unsigned size);
// A String of more than max_string_length bytes was asked for.
[[noreturn]] void report_string_too_long(size_t length);

// Memory is exhausted: "out of memory" (as report_error words it), once however many allocations
// fail on the way out, then program_exit with the fatal status.  Every allocation failure ends
// here: the pool's, the regular-expression engine's, and operator new's once
// install_out_of_memory_handler has run, the standard containers' included.
[[noreturn]] void report_out_of_memory();
void install_out_of_memory_handler();
// While one lives, a failing operator new throws std::bad_alloc for its caller to recover from
// (the automaton gives the subject to the walk) instead of ending the run.
class RecoverableAllocations {
public:
    RecoverableAllocations() { ++depth; }
    ~RecoverableAllocations() { --depth; }
    RecoverableAllocations(const RecoverableAllocations&) = delete;
    RecoverableAllocations& operator=(const RecoverableAllocations&) = delete;
    static bool active() { return depth > 0; }

private:
    static inline int depth = 0;
};

// Runs the exit hooks, reports output that could not be written, and ends the process.
[[noreturn]] void program_exit(int status);
// For harnesses that run the interpreter's parts many times in one process (the fuzzers): the
// trap is called with the status in place of ending the process, and must not return.
void set_exit_trap(void (*trap)(int status));
// Ends the process at once: no exit hook runs, so pending output commands are not run.
[[noreturn]] void abandon_run(int status);
