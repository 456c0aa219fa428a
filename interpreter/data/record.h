// The current record, its fields, and the record variables NF, RS, FS, CONVFMT, OFMT.
#pragma once
#include <cstddef>
#include <cstdint>

#include "values/cell.h"

struct RegexMachine;

// Any field index memory holds; one at 2^31 or above is surely a mistake and stays a limit.
constexpr int max_field_index = INT32_MAX - 1;

// $0 .. $255, then NF, RS, FS, CONVFMT, OFMT: one address range test tells fields from the rest.
extern Cell field_slots[256 + 5];
inline Cell* const field0_cell = &field_slots[0];
inline Cell* const nf_cell = &field_slots[256];
inline Cell* const rs_cell = &field_slots[257];
inline Cell* const fs_cell = &field_slots[258];
inline Cell* const convfmt_cell = &field_slots[259];
inline Cell* const ofmt_cell = &field_slots[260];

// The current record is lazy three ways; these rules hold between any two calls into this module:
//  - $0 may be borrowed: its text is still the record in an input buffer, and field0_cell holds
//    nothing.  The input module calls input_buffer_changing before it reuses a buffer, and a
//    borrowed $0 then takes a copy.
//  - Fields 1..fields_ready have been split from $0's text, the rest of the record not yet.  A
//    split field holds a view (offset and length into that text, kept alive by this module) until
//    it is read or assigned; only field_for_read and field_for_address turn it into a String, and
//    no view ever leaves the field table.
//  - After a field or NF assignment $0 is stale (field0_cell holds nothing) and is rebuilt, with
//    the OFS of the last such assignment, when it is next read.
// So $0 is read only through record_cell(), a field only through field_for_read or
// field_for_address, and NF only after ensure_split.
enum class RecordState : uint8_t { current, borrowed, stale };
struct Record {
    int32_t field_count = 0;    // NF of the current record; -1 until its split is complete
    int32_t fields_ready = 0;   // fields split so far; field_count once the split is complete
    RecordState state = RecordState::current;
    const void* lender = nullptr;   // the input whose buffer $0's text or the fields' views are in
    // While $0 is borrowed: the record in the lender's buffer, NUL-terminated there.
    const char* borrowed_text = nullptr;
    size_t borrowed_length = 0;
    // The text the record is being split from, null until its split begins: the lender's buffer,
    // or the text of split_owner, which holds a reference.  Views (CELL_FIELD_VIEW) are offsets
    // into it.
    const char* split_text = nullptr;
    size_t split_length = 0;
    String* split_owner = nullptr;
    size_t split_resume = 0;   // where the split goes on
    // While $0 is stale: the OFS of the last field assignment (a reference), and the total length
    // of the fields' texts, so that a record too long is reported at the assignment.
    String* stale_ofs = nullptr;
    size_t stale_field_lengths = 0;
};
extern Record current_record;
extern int32_t field_capacity;   // the highest field with storage

// Storage of the fields: $0..$255 are field_slots (entry 0); entry k >= 1 is a block of the
// 256 * 2^(k-1) zeroed Cells from $(256 * 2^(k-1)) on, made on demand (all below it first) and kept
// for the run.  A handful of blocks serve any field count, and a field's Cell never moves.
constexpr int field_block_count = 24;
extern Cell* field_blocks[field_block_count];
constexpr int field_block_of(int i) { return i < 256 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(i) >> 8); }
constexpr int field_block_start(int k) { return k == 0 ? 0 : 256 << (k - 1); }
constexpr int field_block_cells(int k) { return 256 << (k > 0 ? k - 1 : 0); }
static_assert(field_block_of(max_field_index) < field_block_count);

// A field index the program computed ($expr), truncated toward zero.  A negative or NaN index is
// a run-time error.  An index above the limit comes back as beyond_field_limit: it reads as an
// empty field, like any field past NF, and a store into it (field_cell) is the limit error.
constexpr int beyond_field_limit = max_field_index + 1;
int field_index_out_of_range(double d);   // the cases below 0 or above the limit, NaN included
inline int computed_field_index(double d) {
    if (d >= 0 && d < beyond_field_limit) return static_cast<int>(d);
    return field_index_out_of_range(d);
}

