// Every message of the interpreter goes through here: formats, the compile-error count, exits.
#pragma once
#include <cstddef>
#include <cstdint>

struct Symbol;

extern uint16_t compile_errors;

void report_message(int errnum, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report_compile_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void count_compile_error();  // adds one; the fifth ends the program
void report_syntax_error(const char* parser_message);
void report_missing_delimiter(int c, const char* near, unsigned line);
void report_unexpected_character();
[[noreturn]] void report_runtime_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_runtime_position();
[[noreturn]] void report_internal_error(const char* text);
[[noreturn]] void report_limit_exceeded(const char* what, unsigned size);
[[noreturn]] void report_runtime_limit_exceeded(const char* what, unsigned size);
const char* type_to_str(int kind);
void report_illegal_reference(Symbol* s);

// A String of more than max_string_length bytes was asked for: a limit report by phase.
[[noreturn]] void report_string_too_long(size_t length);
