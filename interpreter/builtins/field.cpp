// The current record, its fields, and the record variables NF, RS, FS, CONVFMT, OFMT.
//
// Splitting is lazy (field_count -1 until a field or NF is used); rebuilding $0 after a field or
// NF assignment is eager.
#include "builtins/field.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/vars.h"
#include "frontend/diagnostics.h"
#include "frontend/symbols.h"
#include "regex/re_cache.h"
#include "regex/re_match.h"
#include "regex/split.h"
#include "startup/chars.h"
#include "startup/convert.h"

// Keeps the current record and its fields in step in both directions. set_record stores raw text
// in $0 and marks it unsplit; split_record later cuts it by fs_shadow into the field cells and
// sets NF; a store into a field or NF goes back through rebuild_record, which joins the fields
// with OFS into $0. Program stores belong in assign_to_cell or assign_field, since a direct write
// would skip the resplit, rebuild or shadow update. RS and FS are held twice, as the program's
// value and as a shadow in ready-to-use form. init_fields has to run first, because
// assign_number_format releases the String it put in CONVFMT and OFMT.
Cell field_slots[256 + 5];
Cell* field_blocks[field_block_count] = {field_slots};
int16_t field_count = 0;
int16_t field_capacity = 255;
RsShadow rs_shadow = {RsKind::rs_char, '\n', nullptr};
Cell fs_shadow = {CELL_SPLIT_SPACE, 0, nullptr, 0.0};
int16_t blank_excludes_newline = 0;

namespace {

constexpr size_t field_block_units = units_for_bytes(sizeof(Cell) * field_block_cells);

// The five record variables in slot order, as the program names them.
constexpr const char* record_variable_names[] = {"NF", "RS", "FS", "CONVFMT", "OFMT"};
// The position of a name here is its cell's offset from nf_cell; init_fields binds the symbols by
// it, so this order and the slot order must change together.
static_assert(sizeof(record_variable_names) / sizeof(record_variable_names[0]) == 5);

// Makes fields from+1 .. to empty strings; their storage must exist.
void clear_fields_between(int from, int to) {
    for (int i = from + 1; i <= to; ++i) {
        // Every cleared cell takes its own reference to the shared empty String, so a later
        // release_value on it stays balanced.
        Cell* f = field_cell(i);
        release_value(f);
        set_string(f, retain_string(empty_string));
    }
}

// Writes NF's cell directly: going through assign_field would rebuild $0, which a mere split must
// not do.
void set_nf_number(int n) {
    release_value(nf_cell);
    set_number(nf_cell, n);
}

// The assignment of a number or text as it would be stored, done without aliasing trouble when
// value and target are one Cell.
void replace_value(Cell* target, const Cell* value) {
    Cell copy;
    // The copy comes before the release, so $1 = $1 does not lose its String; the plain assignment
    // then hands the copy's reference to the target.
    cellcpy(&copy, value);
    release_cell(target);
    *target = copy;
}

// A field index from a double the program computed, with the limit on field indexes.
int checked_field_index(double d) {
    // Written as a negated <= so that a NaN would also be refused before the integer conversion.
    if (!(d <= max_field_index)) report_runtime_limit_exceeded("maximum number of fields", max_field_index);
    return static_cast<int>(d);
}

// NF keeps the value as assigned, while a separate copy is turned into a number for the count.
// With 5 fields, NF = 2 only lowers field_count and leaves the cells of $3 to $5 as they were; a
// later NF = 4 clears $3 and $4, so old text does not come back.
void assign_nf(const Cell* value) {
    Cell number;
    cellcpy(&number, value);
    replace_value(nf_cell, value);
    cast_to_number(&number);
    double j = std::trunc(number.num);
    // Tested after truncation, so -0.5 counts as 0 and -1 is an error. NaN passes this test and
    // becomes 0 on the next line.
    if (j < 0) report_runtime_error("negative value assigned to NF");
    if (std::isnan(j)) j = 0;
    int n = checked_field_index(j);
    if (n > field_count) {
        field_cell(n);   // storage for the whole range before walking it
        clear_fields_between(field_count, n);
    }
    field_count = static_cast<int16_t>(n);
    rebuild_record();
}

// CONVFMT and OFMT always hold a String, whatever their type says.
void assign_number_format(Cell* target, const Cell* value) {
    Cell copy;
    cellcpy(&copy, value);
    // Needs the old String to be there whatever the cell's type, which is why a number stored here
    // is given the default format as its text below.
    release_string(string_of(target));
    *target = copy;
    if (target->type < CELL_STRING) target->ref = make_string(default_number_format);
    bool is_ofmt = target == ofmt_cell;
    if (!(is_ofmt ? set_ofmt(text_of(target)) : set_convfmt(text_of(target))))
        report_runtime_error("%s assigned unusable value", is_ofmt ? "OFMT" : "CONVFMT");
}

// Cases are offsets from NF: 1 is RS, 2 is FS, and 3 and 4 are CONVFMT and OFMT. The caller has
// already split the record, so a new FS affects only later splits.
void assign_special(Cell* target, const Cell* value) {
    switch (target - nf_cell) {
    case 0:
        assign_nf(value);
        break;
    case 1:
        replace_value(rs_cell, value);
        set_rs_shadow();
        break;
    case 2:
        replace_value(fs_cell, value);
        cellcpy(&fs_shadow, fs_cell);
        cast_to_split_separator(&fs_shadow);
        break;
    default:
        assign_number_format(target, value);
        break;
    }
}

// Paragraph mode always splits fields at newlines; otherwise -W posix_space keeps them apart.
bool newline_is_blank() { return !blank_excludes_newline || rs_shadow.kind == RsKind::rs_paragraph; }

}  // namespace

