// Matching compiled regular expressions against subjects.  A subject ends at its first NUL.
#pragma once
#include <cstddef>

struct RegexMachine;

int REtest(const char* subject, RegexMachine* m);
// Leftmost-longest match: its start and length, or null with length 0.
const char* REmatch(const char* subject, RegexMachine* m, size_t* length);
// REmatch on a subject that is the rest of a text beginning at text_start (text_start <= subject):
// the search runs from subject as usual, but "^" matches only at text_start itself, and nowhere
// when text_start is null (the text's start is no longer at hand).
const char* REmatch_at(const char* text_start, const char* subject, RegexMachine* m, size_t* length);
// The text of a machine that is one plain string, else null.
const char* fixed_text_of_regex(RegexMachine* m, size_t* length);

// The shared run-time stack of the matchers: grown by 16 entries at a time, up to 4080.
constexpr size_t match_stack_step = 16;
constexpr size_t match_stack_ceiling = 4080;
