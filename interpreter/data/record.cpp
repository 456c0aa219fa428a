// The current record, its fields, and the record variables NF, RS, FS, CONVFMT, OFMT.
//
// Everything about the record is done on demand (the rules are at the top of record.h): $0 stays in
// the input buffer until it is read, the record is split only as far as the highest field asked
// for, a field becomes a String only when it is read or assigned, and $0 is rebuilt after field
// assignments only when it is read.  What a program sees is exactly what splitting and rebuilding
// at once would show: every change that could tell the difference (FS, RS, CONVFMT, OFS, a new $0,
// a reused input buffer) first completes the work it would have seen done.
#include "data/record.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "data/vars.h"
#include "values/diagnostics.h"
#include "data/symbols.h"
#include "data/re_cache.h"
#include "data/separators.h"
#include "data/split.h"
#include "values/chars.h"
#include "values/convert.h"

Cell field_slots[256 + 5];
Record current_record;
Cell* field_blocks[field_block_count] = {field_slots};
int32_t field_capacity = 255;

namespace {

// The five record variables in slot order, as the program names them.
constexpr const char* record_variable_names[] = {"NF", "RS", "FS", "CONVFMT", "OFMT"};
static_assert(sizeof(record_variable_names) / sizeof(record_variable_names[0]) == 5);

// A view packs its offset and length (each below 2^32: texts are at most a String or an input
// buffer long) into `ref`.
static_assert(sizeof(uintptr_t) >= 8, "a view's offset and length are 32 bits each");
inline void set_view(Cell* f, size_t offset, size_t length) {
    f->type = CELL_FIELD_VIEW;
    f->ref = reinterpret_cast<void*>(static_cast<uintptr_t>(offset) << 32 | length);
}
using field_detail::view_length;
using field_detail::view_offset;

// The length of a field's text in a rebuilt $0.
size_t text_length(const Cell* f) {
    if (f->type == CELL_FIELD_VIEW) return view_length(f);
    if (holds_string(f)) return string_of(f)->len;
    if (f->type == CELL_NUMBER) {
        char text[scratch_size];
        return convfmt_text(f->num, text);
    }
    return 0;
}

void forget_split() {
    if (current_record.split_owner) release_string(current_record.split_owner);
    current_record.split_owner = nullptr;
    current_record.split_text = nullptr;
    current_record.field_count = -1;
    current_record.fields_ready = 0;
}

// Leaves $0 holding nothing, the split forgotten: a new $0 follows.
void drop_record() {
    if (current_record.state == RecordState::current) release_value(field0_cell);
    if (current_record.stale_ofs) release_string(current_record.stale_ofs);
    current_record.stale_ofs = nullptr;
    field0_cell->type = CELL_UNSET;
    current_record.state = RecordState::current;
    current_record.lender = nullptr;
    forget_split();
}

void set_nf_number(int n) {
    release_value(nf_cell);
    set_number(nf_cell, n);
}

void finish_split() {
    current_record.field_count = current_record.fields_ready;
    set_nf_number(current_record.field_count);
}

// $0 goes stale before a field or NF changes: the OFS in force now is the one it is rebuilt with.
void go_stale() {
    if (current_record.state == RecordState::current) release_value(field0_cell);
    field0_cell->type = CELL_UNSET;
    current_record.state = RecordState::stale;
    if (!(holds_string(ofs_cell) && string_of(ofs_cell) == current_record.stale_ofs)) {
        Cell separator;
        cellcpy(&separator, ofs_cell);
        cast_to_string(&separator);
        if (current_record.stale_ofs) release_string(current_record.stale_ofs);
        current_record.stale_ofs = string_of(&separator);
    }
}

void sum_field_lengths() {
    current_record.stale_field_lengths = 0;
    for (int k = 1; k <= current_record.field_count; ++k)
        current_record.stale_field_lengths += text_length(field_cell(k));
}

// A rebuilt $0 that would be too long is reported now, as rebuilding at once would.
void check_stale_length() {
    size_t separators = current_record.field_count > 1
                            ? static_cast<size_t>(current_record.field_count - 1) * current_record.stale_ofs->len
                            : 0;
    if (current_record.stale_field_lengths + separators > max_string_length) rebuild_record();
}

// Makes fields from+1 .. to empty strings; their storage must exist.
void clear_fields_between(int from, int to) {
    for (int i = from + 1; i <= to; ++i) {
        Cell* f = field_cell(i);
        release_value(f);
        set_string(f, retain_string(empty_string));
    }
}

// The assignment of a number or text as it would be stored, done without aliasing trouble when
// value and target are one Cell.
void replace_value(Cell* target, const Cell* value) {
    Cell copy;
    cellcpy(&copy, value);
    release_value(target);
    *target = copy;
}

// A field index from a double the program computed, with the limit on field indexes.
int checked_field_index(double d) {
    if (!(d <= max_field_index)) report_runtime_limit_exceeded("maximum number of fields", max_field_index);
    return static_cast<int>(d);
}

void assign_nf(const Cell* value) {
    Cell number;
    cellcpy(&number, value);
    replace_value(nf_cell, value);
    cast_to_number(&number);
    double j = std::trunc(number.num);
    if (j < 0) report_runtime_error("negative value assigned to NF");
    if (std::isnan(j)) j = 0;
    int n = checked_field_index(j);
    go_stale();
    if (n > current_record.field_count) {
        field_cell(n);   // storage for the whole range before walking it
        clear_fields_between(current_record.field_count, n);
    }
    current_record.field_count = current_record.fields_ready = static_cast<int32_t>(n);
    sum_field_lengths();
    check_stale_length();
}

// CONVFMT and OFMT always hold a String, whatever their type says.
void assign_number_format(Cell* target, const Cell* value) {
    Cell copy;
    cellcpy(&copy, value);
    release_string(string_of(target));
    *target = copy;
    if (target->type < CELL_STRING) target->ref = make_string(default_number_format);
    bool is_ofmt = target == ofmt_cell;
    if (!(is_ofmt ? set_ofmt(text_of(target)) : set_convfmt(text_of(target))))
        report_runtime_error("%s assigned unusable value", is_ofmt ? "OFMT" : "CONVFMT");
}

void assign_special(Cell* target, const Cell* value) {
    switch (target - nf_cell) {
    case 0:
        assign_nf(value);
        break;
    case 1:
        replace_value(rs_cell, value);
        set_rs_shadow(rs_cell);
        break;
    case 2:
        replace_value(fs_cell, value);
        set_fs_shadow(fs_cell);
        break;
    default:
        assign_number_format(target, value);
        break;
    }
}

}  // namespace