int computed_field_index(double d) {
    // 3.9 gives 3 and 32767.5 gives 32767. NaN fails every comparison here and is caught by the
    // isnan test.
    if (d >= 0 && d < beyond_field_limit) return static_cast<int>(d);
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
    // CONVFMT shares OFMT's String through a second reference, so OFMT has to be set first.
    set_string(convfmt_cell, retain_string(string_of(ofmt_cell)));
    for (int k = 0; k < 5; ++k) {
        Symbol* s = insert_symbol(record_variable_names[k]);
        s->kind = kind_field;
        s->payload.cell = nf_cell + k;
    }
}

// The old $0 is released before the text is copied, so text must not point into a String that only
// $0 keeps alive. NF's cell is out of date from here until split_record runs.
void set_record(const char* text, size_t length) {
    release_value(field0_cell);
    field_count = -1;
    if (length == 0) {
        set_string(field0_cell, retain_string(empty_string));
        return;
    }
    String* s = make_string_of_length(length);
    std::memcpy(s->text, text, length);
    field0_cell->type = CELL_MAYBENUM;
    field0_cell->ref = s;
}

void split_record() {
    Cell temporary;
    Cell* source = field0_cell;
    // $0 can hold a number, after $0 = 5 or when rebuild_record copied a single numeric field. It
    // is then split through a temporary String, released at the end, and $0 keeps its type.
    if (!holds_string(source)) {
        cellcpy(&temporary, source);
        cast_to_string(&temporary);
        source = &temporary;
    }
    String* text = string_of(source);
    int count = 0;
    if (text->len == 0) {
        count = 0;
    } else {
        // Each piece goes straight into its field; field_cell stops a record of too many fields.
        split_by_separator(text->text, text->len, &fs_shadow, [&count](const char* piece, size_t length) {
            Cell* f = field_cell(++count);
            release_value(f);
            f->type = CELL_MAYBENUM;
            f->ref = make_string_n(piece, length);
            return true;
        });
    }
    field_count = static_cast<int16_t>(count);
    set_nf_number(count);
    if (source == &temporary) release_string(text);
}