void init_fields();
void set_record(const char* text, size_t length);   // a copy of the text
// The record in place: `lender`'s buffer keeps the text until input_buffer_changing(lender).
void set_record_borrowed(const char* text, size_t length, const void* lender);
void keep_record_text();   // copies out whatever still lies in the lender's buffer
inline void input_buffer_changing(const void* input) {
    if (input == current_record.lender) keep_record_text();
}

// $0's text while it is still borrowed, for a reader that only copies it out (print): no String
// is made.  False when $0 is not borrowed; read it through record_cell() then.
bool borrowed_record_text(const char** text, size_t* length);

void make_record_current();
inline Cell* record_cell() {
    if (current_record.state != RecordState::current) make_record_current();
    return field0_cell;
}

void split_record();            // the whole record
void split_up_to(int index);    // at least fields 1..index, where the record has them
inline void ensure_split() {
    if (current_record.field_count < 0) split_record();
}
Cell* field_slot(int i);   // i > 255
inline Cell* field_cell(int i) { return i <= 255 ? &field_slots[i] : field_slot(i); }
namespace field_detail {
inline size_t view_offset(const Cell* f) { return reinterpret_cast<uintptr_t>(f->ref) >> 32; }
inline size_t view_length(const Cell* f) { return reinterpret_cast<uintptr_t>(f->ref) & 0xffffffffu; }
}  // namespace field_detail
// A view becomes a CELL_MAYBENUM String.  Inline: a program that reads every field does this for
// each of them.
inline void materialize_field(Cell* f) {
    String* s = make_string_n(current_record.split_text + field_detail::view_offset(f), field_detail::view_length(f));
    f->type = CELL_MAYBENUM;
    f->ref = s;
}
// Field i (1 .. beyond_field_limit) as a value, or null when the record has no field i.
inline Cell* field_for_read(int i) {
    if (i > current_record.fields_ready) {
        if (current_record.field_count >= 0) return nullptr;
        split_up_to(i);
        if (i > current_record.fields_ready) return nullptr;
    }
    Cell* f = field_cell(i);
    if (f->type == CELL_FIELD_VIEW) materialize_field(f);
    return f;
}
// Field i (1 .. beyond_field_limit) as text, for a reader that only copies it out (print): true
// with its bytes while it is still a view, or with none when the record has no field i; false
// when the field is a value already, to be read through field_for_read.  No String is made.
bool first_field_in_place(const char** text, size_t* length);
inline bool field_view_text(int i, const char** text, size_t* length) {
    if (i > current_record.fields_ready) {
        if (current_record.field_count < 0) {
            if (i == 1 && first_field_in_place(text, length)) return true;
            split_up_to(i);
        }
        if (i > current_record.fields_ready) {
            *text = "";
            *length = 0;
            return true;
        }
    }
    const Cell* f = field_cell(i);
    if (f->type != CELL_FIELD_VIEW) return false;
    *text = current_record.split_text + field_detail::view_offset(f);
    *length = field_detail::view_length(f);
    return true;
}
// Field Cell f, index i >= 1, about to be read or stored through its address: the record is split
// whole (a store needs NF) and the field is a String if it is one of the record's.
inline Cell* field_for_address(Cell* f, int i) {
    ensure_split();
    if (i <= current_record.field_count && f->type == CELL_FIELD_VIEW) materialize_field(f);
    return f;
}
int field_index_of(const Cell* c);
bool is_field_cell(const Cell* c);   // a field or one of the five record variables
void assign_field(Cell* target, Cell* value);
void assign_to_cell(Cell* target, Cell* value);
void rebuild_record();
// How a field's text goes into a rebuilt $0: null, as it is; else a function that returns the text
// to use instead (a new String) or null for the text as it is.  Set once at start-up.
extern String* (*field_text_for_record)(const char* text, size_t length);   // a stale $0 from the fields
// The Cell at a field or record-variable address pushed earlier, ready to be read: the record
// may have been replaced or changed since, so $0 is made current and a field of the record is
// split and made a String.  Null for a field past NF, which reads as the empty string.
Cell* field_value_at(Cell* target);