int field_index_out_of_range(double d) {
    if (d >= beyond_field_limit) return beyond_field_limit;   // +inf too
    if (d > -1) return 0;                                 // truncates to 0
    if (std::isnan(d)) report_runtime_error("bad field index $nan");
    // The index as written, however large: no conversion to a narrower integer.
    d = std::trunc(d);
    if (d > -9007199254740992.0) report_runtime_error("negative field index $%.0f", d);
    report_runtime_error("negative field index $%g", d);
}

void init_fields() {
    set_string(field0_cell, retain_string(empty_string));
    set_number(nf_cell, 0);
    set_string(rs_cell, make_string("\n"));
    set_string(fs_cell, make_string(" "));
    set_string(ofmt_cell, make_string(default_number_format));
    set_string(convfmt_cell, retain_string(string_of(ofmt_cell)));
    for (int k = 0; k < 5; ++k) {
        Symbol* s = insert_symbol(record_variable_names[k]);
        s->kind = kind_field;
        s->payload.cell = nf_cell + k;
    }
}

void set_record(const char* text, size_t length) {
    drop_record();
    if (length == 0) {
        set_string(field0_cell, retain_string(empty_string));
        return;
    }
    field0_cell->type = CELL_MAYBENUM;
    field0_cell->ref = make_string_n(text, length);
}

