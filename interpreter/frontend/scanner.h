// The scanner: program text to tokens, with the context rules and constants.
#pragma once
#include <cstdint>

struct String;
struct Cell;
struct Symbol;

// Character classes; class_blank changes meaning when scanning ends (field splitting uses it).
enum CharClass : uint8_t {
    class_end = 0,
    class_blank = 1,
    class_newline = 2,
    class_other = 34,
};
extern uint8_t char_class[256];
inline bool is_blank_char(unsigned char c) { return char_class[c] == class_blank; }

// Token state read by the parser and the diagnostics.
union TokenValue {
    int integer;
    double* number;
    String* string;
    void* pointer;
};
extern int last_token;
extern TokenValue token_value;
extern char* const token_text;       // the shared scratch area
extern uint16_t source_line;
extern uint16_t token_line;
extern int16_t paren_depth;
extern int16_t brace_depth;
extern int16_t getline_pending;
extern int16_t print_pending;
extern int16_t nr_referenced;

void scanner_open(char* program_text);   // null: read program_file_name and program_files
int next_token();
void skip_blank_lines();
void skip_semicolon();
void process_escapes(char* text);
void scanner_close();
