// Truth and three-way comparison of value Cells, decided by the pair code of their types.
#include "engine/compare.h"

#include <algorithm>
#include <cstring>

#include "values/diagnostics.h"
#include "values/convert.h"
#include "values/profile.h"
#include "data/re_cache.h"

// Decides truth and order for the loop's comparison and jump opcodes. compare works on two
// adjacent stack Cells and runs in passes: it either returns a result or converts Cells in place
// and picks a case again from their new types. test may also resolve its Cell, but leaves
// releasing it to the caller.
int test(Cell* c) {
    return truth(c, [] { report_internal_error("bad cell type in call to test"); });
}

namespace {
// Unsigned bytes up to the first difference; a text that begins the other is the lesser.  NUL
// bytes are data like any other.
int compare_texts(const String* a, const String* b) {
    int r = std::memcmp(a->text, b->text, std::min(a->len, b->len));
    if (r != 0) return r;
    return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

// The same, with ASCII letters of either case alike (IGNORECASE).
int compare_texts_folded(const String* a, const String* b) {
    size_t n = std::min(a->len, b->len);
    for (size_t i = 0; i < n; ++i) {
        int x = static_cast<unsigned char>(a->text[i]), y = static_cast<unsigned char>(b->text[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return x - y;
    }
    return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

int compare_texts_as_asked(const String* a, const String* b) {
    return ignoring_case() ? compare_texts_folded(a, b) : compare_texts(a, b);
}

constexpr int type_bit(int t) { return 1 << t; }
constexpr int bit_unset = type_bit(CELL_UNSET);
constexpr int bit_number = type_bit(CELL_NUMBER);
constexpr int bit_string = type_bit(CELL_STRING);
constexpr int bit_numstr = type_bit(CELL_NUMSTR);
constexpr int bit_maybenum = type_bit(CELL_MAYBENUM);
constexpr int pair(int a, int b) { return a + b - 2; }
inline int pair_code(const Cell* a, const Cell* b) { return pair(type_bit(a->type), type_bit(b->type)); }


// The dialect compares text with a number as numbers when the text looks numeric, whatever its
// origin; POSIX makes only input text (CELL_MAYBENUM) numeric by its look, and compares any other
// text with a number as text.
template <bool posix, int (*compare_strings)(const String*, const String*) = compare_texts>
int compare_cells(Cell* left) {
    Cell* right = left + 1;
    for (;;) {
        int code = left->type <= CELL_MAYBENUM && right->type <= CELL_MAYBENUM ? pair_code(left, right) : -1;
        switch (code) {
        case pair(bit_unset, bit_unset):
            return 0;
        case pair(bit_unset, bit_number):
        case pair(bit_unset, bit_numstr):
        case pair(bit_number, bit_numstr):
        case pair(bit_numstr, bit_numstr):
            cast_pair_to_number(left);
            [[fallthrough]];
        case pair(bit_number, bit_number):
            return left->num > right->num ? 1 : left->num >= right->num ? 0 : -1;
        case pair(bit_string, bit_string): {
            int r = compare_strings(string_of(left), string_of(right));
            release_string(string_of(left));
            release_string(string_of(right));
            left->type = right->type = CELL_UNSET;
            return r;
        }
        case pair(bit_string, bit_unset):
        case pair(bit_string, bit_number):
        case pair(bit_string, bit_numstr): {
            Cell* s = left->type == CELL_STRING ? left : right;
            Cell* other = s == left ? right : left;
            if (!posix) resolve_maybe_numeric(s);
            if (s->type == CELL_STRING) cast_to_string(other);
            continue;
        }
        case pair(bit_maybenum, bit_unset):
        case pair(bit_maybenum, bit_number):
        case pair(bit_maybenum, bit_string):
        case pair(bit_maybenum, bit_numstr):
            resolve_maybe_numeric(left->type == CELL_MAYBENUM ? left : right);
            continue;
        case pair(bit_maybenum, bit_maybenum):
            resolve_maybe_numeric(left);
            resolve_maybe_numeric(right);
            continue;
        default:
            report_internal_error("bad cell type passed to compare");
        }
    }
}
}  // namespace

int (*compare)(Cell* left) = compare_cells<false>;

void init_comparisons() {
    if (profile == Profile::modern) compare = compare_cells<true>;
}

void fold_case_in_comparisons() { compare = compare_cells<true, compare_texts_as_asked>; }