void set_record_borrowed(const char* text, size_t length, const void* lender) {
    if (length == 0) {
        set_record(text, 0);
        return;
    }
    if (current_record.state == RecordState::borrowed && !current_record.split_owner && !current_record.stale_ofs) {
        // The last record was borrowed too and nothing was made from it: only the split is reset.
        current_record.split_text = nullptr;
        current_record.field_count = -1;
        current_record.fields_ready = 0;
    } else {
        drop_record();
    }
    current_record.borrowed_text = text;
    current_record.borrowed_length = length;
    current_record.lender = lender;
    current_record.state = RecordState::borrowed;
}

void keep_record_text() {
    String* kept = nullptr;
    if (current_record.state == RecordState::borrowed) {
        kept = make_string_n(current_record.borrowed_text, current_record.borrowed_length);
        field0_cell->type = CELL_MAYBENUM;
        field0_cell->ref = kept;
        current_record.state = RecordState::current;
    }
    if (current_record.split_text && !current_record.split_owner) {
        // Views keep their offsets: only the text they point into moves.
        current_record.split_owner = kept && current_record.split_text == current_record.borrowed_text
                                         ? retain_string(kept)
                                         : make_string_n(current_record.split_text, current_record.split_length);
        current_record.split_text = current_record.split_owner->text;
    }
    current_record.lender = nullptr;
}

bool borrowed_record_text(const char** text, size_t* length) {
    if (current_record.state != RecordState::borrowed) return false;
    *text = current_record.borrowed_text;
    *length = current_record.borrowed_length;
    return true;
}

void make_record_current() {
    if (current_record.state == RecordState::borrowed) keep_record_text();
    else rebuild_record();
}

namespace {

// A CSV record with quotes: its fields are decoded, whole, into a text of their own, which the
// views then point into instead of $0's.
void split_decoded_csv() {
    String* decoded = make_string_of_length(current_record.split_length);
    int ready = 0;
    char* base = decoded->text;
    split_csv_decoding(current_record.split_text, current_record.split_text + current_record.split_length, base, [&](const char* piece, size_t length) {
        Cell* f = field_cell(++ready);   // the limit report past the last field
        release_value(f);
        set_view(f, static_cast<size_t>(piece - base), length);
        return true;
    });
    if (current_record.split_owner) release_string(current_record.split_owner);
    current_record.split_owner = decoded;
    current_record.split_text = decoded->text;
    current_record.fields_ready = static_cast<int32_t>(ready);
    finish_split();
}

}  // namespace

void split_record() { split_up_to(beyond_field_limit); }

void split_up_to(int index) {
    if (current_record.field_count >= 0) return;
    if (!current_record.split_text) {
        current_record.split_resume = 0;
        if (current_record.state == RecordState::borrowed) {
            current_record.split_text = current_record.borrowed_text;
            current_record.split_length = current_record.borrowed_length;
        } else {
            // $0 is current: a stale one is always split already.  A number is split as its text.
            if (holds_string(field0_cell)) {
                current_record.split_owner = retain_string(string_of(field0_cell));
            } else {
                Cell text;
                cellcpy(&text, field0_cell);
                cast_to_string(&text);
                current_record.split_owner = string_of(&text);
            }
            current_record.split_text = current_record.split_owner->text;
            current_record.split_length = current_record.split_owner->len;
        }
        if (current_record.split_length == 0) {
            finish_split();
            return;
        }
        if (fs_shadow.type == CELL_SPLIT_CSV &&
            csv_needs_decoding(current_record.split_text, current_record.split_length)) {
            split_decoded_csv();
            return;
        }
    }
    // Only a text this long can hold more fields than the limit: it is split whole at once, so
    // the limit is reported whichever field is asked for.
    if (current_record.split_length >= static_cast<size_t>(max_field_index)) index = beyond_field_limit;
    const char* text = current_record.split_text;
    int ready = current_record.fields_ready;
    const char* stop =
        split_by_separator_from(text, text + current_record.split_resume, text + current_record.split_length,
                                &fs_shadow, [&](const char* piece, size_t length) {
                                    Cell* f = field_cell(++ready);  // the limit report past the last field
                                    release_value(f);
                                    set_view(f, static_cast<size_t>(piece - text), length);
                                    return ready < index;
                                });
    current_record.fields_ready = static_cast<int32_t>(ready);
    if (stop) current_record.split_resume = static_cast<size_t>(stop - text);
    else finish_split();
}

