// In-place conversions between numbers and text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "startup/cell.h"
#include "startup/number_text.h"

void cast_to_number(Cell* c);
void cast_to_string(Cell* c);
void cast_pair_to_number(Cell* first);   // first, then first + 1
void cast_pair_to_string(Cell* first);
void resolve_maybe_numeric(Cell* c);     // CELL_STRING or CELL_NUMSTR, same String

// The decimal conversion: skips leading white space, converts the longest decimal prefix (0 when
// there is none), and stores where it stopped.  Reports "overflow converting %s to double" on a
// range error that overflows, showing `text`.
double decimal_to_double(const char* text, const char** stop);

// Text of a number by the 16-bit integer rule and the given format (CONVFMT or OFMT), into `out`
// (at least scratch_size bytes); returns the length.  Never writes past the buffer.
size_t format_number(double d, const char* format, char* out);

// A decimal integer as start-up reads ZELKBINMODE and -W values: optional white space and sign,
// digits, stop at anything else; the result taken as 16 bits.
int16_t decimal_to_int16(const char* text);

// ---- number text

