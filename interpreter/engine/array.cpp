// Associative arrays.  Every element is on the text chain of its key's bucket for the life of the
// array; elements reached through a subscript of 0..32767 also join the integer chain of bucket
// i mod 37, so later integer lookups skip the number-to-text conversion.  Deletion leaves a hole on
// the text chain that a later insertion into the same bucket reuses, which is also what keeps a
// running for-in scan safe: nodes are never freed while their table lives.
#include "engine/array.h"

#include <cstdio>
#include <cstring>

#include "builtins/field.h"
#include "builtins/vars.h"
#include "frontend/diagnostics.h"
#include "frontend/symbols.h"
#include "regex/split.h"
#include "startup/convert.h"

struct ArrayNode {
    ArrayNode* text_link;
    ArrayNode* integer_link;
    String* key;          // null for a hole
    int16_t integer_key;  // -1 when on no integer chain
    Cell* value;
};

struct ArrayBucket {
    ArrayNode* text_head;
    ArrayNode* integer_head;
};

struct ArrayTable {
    ArrayBucket buckets[array_buckets];
};

namespace {

constexpr size_t table_units = units_of<ArrayTable>();

inline unsigned text_bucket(const char* text) { return string_hash(text) % array_buckets; }

void release_value(Cell* c) {
    if (holds_string(c)) release_string(string_of(c));
}

// Gives a node its key and a fresh unset element.
void fill_node(ArrayNode* n, String* key) {
    n->key = retain_string(key);
    n->integer_key = -1;
    n->value = new_cell();
}

// Takes a node off its integer chain, wherever it is on it.
void unlink_integer(ArrayTable* t, ArrayNode* n) {
    ArrayNode** link = &t->buckets[n->integer_key % array_buckets].integer_head;
    while (*link && *link != n) link = &(*link)->integer_link;
    if (*link) *link = n->integer_link;
    n->integer_key = -1;
}

const char* current_convfmt() { return holds_string(convfmt_cell) ? text_of(convfmt_cell) : "%.6g"; }

// The node of a number that is not an integer of 0..32767, by its text.
ArrayNode* lookup_by_number_text(ArrayTable* t, double d, bool integral, int mode) {
    char text[scratch_size];
    size_t n;
    if (integral)
        n = static_cast<size_t>(std::snprintf(text, sizeof text, "%d", static_cast<int>(d)));
    else
        n = format_number(d, current_convfmt(), text);
    String* key = make_string_n(text, n);
    ArrayNode* node = lookup_by_text(t, key, mode);
    release_string(key);
    return node;
}

}  // namespace

ArrayTable* new_array() { return static_cast<ArrayTable*>(pool_alloc_zeroed(table_units)); }

ArrayNode* lookup_by_text(ArrayTable* t, String* key, int mode) {
    ArrayBucket& b = t->buckets[text_bucket(key->text)];
    ArrayNode* hole = nullptr;
    const char first = key->text[0];
    for (ArrayNode* n = b.text_head; n; n = n->text_link) {
        if (!n->key) {
            if (!hole) hole = n;
            continue;
        }
        if (n->key->text[0] == first && std::strcmp(n->key->text, key->text) == 0) return n;
    }
    if (mode == lookup_find) return nullptr;
    if (!hole) {
        hole = pool_new<ArrayNode>();
        hole->integer_link = nullptr;
        hole->text_link = b.text_head;
        b.text_head = hole;
    }
    fill_node(hole, key);
    return hole;
}

ArrayNode* lookup_by_integer(ArrayTable* t, unsigned bucket, int key, int mode) {
    ArrayBucket& b = t->buckets[bucket];
    ArrayNode* previous = nullptr;
    for (ArrayNode* n = b.integer_head; n; previous = n, n = n->integer_link) {
        if (n->integer_key != key) continue;
        if (previous && mode != lookup_create_no_move) {
            previous->integer_link = n->integer_link;
            n->integer_link = b.integer_head;
            b.integer_head = n;
        }
        return n;
    }
    char text[8];
    int length = std::snprintf(text, sizeof text, "%d", key);
    String* s = make_string_n(text, static_cast<size_t>(length));
    ArrayNode* n = lookup_by_text(t, s, mode);
    release_string(s);
    if (!n) return nullptr;
    n->integer_key = static_cast<int16_t>(key);
    n->integer_link = b.integer_head;
    b.integer_head = n;
    return n;
}

ArrayNode* lookup_by_number(ArrayTable* t, double d, int mode) {
    // Only a value that survives the trip through a 16-bit integer is integral here; anything
    // outside that range can never compare equal, so it goes straight to its text.
    if (d > -32769.0 && d < 32768.0) {
        int i = static_cast<int16_t>(static_cast<int32_t>(d));
        if (static_cast<double>(i) == d) {
            if (i >= 0) return lookup_by_integer(t, static_cast<unsigned>(i) % array_buckets, i, mode);
            return lookup_by_number_text(t, d, true, mode);
        }
    }
    return lookup_by_number_text(t, d, false, mode);
}

