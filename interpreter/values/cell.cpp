// The out-of-line half of the value model: the empty String, the scratch area, copying a Cell
// by its type, and single Cells from the pool.
#include "values/cell.h"

#include "values/diagnostics.h"

namespace {
// The permanent empty String: one reference of its own so it is never freed.  Laid out as a
// String followed by its NUL.
struct EmptyStringStorage {
    uint32_t len;
    uint32_t refs;
    char text[8];
};
static_assert(sizeof(EmptyStringStorage) == sizeof(String) + 8);
EmptyStringStorage empty_storage = {0, 1, {0}};
}  // namespace

String* const empty_string = reinterpret_cast<String*>(&empty_storage);
char scratch_area[scratch_size];

Cell* cellcpy(Cell* d, const Cell* s) {
    d->type = s->type;
    switch (s->type) {
    case CELL_UNSET:
    case CELL_SPLIT_SPACE:
    case CELL_SPLIT_NULL:
    case CELL_SPLIT_CSV:
        break;
    case CELL_NUMBER:
        d->num = s->num;
        break;
    case CELL_NUMSTR:
        d->num = s->num;
        [[fallthrough]];
    case CELL_STRING:
    case CELL_MAYBENUM:
        ++string_of(s)->refs;
        d->ref = s->ref;
        break;
    case CELL_REGEX:
    case CELL_REPLACEMENT:
        d->ref = s->ref;
        break;
    case CELL_REPLACEMENT_VECTOR:
        d->piece_count = s->piece_count;
        d->ref = s->ref;
        break;
    default:
        report_internal_error("bad cell passed to cellcpy()");
    }
    return d;
}

Cell* new_cell() {
    Cell* c = pool_new<Cell>();
    c->type = CELL_UNSET;
    c->piece_count = 0;
    c->ref = nullptr;
    c->num = 0;
    return c;
}

void free_cell(Cell* c) { pool_delete(c); }
