// Matching compiled regular expressions against subjects.  A subject is given with its length (or
// its end) and every byte of it is data, NUL included; the byte at its end must be readable, and
// the automaton runs fastest when it is NUL, as it is after the text of a String.
#pragma once
#include <cstddef>
#include <cstring>

struct RegexMachine;

int REtest(const char* subject, size_t length, RegexMachine* m);
// Leftmost-longest match: its start and length, or null with length 0.
const char* REmatch(const char* subject, size_t subject_length, RegexMachine* m, size_t* length);
// REmatch on a subject that is the rest of a text beginning at text_start (text_start <= subject)
// and ending at end: the search runs from subject as usual, but "^" matches only at text_start
// itself, and nowhere when text_start is null (the text's start is no longer at hand).
const char* REmatch_at(const char* text_start, const char* subject, const char* end, RegexMachine* m,
                       size_t* length);
// A text up to its NUL, for callers that hold no length (tests, constant texts).
inline int REtest(const char* subject, RegexMachine* m) { return REtest(subject, std::strlen(subject), m); }
inline const char* REmatch(const char* subject, RegexMachine* m, size_t* length) {
    return REmatch(subject, std::strlen(subject), m, length);
}
// While IGNORECASE is in use: the machine a match really runs for a machine (its case-folded
// twin while IGNORECASE is nonzero).  Null otherwise, and then nothing is looked up.
extern RegexMachine* (*regex_case_hook)(RegexMachine* m);
// The text of a machine that is one plain string, else null.
const char* fixed_text_of_regex(RegexMachine* m, size_t* length);

// The shared run-time stack of the matchers: grown by 16 entries at a time, up to 4080.
constexpr size_t match_stack_step = 16;
constexpr size_t match_stack_ceiling = 4080;
// The text of a machine, for the message at the ceiling (set by the pattern cache); and how much
// of a long one the message shows.
extern const char* (*regex_text_lookup)(RegexMachine* m);
constexpr size_t shown_regex_bytes = 200;