namespace {
ArrayNode* lookup_node(ArrayTable* t, Cell* subscript, int mode) {
    switch (subscript->type) {
    case CELL_UNSET:
        return lookup_by_text(t, empty_string, mode);
    case CELL_NUMBER:
        return lookup_by_number(t, subscript->num, mode);
    case CELL_STRING:
    case CELL_NUMSTR:
    case CELL_MAYBENUM:
        return lookup_by_text(t, string_of(subscript), mode);
    default:
        report_internal_error("bad subscript type in array lookup");
    }
}
}  // namespace

Cell* lookup_element(ArrayTable* t, Cell* subscript, int mode) {
    ArrayNode* n = lookup_node(t, subscript, mode);
    return n ? n->value : nullptr;
}

Cell* lookup_number_element(ArrayTable* t, double key, int mode) {
    ArrayNode* n = lookup_by_number(t, key, mode);
    return n ? n->value : nullptr;
}

Cell* lookup_text_element(ArrayTable* t, String* key, int mode) {
    ArrayNode* n = lookup_by_text(t, key, mode);
    return n ? n->value : nullptr;
}

void delete_element(ArrayTable* t, Cell* subscript) {
    ArrayNode* n = lookup_node(t, subscript, lookup_find);
    if (!n) return;
    if (n->integer_key >= 0) unlink_integer(t, n);
    release_string(n->key);
    n->key = nullptr;
    release_value(n->value);
    free_cell(n->value);
    n->value = nullptr;
}

Cell* join_subscripts(Cell* sp, int count) {
    Cell separator;
    cellcpy(&separator, subsep_cell);
    if (!holds_string(&separator)) cast_to_string(&separator);
    const String* sep = string_of(&separator);

    Cell* first = sp - count + 1;
    size_t total = static_cast<size_t>(count - 1) * sep->len;
    for (Cell* c = first; c <= sp; ++c) {
        if (!holds_string(c)) cast_to_string(c);
        total += string_of(c)->len;
    }
    String* joined = make_string_of_length(total);   // a limit report beyond the longest String
    char* out = joined->text;
    for (Cell* c = first; c <= sp; ++c) {
        if (c != first) {
            std::memcpy(out, sep->text, sep->len);
            out += sep->len;
        }
        const String* s = string_of(c);
        std::memcpy(out, s->text, s->len);
        out += s->len;
        release_string(string_of(c));
    }
    release_string(string_of(&separator));
    set_string(first, joined);
    return first;
}

int scan_next(ArrayScan* scan) {
    ArrayTable* t = scan->table;
    int bucket = scan->bucket;
    ArrayNode* n;
    if (bucket < 0) {
        bucket = 0;
        n = t->buckets[0].text_head;
    } else {
        n = scan->node->text_link;
    }
    for (;;) {
        while (!n) {
            if (++bucket >= static_cast<int>(array_buckets)) {
                scan->bucket = static_cast<int16_t>(array_buckets);
                return 0;
            }
            n = t->buckets[bucket].text_head;
        }
        if (n->key) break;
        n = n->text_link;
    }
    release_value(scan->variable);
    set_string(scan->variable, retain_string(n->key));
    scan->bucket = static_cast<int16_t>(bucket);
    scan->node = n;
    return 1;
}

namespace {
void store_piece(ArrayTable* t, int k, String* piece) {   // takes over the piece's reference
    Cell* c = lookup_by_number(t, k, lookup_create_no_move)->value;
    release_value(c);
    c->type = CELL_MAYBENUM;
    c->ref = piece;
}
}  // namespace

void load_split_into_array(ArrayTable* t, int count) {
    if (count > split_buffer_slots) {
        SplitOverflowNode* node = split_overflow;
        split_overflow = nullptr;
        for (int k = split_buffer_slots + 1; node; ++k) {
            SplitOverflowNode* next = node->next;
            store_piece(t, k, node->piece);
            pool_delete(node);
            node = next;
        }
        count = split_buffer_slots;
    }
    for (int k = count; k >= 1; --k) store_piece(t, k, split_buffer[k - 1]);
}

void free_array(ArrayTable* t) {
    for (ArrayBucket& b : t->buckets) {
        for (ArrayNode* n = b.text_head; n;) {
            ArrayNode* next = n->text_link;
            if (n->key) {
                release_string(n->key);
                release_value(n->value);
                free_cell(n->value);
            }
            pool_delete(n);
            n = next;
        }
    }
    pool_free(t, table_units);
}
