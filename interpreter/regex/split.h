// Splitting text into pieces: on blanks, on a regular expression, or not at all.
#pragma once
#include <cstddef>

#include "regex/re_match.h"
#include "startup/cell.h"

constexpr int split_buffer_slots = 255;
// Pieces 1..255 (slot k-1 holds piece k); each String's one reference passes to the taker.
extern String** const split_buffer;
struct SplitOverflowNode {
    SplitOverflowNode* next;
    String* piece;
};
extern SplitOverflowNode* split_overflow;   // pieces 256 and up, in order

int split_on_blanks(const char* text, size_t length);
int split_on_regex(const char* text, RegexMachine* m);
// The first non-empty match at or after position, in a text beginning at text_start where alone
// "^" can match (see REmatch_at); null if there is none.  Inline: record reading calls it once a
// record under a regular-expression RS.
inline const char* next_nonempty_match_at(const char* text_start, const char* position,
                                          RegexMachine* m, size_t* length) {
    for (;;) {
        size_t n;
        const char* p = REmatch_at(text_start, position, m, &n);
        if (!p) return nullptr;
        if (n > 0) {
            *length = n;
            return p;
        }
        if (*p == '\0') return nullptr;
        position = p + 1;
    }
}
inline const char* next_nonempty_match(const char* position, RegexMachine* m, size_t* length) {
    return next_nonempty_match_at(position, position, m, length);
}
// Splits by a separator Cell (CELL_REGEX, CELL_SPLIT_SPACE or CELL_SPLIT_NULL).
int split_by_separator(const char* text, size_t length, const Cell* separator);
Cell* bi_split(Cell* sp);
