/*
 * Keeps a header record in two arrays: names by column number, which the program sees as FIELDS,
 * and columns by name, which header_column searches. start_header_mode makes both, so it must run
 * before load_header.
 */
#include "data/header.h"

#include "data/array.h"
#include "data/separators.h"
#include "data/split.h"
#include "data/symbols.h"
#include "values/cell.h"

bool header_mode = false;

namespace {

ArrayTable* fields_array;    // FIELDS
ArrayTable* column_of_name;  // name -> column, for @

}  // namespace

void start_header_mode() {
    if (header_mode) return;
    header_mode = true;
    Symbol* s = find_symbol("FIELDS");
    s->kind = kind_array;
    s->payload.array = fields_array = new_array();
    column_of_name = new_array();
}

void load_header(const char* text, size_t length) {
    clear_array(fields_array);
    clear_array(column_of_name);
    int column = 0;
    split_whole_text(text, length, &fs_shadow, [&](const char* piece, size_t n) {
        String* name = make_string_n(piece, n);
        Cell* element = lookup_number_element(fields_array, ++column, lookup_create);
        release_value(element);
        // The element takes over the one reference to name, which keeps it alive for the lookups
        // below.
        set_string(element, name);
        // With the header a, b, a the third piece still fills FIELDS[3], but a keeps column 1.
        if (n > 0 && !lookup_text_element(column_of_name, name, lookup_find)) {
            Cell* entry = lookup_text_element(column_of_name, name, lookup_create);
            release_value(entry);
            set_number(entry, column);
        }
        return true;
    });
}

int header_column(const char* name, size_t length) {
    if (!header_mode || length == 0) return 0;
    String* key = make_string_n(name, length);
    // Only finds, so asking for an unknown name adds no entry.
    Cell* entry = lookup_text_element(column_of_name, key, lookup_find);
    release_string(key);
    return entry ? static_cast<int>(entry->num) : 0;
}
