// Compiled regular expressions and replacements, cached by text; the casts into them.
#pragma once
#include <string>

#include "values/cell.h"

struct RegexMachine;

// The machine of a pattern.  One compiled while the program is parsed lives for the whole run;
// one compiled later is valid until a later compilation may drop it, unless it is held.
RegexMachine* compile_regex_cached(String* text);
const char* regex_text_of(RegexMachine* m);
// IGNORECASE, a variable of the modern profile (null symbol in the dialect).  Once the program
// names it (or it is set before the run), connect_ignorecase makes every match, while it is
// nonzero, run the pattern's case-folded twin (ASCII letters match either case).
extern Cell ignorecase_cell;
extern struct Symbol* ignorecase_symbol;
extern bool ignorecase_named;   // the scanner met the name
void init_ignorecase();
void connect_ignorecase();
bool ignoring_case();
// The pattern text with each ASCII letter standing for both its cases.
std::string case_folded_pattern(const char* text, size_t length);

// The machine of the same pattern with its groups (for the group walk), and their count; valid
// as long as m is.  Null for a machine the cache does not know.
RegexMachine* grouped_regex_of(RegexMachine* m, int* groups);
// A separator (FS, RS) holds the machine it uses for as long as it uses it.
void hold_regex(RegexMachine* m);
void let_go_regex(RegexMachine* m);

void cast_to_regex(Cell* c);
void cast_to_split_separator(Cell* c);
// The replacement Cell for a text, owned by the cache; Cells that hold a copy only borrow it.
const Cell* compile_replacement_cached(String* text);
void cast_to_replacement(Cell* c);
const char* replacement_text_of(const Cell* c);

// Hands the replacement text for one match to emit(text, length) piece by piece, the matched text
// standing for each "&".  The replacement itself is not changed.
template <class Emit>
void emit_replacement(const Cell* replacement, const char* matched, size_t matched_length, Emit emit) {
    if (replacement->type == CELL_REPLACEMENT) {
        const String* s = string_of(replacement);
        emit(s->text, s->len);
        return;
    }
    String** pieces = pieces_of(replacement);
    for (int i = 0; i < replacement->piece_count; ++i) {
        if (pieces[i])
            emit(pieces[i]->text, pieces[i]->len);
        else
            emit(matched, matched_length);
    }
}

constexpr int replacement_piece_limit = 255;
