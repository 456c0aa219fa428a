// Cells and Strings: the value model shared by every part of the interpreter.
//
// Ownership rules (stated once; functions say only where they differ):
//  - A Cell of type CELL_STRING, CELL_NUMSTR or CELL_MAYBENUM holds one counted reference to its
//    String.
//  - Whoever overwrites such a Cell releases its reference first; cellcpy itself does not.
//  - A value taken off the evaluation stack is released by the operation that consumes it, unless
//    that operation stored it somewhere.
//  - CELL_REGEX, CELL_REPLACEMENT and CELL_REPLACEMENT_VECTOR references are borrowed, not counted:
//    compiled machines and replacements belong to their caches for the run and are never changed,
//    so copies share them and nothing releases them.
//  - A CELL_FIELD_VIEW owns nothing: it is a field of the current record not yet read, its `ref`
//    an offset and a length into the record's text, which the record keeps alive.  Views live
//    only in the field table: reading a field turns it into a CELL_MAYBENUM String first.
//  - Address slots (only `ref` meaningful) and count slots (an integer in `type`) on the evaluation
//    stack are never copied with cellcpy nor released.
//  - A String is never changed once it is shared; new text means a new String.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "values/diagnostics.h"
#include "values/pool.h"

enum CellType : uint16_t {
    CELL_UNSET = 0,
    CELL_NUMBER = 1,
    CELL_STRING = 2,
    CELL_NUMSTR = 3,
    CELL_MAYBENUM = 4,
    CELL_REGEX = 5,
    CELL_SPLIT_SPACE = 6,
    CELL_SPLIT_NULL = 7,
    CELL_REPLACEMENT = 8,
    CELL_REPLACEMENT_VECTOR = 9,
    CELL_SPLIT_CSV = 10,   // the separator of --csv: fields as CSV reads them
    CELL_FIELD_VIEW = 11,
};

struct String {
    uint32_t len;
    uint32_t refs;   // 32-bit: one String can easily be shared by more than 65535 Cells here
    char text[];     // len bytes, then a NUL
};
static_assert(sizeof(String) == 8, "a String's header is one pool unit");

// Longest text a String may hold (its length is 32 bits); longer asks stop with a limit report.
// Anything shorter is limited only by memory.
constexpr size_t max_string_length = 0xffffffffu - sizeof(String) - 1;

struct Cell {
    uint16_t type;
    uint16_t piece_count;  // CELL_REPLACEMENT_VECTOR only
    void* ref;             // String, RegexMachine or piece vector, by type; an address on the stack
    double num;            // CELL_NUMBER, CELL_NUMSTR
};

constexpr size_t cell_units = units_of<Cell>();

// Units of a String of length n: the header, the text and its NUL, rounded up to whole units.
constexpr size_t string_units(size_t n) { return (n + sizeof(String) + 1 + pool_unit - 1) / pool_unit; }

// A CELL_REPLACEMENT_VECTOR's `ref` is a pool block of this many units holding `piece_count`
// String pointers; a null piece stands for the matched text.
constexpr size_t replacement_vector_units(size_t pieces) { return units_for_bytes(pieces * sizeof(String*)); }
inline String** pieces_of(const Cell* c) { return static_cast<String**>(c->ref); }

extern String* const empty_string;

inline String* retain_string(String* s) {
    ++s->refs;
    return s;
}

// Text left for the caller to fill.
inline String* make_string_of_length(size_t n) {
    if (n > max_string_length) report_string_too_long(n);
    String* s = static_cast<String*>(pool_alloc(string_units(n)));
    s->len = static_cast<uint32_t>(n);
    s->refs = 1;
    s->text[n] = 0;
    return s;
}

// Exactly n bytes (they may hold NULs).
inline String* make_string_n(const char* text, size_t n) {
    if (n == 0) return retain_string(empty_string);
    String* s = make_string_of_length(n);
    std::memcpy(s->text, text, n);
    return s;
}

inline String* make_string(const char* text) { return make_string_n(text, std::strlen(text)); }  // up to its NUL

inline void release_string(String* s) {
    // empty_string keeps its own reference, so it never reaches 0 here unless over-released.
    if (--s->refs == 0) pool_free(s, string_units(s->len));
}

Cell* cellcpy(Cell* destination, const Cell* source);

// Typed views of `ref`.
inline String* string_of(const Cell* c) { return static_cast<String*>(c->ref); }
inline const char* text_of(const Cell* c) { return string_of(c)->text; }
inline bool holds_string(const Cell* c) {
    return c->type >= CELL_STRING && c->type <= CELL_MAYBENUM;
}
// Releases the String a Cell holds, if it holds one; the fields are left as they are.  Only value
// Cells (types up to CELL_MAYBENUM) own anything, so this is the whole release of any Cell.
inline void release_value(Cell* c) {
    if (holds_string(c)) release_string(string_of(c));
}

// Count slots pushed by `pushint` carry a signed 16-bit integer in `type`.
inline int count_of(const Cell* c) { return static_cast<int16_t>(c->type); }
inline void set_count(Cell* c, int n) { c->type = static_cast<uint16_t>(static_cast<int16_t>(n)); }

// Setters that release nothing: the caller has released or forgotten the old value.
inline void set_number(Cell* c, double d) {
    c->type = CELL_NUMBER;
    c->num = d;
}
inline void set_string(Cell* c, String* s) {  // takes over the reference
    c->type = CELL_STRING;
    c->ref = s;
}

// A Cell record allocated from the pool (variables, constants).
Cell* new_cell();  // CELL_UNSET
void free_cell(Cell* c);

// The shared scratch area: token text, number formatting, split piece pointers, replacement pieces,
// the default sprintf buffer and temporary file names use it, never two at a time.
constexpr size_t scratch_size = 1020;
extern char scratch_area[scratch_size];
