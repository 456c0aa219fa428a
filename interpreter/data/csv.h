// CSV output (--csv-output): the fields of a printed line or of a rebuilt $0 are written so that
// --csv reads them back: a text holding a comma, a quote, CR or LF, or beginning or ending with a
// blank, is quoted, its quotes doubled.
#pragma once
#include <cstddef>

#include "values/cell.h"

extern bool csv_output;   // --csv-output was given

// Sets OFS to "," and has $0 rebuilt with quotes where a field needs them.
void start_csv_output();
bool csv_needs_quotes(const char* text, size_t length);
// The text in quotes, its quotes doubled; null when it needs none.
String* csv_quoted(const char* text, size_t length);
