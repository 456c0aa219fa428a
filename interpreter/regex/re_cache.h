// Compiled regular expressions and replacements, cached for the whole run; the casts into them.
#pragma once
#include "startup/cell.h"

struct RegexMachine;

RegexMachine* compile_regex_cached(String* text);
const char* regex_text_of(RegexMachine* m);
void cast_to_regex(Cell* c);
void cast_to_split_separator(Cell* c);
Cell* compile_replacement(String* text);
Cell* compile_replacement_cached(String* text);
void cast_to_replacement(Cell* c);
void copy_replacement_vector(Cell* target, const Cell* source);
Cell* expand_replacement(Cell* c, String* matched);
void release_replacement(Cell* c);
const char* replacement_text_of(const Cell* c);

constexpr int replacement_piece_limit = 255;