// print $1 alone needs no split: on a borrowed record none is made, and the first piece the
// splitter finds (or none) is handed out as it lies.  A text long enough to hold more fields than
// the limit is left to split_up_to, which reports the limit.
bool first_field_in_place(const char** text, size_t* length) {
    if (current_record.state != RecordState::borrowed ||
        current_record.borrowed_length >= static_cast<size_t>(max_field_index))
        return false;
    if (fs_shadow.type == CELL_SPLIT_CSV &&
        csv_needs_decoding(current_record.borrowed_text, current_record.borrowed_length))
        return false;
    *text = "";
    *length = 0;
    const char* end = current_record.borrowed_text + current_record.borrowed_length;
    split_by_separator_from(current_record.borrowed_text, current_record.borrowed_text, end, &fs_shadow,
                            [&](const char* piece, size_t n) {
                                *text = piece;
                                *length = n;
                                return false;
                            });
    return true;
}

Cell* field_slot(int i) {
    int k = field_block_of(i);
    if (i > field_capacity) {
        if (i > max_field_index) report_runtime_limit_exceeded("maximum number of fields", max_field_index);
        for (int b = field_block_of(field_capacity) + 1; b <= k; ++b) {
            field_blocks[b] = static_cast<Cell*>(pool_alloc_zeroed(units_for_bytes(sizeof(Cell) * field_block_cells(b))));
            field_capacity = field_block_start(b) + field_block_cells(b) - 1;
        }
    }
    return &field_blocks[k][i - field_block_start(k)];
}

int field_index_of(const Cell* c) {
    for (int b = 0; b < field_block_count && field_blocks[b]; ++b) {
        const Cell* block = field_blocks[b];
        if (c >= block && c < block + field_block_cells(b)) return field_block_start(b) + static_cast<int>(c - block);
    }
    return -1;
}

bool is_field_cell(const Cell* c) {
    if (c >= field_slots && c <= ofmt_cell) return true;
    for (int b = 1; b < field_block_count && field_blocks[b]; ++b)
        if (c >= field_blocks[b] && c < field_blocks[b] + field_block_cells(b)) return true;
    return false;
}

void assign_field(Cell* target, Cell* value) {
    if (target == field0_cell) {
        Cell copy;
        cellcpy(&copy, value);
        drop_record();
        *field0_cell = copy;
        return;
    }
    ensure_split();
    if (target >= nf_cell && target <= ofmt_cell) {
        // A stale $0 has the numbers of its fields in the CONVFMT of their assignment.
        if (target == convfmt_cell && current_record.state == RecordState::stale) rebuild_record();
        assign_special(target, value);
        return;
    }
    int i = target < nf_cell && target > field_slots ? static_cast<int>(target - field_slots)
                                                     : field_index_of(target);
    if (i <= 0) report_internal_error("bad field cell in assign_field");
    if (current_record.state != RecordState::stale) sum_field_lengths();
    go_stale();   // also when stale already: this assignment's OFS is the one in force
    size_t old_length = i <= current_record.field_count ? text_length(target) : 0;
    replace_value(target, value);
    if (i > current_record.field_count) {
        clear_fields_between(current_record.field_count, i - 1);
        current_record.field_count = current_record.fields_ready = static_cast<int32_t>(i);
        set_nf_number(i);
    }
    current_record.stale_field_lengths = current_record.stale_field_lengths - old_length + text_length(target);
    check_stale_length();
}

