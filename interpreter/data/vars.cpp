// The built-in variables and ENVIRON.
#include "data/vars.h"

#include <cstdio>
#include <cstring>

#include "data/array.h"
#include "data/symbols.h"
#include "values/convert.h"
#include "values/profile.h"

// Ties each built-in name to a fixed Cell in one static array, so the interpreter uses pointers
// such as nr_cell while symbols lead to the same storage. Symbols are bound first, then starting
// values are stored. The environment goes into a table the caller supplies, and the error trailer
// reads the cells back.
extern char** environ;

Cell builtin_var_cells[10];

namespace {

// Names in the order of builtin_var_cells; the first two count records.
constexpr const char* builtin_var_names[] = {
    "NR", "FNR", "ARGC", "FILENAME", "OFS", "ORS", "RLENGTH", "RSTART", "SUBSEP", "BINMODE",
};
// Catches a missing name or cell at build time, but not a wrong order, which must match the
// pointers in vars.h.
static_assert(sizeof(builtin_var_names) / sizeof(builtin_var_names[0]) ==
              sizeof(builtin_var_cells) / sizeof(builtin_var_cells[0]));
constexpr int record_counters = 2;

}  // namespace

void init_builtin_variables() {
    for (int k = 0; k < 10; ++k) {
        Symbol* s = insert_symbol(builtin_var_names[k]);
        // Indexes 0 and 1, NR and FNR, become record counters; 2 to 9 are ordinary variables.
        s->kind = k < record_counters ? kind_record_counter : kind_variable;
        s->payload.cell = &builtin_var_cells[k];
    }
    Symbol* environ_symbol = insert_symbol("ENVIRON");
    environ_symbol->kind = kind_environ;
    environ_symbol->payload.pointer = nullptr;

    set_number(nr_cell, 0);
    set_number(fnr_cell, 0);
    set_string(filename_cell, make_string(""));
    set_string(ofs_cell, make_string(" "));
    set_string(ors_cell, make_string("\n"));
    set_string(subsep_cell, make_string("\x1c"));
    set_number(binmode_cell, 0);
    // Other AWKs start RSTART and RLENGTH as 0; the dialect leaves them unset ("").
    if (profile == Profile::modern) {
        set_number(rstart_cell, 0);
        set_number(rlength_cell, 0);
    }
}

void load_environment(ArrayTable* array) {
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        // The first '=' splits the entry: "A=b=c" gives key "A" and value "b=c".
        const char* equals = std::strchr(text, '=');
        if (!equals) continue;
        String* key = make_string_n(text, static_cast<size_t>(equals - text));
        Cell* element = lookup_text_element(array, key, lookup_create);
        // A new node retains the key itself, so this reference can go.
        release_string(key);
        // A repeated name finds the existing element, so its old value is released and the last
        // entry wins.
        release_value(element);
        element->type = CELL_MAYBENUM;
        element->ref = make_string(equals + 1);
    }
}

void print_record_position(bool with_counts) {
    // The program may have assigned a number here; the cast changes the variable itself.
    if (filename_cell->type != CELL_STRING) cast_to_string(filename_cell);
    std::fprintf(stderr, "\tFILENAME=\"%s\"", text_of(filename_cell));
    if (with_counts) {
        if (fnr_cell->type != CELL_NUMBER) cast_to_number(fnr_cell);
        if (nr_cell->type != CELL_NUMBER) cast_to_number(nr_cell);
        std::fprintf(stderr, " FNR=%g NR=%g", fnr_cell->num, nr_cell->num);
    }
    std::fputc('\n', stderr);
}
