// The current record, its fields, and the record variables NF, RS, FS, CONVFMT, OFMT.
#pragma once
#include <cstddef>
#include <cstdint>

#include "startup/cell.h"

struct RegexMachine;

constexpr int max_field_index = 32767;

// $0 .. $255, then NF, RS, FS, CONVFMT, OFMT: one address range test tells fields from the rest.
extern Cell field_slots[256 + 5];
inline Cell* const field0_cell = &field_slots[0];
inline Cell* const nf_cell = &field_slots[256];
inline Cell* const rs_cell = &field_slots[257];
inline Cell* const fs_cell = &field_slots[258];
inline Cell* const convfmt_cell = &field_slots[259];
inline Cell* const ofmt_cell = &field_slots[260];

extern int16_t field_count;     // fields of the current record; -1 while $0 is unsplit
extern int16_t field_capacity;

// Storage of $0..$32767: entry 0 is field_slots, entries 1..127 blocks of 256 zeroed Cells, made
// on demand and kept for the run.
constexpr int field_block_count = 128;
constexpr int field_block_cells = 256;
extern Cell* field_blocks[field_block_count];

enum class RsKind : uint8_t { rs_char = 1, rs_string = 2, rs_regex = 3, rs_paragraph = 4 };
struct RsShadow {
    RsKind kind;
    uint8_t character;
    void* pointer;   // String for rs_string, RegexMachine for rs_regex and rs_paragraph
};
extern RsShadow rs_shadow;
extern Cell fs_shadow;   // CELL_REGEX, CELL_SPLIT_SPACE or CELL_SPLIT_NULL
// -W P: newline is a blank of the values only while RS selects paragraph mode.
extern int16_t blank_excludes_newline;

// A field index the program computed ($expr), truncated toward zero.  A negative or NaN index is
// a run-time error.  An index above the limit comes back as beyond_field_limit: it reads as an
// empty field, like any field past NF, and a store into it (field_cell) is the limit error.
constexpr int beyond_field_limit = max_field_index + 1;
int computed_field_index(double d);

void init_fields();
void set_record(const char* text, size_t length);
void split_record();
inline void ensure_split() {
    if (field_count < 0) split_record();
}
Cell* field_slot(int i);   // i > 255
inline Cell* field_cell(int i) { return i <= 255 ? &field_slots[i] : field_slot(i); }
int field_index_of(const Cell* c);
bool is_field_cell(const Cell* c);   // a field or one of the five record variables
void assign_field(Cell* target, Cell* value);
void assign_to_cell(Cell* target, Cell* value);
void rebuild_record();
void set_rs_shadow();
// Switches the blanks of values from those of compilation to those of execution under RS.
void start_execution_blanks();
int binmode_flags();
void apply_binmode(int flags);