Cell* field_value_at(Cell* target) {
    if (target == field0_cell) return record_cell();
    if (target >= nf_cell && target <= ofmt_cell) return target;
    int i = target > field_slots && target < nf_cell ? static_cast<int>(target - field_slots)
                                                     : field_index_of(target);
    ensure_split();
    if (i > current_record.field_count) return nullptr;
    if (target->type == CELL_FIELD_VIEW) materialize_field(target);
    return target;
}

void assign_to_cell(Cell* target, Cell* value) {
    if (is_field_cell(target)) {
        assign_field(target, value);
        return;
    }
    replace_value(target, value);
}

namespace {
// One field's text while $0 is rebuilt; `temporary` is the String made for a field without one.
struct FieldText {
    const char* text;
    size_t length;
    String* temporary;
};
}  // namespace

String* (*field_text_for_record)(const char* text, size_t length) = nullptr;

void rebuild_record() {
    String* ofs = current_record.stale_ofs;
    current_record.stale_ofs = nullptr;
    current_record.state = RecordState::current;
    int n = current_record.field_count;
    if (n <= 0) {
        set_string(field0_cell, retain_string(empty_string));
        if (ofs) release_string(ofs);
        return;
    }
    if (n == 1) {
        Cell* f = &field_slots[1];
        if (f->type == CELL_FIELD_VIEW) materialize_field(f);
        String* changed = field_text_for_record && holds_string(f)
                              ? field_text_for_record(text_of(f), string_of(f)->len)
                              : nullptr;
        if (changed) set_string(field0_cell, changed);
        else cellcpy(field0_cell, f);
        if (ofs) release_string(ofs);
        return;
    }
    // Views are copied from the split text, Strings from themselves; only numbers and unset fields
    // need a text made.  Small records keep the list on the host stack.
    constexpr int local_texts = 64;
    FieldText local[local_texts];
    size_t texts_units = n > local_texts ? units_for_bytes(sizeof(FieldText) * n) : 0;
    FieldText* texts = texts_units ? static_cast<FieldText*>(pool_alloc(texts_units)) : local;

    size_t length = static_cast<size_t>(n - 1) * ofs->len;
    for (int i = 1; i <= n; ++i) {
        Cell* f = field_cell(i);
        FieldText& t = texts[i - 1];
        t.temporary = nullptr;
        if (f->type == CELL_FIELD_VIEW) {
            t.text = current_record.split_text + view_offset(f);
            t.length = view_length(f);
        } else {
            String* s;
            if (holds_string(f)) {
                s = string_of(f);
            } else {
                Cell c;
                cellcpy(&c, f);
                cast_to_string(&c);
                s = t.temporary = string_of(&c);
            }
            t.text = s->text;
            t.length = s->len;
        }
        if (field_text_for_record) {
            if (String* changed = field_text_for_record(t.text, t.length)) {
                if (t.temporary) release_string(t.temporary);
                t.temporary = changed;
                t.text = changed->text;
                t.length = changed->len;
            }
        }
        length += t.length;
    }
    auto release_temporaries = [&] {
        for (int i = 0; i < n; ++i)
            if (texts[i].temporary) release_string(texts[i].temporary);
        release_string(ofs);
        if (texts_units) pool_free(texts, texts_units);
    };
    if (length > max_string_length) {
        release_temporaries();
        set_string(field0_cell, retain_string(empty_string));
        report_string_too_long(length);
    }
    String* text = make_string_of_length(length);
    char* out = text->text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            std::memcpy(out, ofs->text, ofs->len);
            out += ofs->len;
        }
        std::memcpy(out, texts[i].text, texts[i].length);
        out += texts[i].length;
    }
    release_temporaries();
    set_string(field0_cell, text);
}
