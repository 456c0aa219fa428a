/*
 * Decides whether a field's text needs quoting and builds the quoted copy; start_csv_output makes
 * csv_quoted the hook through which record code gets its field texts.
 */
#include "data/csv.h"

#include "data/record.h"
#include "data/vars.h"

bool csv_output = false;

bool csv_needs_quotes(const char* text, size_t length) {
    // Besides leaving empty fields bare, this keeps the reads of the first and last byte in
    // bounds.
    if (length == 0) return false;
    if (text[0] == ' ' || text[0] == '\t' || text[length - 1] == ' ' || text[length - 1] == '\t') return true;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

String* csv_quoted(const char* text, size_t length) {
    if (!csv_needs_quotes(text, length)) return nullptr;
    size_t quotes = 0;
    for (size_t i = 0; i < length; ++i) quotes += text[i] == '"';
    // For a"b this is 3 + 1 + 2 = 6 bytes.
    String* s = make_string_of_length(length + quotes + 2);
    char* out = s->text;
    *out++ = '"';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '"') *out++ = '"';
        *out++ = text[i];
    }
    *out = '"';
    return s;
}

void start_csv_output() {
    if (csv_output) return;
    csv_output = true;
    release_value(ofs_cell);
    set_string(ofs_cell, make_string(","));
    field_text_for_record = csv_quoted;
}
