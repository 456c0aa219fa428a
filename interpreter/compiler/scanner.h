// The scanner: program text to tokens, with the context rules and constants.
#pragma once
#include <cstdint>

struct String;
struct Cell;
struct Symbol;

// Token codes; the parser's %token declarations use the same numbers (checked where it is built).
enum TokenCode : int {
    tk_end_of_input = -1,
    tk_inserted_semicolon = 4,   // only ever in last_token: the parser receives tk_semicolon
    tk_error = 256,
    tk_bad_char = 257,
    tk_bad_number = 258,
    tk_newline = 259,
    tk_semicolon = 260,
    tk_open_brace = 261,
    tk_close_brace = 262,
    tk_open_bracket = 263,
    tk_close_bracket = 264,
    tk_comma = 265,
    tk_output_redirect = 266,
    tk_assign = 267,
    tk_plus_assign = 268,
    tk_minus_assign = 269,
    tk_times_assign = 270,
    tk_divide_assign = 271,
    tk_modulo_assign = 272,
    tk_power_assign = 273,
    tk_question = 274,
    tk_colon = 275,
    tk_or = 276,
    tk_and = 277,
    tk_in = 278,
    tk_match_op = 279,
    tk_equal = 280,
    tk_not_equal = 281,
    tk_less = 282,
    tk_less_equal = 283,
    tk_greater = 284,
    tk_greater_equal = 285,
    tk_getline = 287,
    tk_plus = 288,
    tk_minus = 289,
    tk_times = 290,
    tk_divide = 291,
    tk_modulo = 292,
    tk_not = 293,
    tk_input_redirect = 295,
    tk_pipe = 296,
    tk_power = 297,
    tk_incdec = 298,
    tk_dollar = 299,
    tk_field = 300,          // a field Cell; above fixed_field_limit a number Cell, its index
    tk_open_paren = 301,
    tk_close_paren = 302,
    tk_number = 303,
    tk_string = 304,
    tk_regex = 305,
    tk_name = 306,
    tk_dollar_name = 307,
    tk_function_name = 308,
    tk_builtin_name = 309,
    tk_print = 310,
    tk_printf = 311,
    tk_split = 312,
    tk_match = 313,
    tk_sub = 314,
    tk_gsub = 315,
    tk_do = 316,
    tk_while = 317,
    tk_for = 318,
    tk_break = 319,
    tk_continue = 320,
    tk_if = 321,
    tk_else = 322,
    tk_delete = 323,
    tk_begin = 324,
    tk_end = 325,
    tk_exit = 326,
    tk_next = 327,
    tk_return = 328,
    tk_function = 329,
    tk_nextfile = 330,
    tk_length = 331,         // the built-in length, which may also stand without parentheses
    tk_dollar_field = 332,   // a record variable right after "$", so that "$" takes it before "++" does
    tk_dollar_paren = 333,   // "(" right after "$", likewise: $(NF)++ increments the field
    tk_at = 334,             // "@": the field of a header name (-H)
    tk_pipe_concat = 335,    // "|" of a command getline in the modern profile: looser than concatenation
    tk_gensub = 336,         // the modern profile's keywords
    tk_match_groups = 337,   // match there, which may take an array
    tk_asort = 338,
    tk_asorti = 339,
    tk_beginfile = 340,
    tk_endfile = 341,
};

// The largest field that a constant $n names by its Cell; above it the field is computed.
constexpr int fixed_field_limit = 32767;

// Character classes of program text (the values' blanks are startup/chars.h's).
enum CharClass : uint8_t {
    class_end = 0,
    class_blank = 1,
    class_newline = 2,
    class_other = 34,
};
extern uint8_t char_class[256];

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
extern uint32_t source_line;
extern uint32_t token_line;
extern int16_t paren_depth;
extern int16_t brace_depth;
extern int16_t getline_pending;
extern int16_t print_pending;
extern int16_t nr_referenced;

// The program files: the first -f name (null for a program on the command line), then the second
// and later ones in command-line order, each node taken off the list as the scanner opens it.
extern const char* program_file_name;
struct ProgramFileNode {
    ProgramFileNode* next;
    const char* name;
};
extern ProgramFileNode* program_files;

extern double zero_constant;
extern double one_constant;

void scanner_open(char* program_text);   // null: read program_file_name and program_files
int next_token();
void skip_blank_lines();
void skip_comment();
int next_char();
void unget_char();
void skip_semicolon();
void scanner_close();

// Where the scanner stands, for the report of a syntax error: the last token with its text, the
// byte of a tk_bad_char, the token's line, and whether a parenthesis or brace is open.
struct ScanPosition {
    int token;
    const char* text;
    int bad_byte;
    uint32_t line;
    bool paren_open;
    bool brace_open;
};
ScanPosition scan_position();
// After a missing ')' or '}' has been reported: the open ones are forgotten, so that the rest of
// the statement does not report it again.
void forget_open_delimiter(char delimiter);

// The keywords enter the symbol table as names whose payload is their token code.
void install_keywords();
const char* keyword_spelling(int token);   // null for a token that is no keyword
