// In-place conversions between numbers and text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "values/cell.h"
#include "values/number_text.h"

void cast_to_number(Cell* c);
void cast_to_string(Cell* c);
void cast_pair_to_number(Cell* first);   // first, then first + 1
void cast_pair_to_string(Cell* first);
void resolve_maybe_numeric(Cell* c);     // CELL_STRING or CELL_NUMSTR, same String

// The decimal conversion: skips leading white space, converts the longest decimal prefix (0 when
// there is none), and stores where it stopped.  Reports "overflow converting %s to double" on a
// range error that overflows, showing `text`.
double decimal_to_double(const char* text, const char** stop);

// Text of a number: a small integer by its digits, any other by the format (the default "%.6g"
// when the format is not exactly one numeric conversion), into `out` (at least scratch_size
// bytes, NUL-terminated); returns the length.  A text that does not fit is a limit report.
size_t format_number(double d, const NumberFormat& format, char* out);

// CONVFMT and OFMT as the conversions use them: parsed where the variables are assigned, so that
// converting a number reads no variable.  Each refuses (returns false, changing nothing) a format
// with a width or precision above the conversion buffer's 1019 characters; set_convfmt also one
// whose text of a probe number is longer than 256 characters.
[[nodiscard]] bool set_convfmt(const char* text);
[[nodiscard]] bool set_ofmt(const char* text);
size_t convfmt_text(double d, char* out);   // a number as a conversion to text writes it
size_t ofmt_text(double d, char* out);      // a number as print writes it

// Chooses the profile's number text at start-up: in the modern profile every whole number is its
// digits and integer conversions are 64-bit; in the dialect, with standard error a terminal, the
// first number that loses digits to the 16-bit rules is noted there once.
void init_conversions();

// A decimal integer as start-up reads ZELKBINMODE and -W values: optional white space and sign,
// digits, stop at anything else; the result taken as 16 bits.
int16_t decimal_to_int16(const char* text);
