// The separators in the form the readers use: RS for the input module, FS for the splitters,
// the blanks RS decides, and -W binmode.  The program's RS and FS are record variables (record.h);
// these follow every assignment to them.
#pragma once
#include <cstdint>

#include "values/cell.h"

// rs_csv: records end at a line break outside quotes (--csv).
enum class RsKind : uint8_t { rs_char = 1, rs_string = 2, rs_regex = 3, rs_paragraph = 4, rs_csv = 5 };
struct RsShadow {
    RsKind kind;
    uint8_t character;
    void* pointer;   // String for rs_string, RegexMachine for rs_regex and rs_paragraph
};
extern RsShadow rs_shadow;
extern Cell fs_shadow;   // CELL_REGEX, CELL_SPLIT_SPACE, CELL_SPLIT_NULL or CELL_SPLIT_CSV
// --csv: records and fields as CSV reads them from now on; FS and RS are kept but ignored (one
// warning each when the program or the command line sets them).
void start_csv_input();
extern bool csv_input;
// -W P: newline is a blank of the values only while RS selects paragraph mode.
extern int16_t blank_excludes_newline;

// From the value of RS or FS (ignored, with the warning, under --csv).
void set_rs_shadow(const Cell* rs);
void set_fs_shadow(const Cell* fs);
// In the modern profile in paragraph mode, makes fs_shadow split at newlines as well.
void join_newline_to_fs();
// Switches the blanks of values from those of compilation to those of execution under RS.
void start_execution_blanks();
// -W binmode: 1 reads binary input (RS "\r\n"), 2 writes binary output (ORS "\r\n").
int binmode_flags();
void apply_binmode(int flags);
