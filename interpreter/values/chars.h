// Character classes of AWK values: the blanks of field splitting and of the numeric look, and the
// name characters of command-line assignments.  The scanner keeps a table of its own for tokens.
// The escape sequences of text, which program text and command-line values share, are here too.
#pragma once
#include <cstddef>
#include <array>
#include <cstdint>

enum class CharKind : uint8_t { other, blank, letter, digit };

// Written only through the two routines below (and by tests that save and restore it).
extern std::array<CharKind, 256> char_kind;

inline bool is_blank_char(unsigned char c) { return char_kind[c] == CharKind::blank; }
inline bool is_name_start_char(unsigned char c) { return char_kind[c] == CharKind::letter; }   // letters and "_"
inline bool is_name_char(unsigned char c) {
    return char_kind[c] == CharKind::letter || char_kind[c] == CharKind::digit;
}

// While the program is compiled and the command line read, the blanks are space, tab, vertical
// tab, form feed and carriage return.  From execution on they are space and tab, and newline as
// the argument says.
void set_execution_blanks(bool newline_is_blank);
// During execution: RS and -W posix_space decide whether newline is a blank.
void set_newline_blank(bool is_blank);

// Escape sequences turned into their bytes, in place: in string constants and regular
// expressions of the program text, in -F and in command-line assignments.  The text runs to its
// NUL; the result is the length of the new text, which "\0" can put NUL bytes into (a NUL
// follows it too).
size_t process_escapes(char* text);