Cell* field_slot(int i) {
    if (i > field_capacity) {
        if (i > max_field_index) report_runtime_limit_exceeded("maximum number of fields", max_field_index);
        // First block not yet made: capacity 255 gives entry 1, 511 gives entry 2. For i = 600 the
        // loop makes blocks 1 and 2, capacity becomes 767, and the field is cell 88 of block 2.
        int entry = field_capacity / field_block_cells + 1;
        while (field_capacity < i) {
            field_blocks[entry++] = static_cast<Cell*>(pool_alloc_zeroed(field_block_units));
            field_capacity = static_cast<int16_t>(field_capacity + field_block_cells);
        }
    }
    return &field_blocks[i / field_block_cells][i % field_block_cells];
}

// Only the first 256 cells of field_slots count as block 0, so the record variables behind them
// give -1. Blocks are made in order, so the first null entry ends the search.
int field_index_of(const Cell* c) {
    for (int b = 0; b < field_block_count && field_blocks[b]; ++b) {
        const Cell* block = field_blocks[b];
        if (c >= block && c < block + field_block_cells)
            return b * field_block_cells + static_cast<int>(c - block);
    }
    return -1;
}

bool is_field_cell(const Cell* c) {
    if (c >= field_slots && c <= ofmt_cell) return true;
    for (int b = 1; b < field_block_count && field_blocks[b]; ++b)
        if (c >= field_blocks[b] && c < field_blocks[b] + field_block_cells) return true;
    return false;
}

void assign_field(Cell* target, Cell* value) {
    if (target == field0_cell) {
        replace_value(field0_cell, value);
        // Only marks the record unsplit; the fields and NF are worked out again on the next
        // ensure_split.
        field_count = -1;
        return;
    }
    // Split before storing: the pending record must be cut with the FS in force until now, and
    // field_count must be known before it is compared with the target's index.
    ensure_split();
    if (target >= nf_cell && target <= ofmt_cell) {
        assign_special(target, value);
        return;
    }
    int i = target < nf_cell && target > field_slots ? static_cast<int>(target - field_slots)
                                                     : field_index_of(target);
    if (i <= 0) report_internal_error("bad field cell in assign_field");
    // Stored before the gap is cleared, because the value may itself be a cell in that gap. With 3
    // fields, $6 = $5 reads $5 first, then clears $4 and $5 and sets NF to 6.
    replace_value(target, value);
    if (i > field_count) {
        clear_fields_between(field_count, i - 1);
        field_count = static_cast<int16_t>(i);
        set_nf_number(i);
    }
    rebuild_record();
}

void assign_to_cell(Cell* target, Cell* value) {
    if (is_field_cell(target)) {
        assign_field(target, value);
        return;
    }
    replace_value(target, value);
}

// Leaves field_count alone, so the fields are not split again: after $2 = "a b" that text stays
// one field although $0 now contains the blank.
void rebuild_record() {
    release_value(field0_cell);
    int n = field_count;
    if (n <= 0) {
        set_string(field0_cell, retain_string(empty_string));
        return;
    }
    if (n == 1) {
        // Copies the cell itself, not just its text, so $0 takes over the type of $1.
        cellcpy(field0_cell, &field_slots[1]);
        return;
    }
    // Texts of the fields, converting only those that hold no String (those temporaries are told
    // apart later by the field's type); small records keep the list on the host stack.
    constexpr int local_texts = 64;
    String* local[local_texts];
    size_t texts_units = n > local_texts ? units_for_bytes(sizeof(String*) * n) : 0;
    String** texts = texts_units ? static_cast<String**>(pool_alloc(texts_units)) : local;

    Cell separator;
    cellcpy(&separator, ofs_cell);
    cast_to_string(&separator);
    String* ofs = string_of(&separator);

    // Sized first, so the String is allocated once: "a", "bc", "d" with OFS "-" need 2 * 1 + 4 = 6
    // bytes for "a-bc-d".
    size_t length = static_cast<size_t>(n - 1) * ofs->len;
    for (int i = 1; i <= n; ++i) {
        Cell* f = field_cell(i);
        String* s;
        if (holds_string(f)) {
            s = string_of(f);
        } else {
            Cell t;
            cellcpy(&t, f);
            cast_to_string(&t);
            s = string_of(&t);
        }
        texts[i - 1] = s;
        length += s->len;
    }
    auto release_temporaries = [&] {
        for (int i = 1; i <= n; ++i) {
            Cell* f = field_cell(i);
            // Strings borrowed from the fields are not released, only those made by conversion.
            // This relies on no field changing type between the two loops.
            if (!holds_string(f)) release_string(texts[i - 1]);
        }
    };
    if (length > max_string_length) {
        release_temporaries();
        release_string(ofs);
        if (texts_units) pool_free(texts, texts_units);
        // $0 was released on entry, so it needs a valid value again before the error is reported.
        set_string(field0_cell, retain_string(empty_string));
        report_string_too_long(length);
    }
    String* record = make_string_of_length(length);
    char* out = record->text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            std::memcpy(out, ofs->text, ofs->len);
            out += ofs->len;
        }
        std::memcpy(out, texts[i]->text, texts[i]->len);
        out += texts[i]->len;
    }
    release_temporaries();
    release_string(ofs);
    if (texts_units) pool_free(texts, texts_units);
    set_string(field0_cell, record);
}

