// The regular-expression lexer: tokens for the compiler, each operand with its fragment built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "regex/re_compile.h"

enum RegexToken : int16_t {
    tok_end = 0,
    tok_or = 1,
    tok_cat = 2,
    tok_star = 3,
    tok_plus = 4,
    tok_query = 5,
    tok_lparen = 6,
    tok_rparen = 7,
    tok_start = 8,
    tok_dollar = 9,
    tok_any = 10,
    tok_class = 11,
    tok_string = 14,
    tok_skip = 15,
    tok_interval = 16,   // {n}, {n,}, {n,m}: a closure, parsed as "*" is; its counts in lex_interval
    tok_empty = 17,      // an alternative or a group left empty: (|a), a|, (): the empty string
    tok_assertion = 18,  // \y \B \< \>: a zero-width test of the bytes around a position
};
constexpr int role_backslash = 12;
constexpr int role_ordinary = 13;

// Longest text of one string state; longer runs continue in further states.
constexpr size_t regex_max_run = 255;
constexpr size_t class_bitmap_bytes = 32;

// Largest count of an interval expression.
constexpr int regex_max_repeat = 255;
struct RegexInterval {
    int min;
    int max;   // repeat_unbounded for {n,}
};
extern RegexInterval lex_interval;   // the counts of the last tok_interval

// What a backslash before s S w W y B < > means: the plain letter (the DOS dialect), or the GNU
// operators (blank and not, word character and not, word boundary and not, word start and end).
// Chosen once at start-up.
enum class RegexDialect : unsigned char { dos, gnu };
void regex_set_dialect(RegexDialect d);
// In the DOS dialect, the first GNU operator letter the last compilation read as a plain letter
// ("s" for \s), or 0: the compiler warns about it.
extern char regex_gnu_letter_seen;

// The pattern is its length bytes, every one of them a character (NUL too); the byte after them
// must be readable and NUL.
void lex_start(const char* pattern, size_t length);
int RE_lex(RegexFragment* slot);
int lex_escape(const char** position);
const uint8_t* class_intern(uint8_t* bitmap);   // takes over the bitmap
inline bool class_has(const uint8_t* bitmap, unsigned char c) { return (bitmap[c >> 3] >> (c & 7)) & 1; }