void set_rs_shadow() {
    // The shadow owns its pointer only in the rs_string kind, so the old kind must be looked at
    // before it is overwritten.
    if (rs_shadow.kind == RsKind::rs_string) release_string(static_cast<String*>(rs_shadow.pointer));
    rs_shadow.pointer = nullptr;

    Cell separator;
    cellcpy(&separator, rs_cell);
    cast_to_split_separator(&separator);
    switch (separator.type) {
    case CELL_REGEX: {
        RegexMachine* m = static_cast<RegexMachine*>(separator.ref);
        size_t length = 0;
        const char* fixed = fixed_text_of_regex(m, &length);
        // A separator that is plain text avoids regex matching: one byte becomes rs_char, longer
        // text rs_string. A fixed text of length 0 falls through to rs_regex.
        if (fixed && length == 1) {
            rs_shadow.kind = RsKind::rs_char;
            rs_shadow.character = static_cast<uint8_t>(fixed[0]);
        } else if (fixed && length > 1) {
            rs_shadow.kind = RsKind::rs_string;
            rs_shadow.pointer = make_string_n(fixed, length);
        } else {
            rs_shadow.kind = RsKind::rs_regex;
            rs_shadow.pointer = m;
        }
        break;
    }
    // A single space is a literal separator character for RS, unlike its meaning in FS.
    case CELL_SPLIT_SPACE:
        rs_shadow.kind = RsKind::rs_char;
        rs_shadow.character = ' ';
        break;
    case CELL_SPLIT_NULL: {
        String* paragraph = make_string("\n\n+");
        rs_shadow.kind = RsKind::rs_paragraph;
        rs_shadow.pointer = compile_regex_cached(paragraph);
        release_string(paragraph);
        break;
    }
    default:
        report_internal_error("bad cell in set_rs_shadow");
    }
    // The blanks of compilation stay until execution begins; from then on RS keeps newline's entry.
    if (run_phase == 1) set_newline_blank(newline_is_blank());
}

void start_execution_blanks() { set_execution_blanks(newline_is_blank()); }

int binmode_flags() {
    Cell value;
    cellcpy(&value, binmode_cell);
    cast_to_number(&value);
    double d = std::trunc(value.num);
    // Out-of-range values and NaN yield 0, so the cast below is always defined; 2.9 gives 2.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return 0;
    return static_cast<int>(d);
}

// Bit 1 selects "\r\n" for RS and bit 2 for ORS, so 3 sets both and 0 puts both back to "\n".
void apply_binmode(int flags) {
    Cell separator;
    set_string(&separator, make_string(flags & 1 ? "\r\n" : "\n"));
    // RS goes through assign_field so that rs_shadow follows; that also splits a pending record.
    // The store takes its own copy, hence the release after it.
    assign_field(rs_cell, &separator);
    release_string(string_of(&separator));

    release_value(ors_cell);
    set_string(ors_cell, make_string(flags & 2 ? "\r\n" : "\n"));

    release_value(binmode_cell);
    set_number(binmode_cell, flags);
}
