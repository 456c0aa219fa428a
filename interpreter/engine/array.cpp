// Associative arrays.  Every element is on the text chain of its key's bucket for the life of the
// array; elements reached through a subscript of 0..32767 also join the integer chain of bucket
// i mod 37, so later integer lookups skip the number-to-text conversion.  Deletion leaves a hole on
// the text chain that a later insertion into the same bucket reuses, which is also what keeps a
// running for-in scan safe: nodes are never freed while their table lives.
//
// With 37 buckets the chains of a large array grow long, so once an array holds a few hundred
// nodes it also gets a text index: an open-addressing table of its live nodes keyed by a 32-bit
// hash of the key.  The index only finds nodes faster; the chains, and with them the for-in
// order and the reuse of holes, stay exactly as they would be without it.
#include "engine/array.h"

#include <cstdio>
#include <cstring>

#include "builtins/field.h"
#include "builtins/vars.h"
#include "frontend/diagnostics.h"
#include "frontend/symbols.h"
#include "startup/convert.h"

struct ArrayNode {
    ArrayNode* text_link;
    ArrayNode* integer_link;
    String* key;          // null for a hole
    int16_t integer_key;  // -1 when on no integer chain
    uint32_t hash;        // index hash of the key text; stale in a hole
    uint32_t serial;      // creation order: on its text chain a node lies before every older one
    Cell* value;          // kept, unset, by a hole
};

// The holes of one bucket of an indexed array, as a heap on serial: the newest hole is the one
// nearest the chain's head, so the heap's top is the hole an insertion reuses.
struct HoleHeap {
    uint32_t size;
    uint32_t capacity;
    ArrayNode* nodes[];
};

struct ArrayBucket {
    ArrayNode* text_head;
    ArrayNode* integer_head;
};

// A slot keeps its node's hash so that probes and regrowth never touch a node that does not match.
struct IndexSlot {
    ArrayNode* node;   // null when empty; the tombstone when its node was deleted
    uint32_t hash;
};

struct TextIndex {
    size_t capacity;   // a power of two
    size_t used;       // live entries and tombstones
    IndexSlot slots[];
};

// Integer subscripts of an indexed array, found directly: 128 chunks of 256 nodes, each chunk
// allocated when a subscript in its range is first looked up.
constexpr int integer_chunk_bits = 8;
constexpr int integer_chunk_size = 1 << integer_chunk_bits;
struct IntegerMap {
    ArrayNode** chunks[32768 / integer_chunk_size];
};

struct ArrayTable {
    ArrayBucket buckets[array_buckets];
    TextIndex* index;                // null while the array is small
    IntegerMap* integers;            // null until an indexed array is reached by an integer
    uint32_t node_count;             // nodes on the text chains, holes included
    uint32_t holes[array_buckets];   // holes per bucket: no walk for a free node when 0
    uint32_t next_serial;
    HoleHeap** hole_heaps;           // beside the index: one heap per bucket, null while empty
};

namespace {

constexpr size_t table_units = units_of<ArrayTable>();
constexpr uint32_t index_threshold = array_buckets * 8;   // nodes before a table gets its index
constexpr size_t index_first_capacity = 1024;

// The bucket hash of the symbol table and the index hash, in one pass over the text.
struct KeyHashes {
    unsigned bucket;
    uint32_t hash;
};
KeyHashes hashes_of(const char* text) {
    uint16_t h = 0;
    uint32_t f = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h = static_cast<uint16_t>(2 * h + *p);
        f = (f ^ *p) * 16777619u;
    }
    return {static_cast<unsigned>(h % array_buckets), f};
}

// ---- the text index

ArrayNode tombstone_node;
ArrayNode* const tombstone = &tombstone_node;

size_t index_units(size_t capacity) { return units_for_bytes(sizeof(TextIndex) + capacity * sizeof(IndexSlot)); }

TextIndex* new_index(size_t capacity) {
    auto* x = static_cast<TextIndex*>(pool_alloc_zeroed(index_units(capacity)));
    x->capacity = capacity;
    x->used = 0;
    return x;
}

void free_index(TextIndex* x) { pool_free(x, index_units(x->capacity)); }

size_t heap_units(uint32_t capacity) { return units_for_bytes(sizeof(HoleHeap) + capacity * sizeof(ArrayNode*)); }
constexpr size_t heaps_units = units_for_bytes(array_buckets * sizeof(HoleHeap*));

void heap_push(ArrayTable* t, unsigned bucket, ArrayNode* n) {
    HoleHeap*& h = t->hole_heaps[bucket];
    if (!h || h->size == h->capacity) {
        uint32_t capacity = h ? h->capacity * 2 : 8;
        auto* grown = static_cast<HoleHeap*>(pool_alloc(heap_units(capacity)));
        grown->size = 0;
        grown->capacity = capacity;
        if (h) {
            grown->size = h->size;
            std::memcpy(grown->nodes, h->nodes, h->size * sizeof(ArrayNode*));
            pool_free(h, heap_units(h->capacity));
        }
        h = grown;
    }
    uint32_t i = h->size++;
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (h->nodes[parent]->serial >= n->serial) break;
        h->nodes[i] = h->nodes[parent];
        i = parent;
    }
    h->nodes[i] = n;
}

ArrayNode* heap_pop(ArrayTable* t, unsigned bucket) {   // the bucket has a hole
    HoleHeap* h = t->hole_heaps[bucket];
    ArrayNode* top = h->nodes[0];
    ArrayNode* last = h->nodes[--h->size];
    uint32_t i = 0;
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= h->size) break;
        if (child + 1 < h->size && h->nodes[child + 1]->serial > h->nodes[child]->serial) ++child;
        if (h->nodes[child]->serial <= last->serial) break;
        h->nodes[i] = h->nodes[child];
        i = child;
    }
    if (h->size) h->nodes[i] = last;
    return top;
}

void free_hole_heaps(HoleHeap** heaps) {
    for (unsigned b = 0; b < array_buckets; ++b)
        if (heaps[b]) pool_free(heaps[b], heap_units(heaps[b]->capacity));
    pool_free(heaps, heaps_units);
}

void index_place(TextIndex* x, ArrayNode* n, uint32_t hash) {   // n is not in x; room is guaranteed
    size_t mask = x->capacity - 1;
    size_t i = hash & mask;
    while (x->slots[i].node && x->slots[i].node != tombstone) i = (i + 1) & mask;
    if (!x->slots[i].node) ++x->used;
    x->slots[i] = {n, hash};
}

void build_index(ArrayTable* t) {
    TextIndex* x = new_index(index_first_capacity);
    t->hole_heaps = static_cast<HoleHeap**>(pool_alloc_zeroed(heaps_units));
    for (unsigned bucket = 0; bucket < array_buckets; ++bucket) {
        for (ArrayNode* n = t->buckets[bucket].text_head; n; n = n->text_link) {
            if (n->key) index_place(x, n, n->hash);
            else heap_push(t, bucket, n);
        }
    }
    t->index = x;
}

void index_insert(ArrayTable* t, ArrayNode* n) {
    TextIndex* x = t->index;
    if ((x->used + 1) * 2 > x->capacity) {
        // Rebuilt from the old slots: the live nodes alone, tombstones dropped.
        size_t live = t->node_count;
        for (uint32_t h : t->holes) live -= h;
        size_t capacity = x->capacity;
        while ((live + 1) * 2 > capacity / 2) capacity *= 2;
        TextIndex* grown = new_index(capacity);
        for (size_t i = 0; i < x->capacity; ++i)
            if (x->slots[i].node && x->slots[i].node != tombstone)
                index_place(grown, x->slots[i].node, x->slots[i].hash);
        free_index(x);
        t->index = x = grown;
    }
    index_place(x, n, n->hash);
}

ArrayNode* index_find(const TextIndex* x, const char* text, uint32_t hash) {
    size_t mask = x->capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const IndexSlot& slot = x->slots[i];
        if (!slot.node) return nullptr;
        if (slot.hash == hash && slot.node != tombstone && std::strcmp(slot.node->key->text, text) == 0)
            return slot.node;
    }
}

void index_remove(TextIndex* x, const ArrayNode* node) {
    size_t mask = x->capacity - 1;
    for (size_t i = node->hash & mask; x->slots[i].node; i = (i + 1) & mask) {
        if (x->slots[i].node == node) {
            x->slots[i].node = tombstone;
            return;
        }
    }
}

constexpr size_t chunk_units = units_for_bytes(integer_chunk_size * sizeof(ArrayNode*));

ArrayNode** integer_slot(ArrayTable* t, int key) {
    if (!t->integers) t->integers = pool_new_zeroed<IntegerMap>();
    ArrayNode**& chunk = t->integers->chunks[key >> integer_chunk_bits];
    if (!chunk) chunk = static_cast<ArrayNode**>(pool_alloc_zeroed(chunk_units));
    return &chunk[key & (integer_chunk_size - 1)];
}

void free_integer_map(IntegerMap* m) {
    for (ArrayNode** chunk : m->chunks)
        if (chunk) pool_free(chunk, chunk_units);
    pool_delete(m);
}

// Gives a node its key and an unset element.  A hole keeps the Cell of the element it held:
// an address of that element may still be on the evaluation stack (A[1] = f() where f deletes
// A[1]), and the store through it must land in memory that is still a Cell.
void fill_node(ArrayNode* n, String* key, uint32_t hash) {
    n->key = retain_string(key);
    n->integer_key = -1;
    n->hash = hash;
    if (n->value) {
        release_value(n->value);
        n->value->type = CELL_UNSET;
    } else {
        n->value = new_cell();
    }
}

// Takes a node off its integer chain, wherever it is on it.
void unlink_integer(ArrayTable* t, ArrayNode* n) {
    ArrayNode** link = &t->buckets[n->integer_key % array_buckets].integer_head;
    while (*link && *link != n) link = &(*link)->integer_link;
    if (*link) *link = n->integer_link;
    n->integer_key = -1;
}

// The node of a number that is not an integer of 0..32767, by its text.  A negative whole number
// is written directly: the same text format_number would give, without its tests and CONVFMT.
ArrayNode* lookup_by_number_text(ArrayTable* t, double d, bool integral, int mode) {
    char text[scratch_size];
    size_t n;
    if (integral)
        n = static_cast<size_t>(std::snprintf(text, sizeof text, "%d", static_cast<int>(d)));
    else
        n = convfmt_text(d, text);
    String* key = make_string_n(text, n);
    ArrayNode* node = lookup_by_text(t, key, mode);
    release_string(key);
    return node;
}

}  // namespace

ArrayTable* new_array() { return static_cast<ArrayTable*>(pool_alloc_zeroed(table_units)); }

ArrayNode* lookup_by_text(ArrayTable* t, String* key, int mode) {
    const KeyHashes h = hashes_of(key->text);
    ArrayBucket& b = t->buckets[h.bucket];
    ArrayNode* hole = nullptr;
    if (t->index) {
        if (ArrayNode* n = index_find(t->index, key->text, h.hash)) return n;
        if (mode == lookup_find) return nullptr;
        if (t->holes[h.bucket]) hole = heap_pop(t, h.bucket);
    } else {
        for (ArrayNode* n = b.text_head; n; n = n->text_link) {
            if (!n->key) {
                if (!hole) hole = n;
                continue;
            }
            if (n->hash == h.hash && std::strcmp(n->key->text, key->text) == 0) return n;
        }
        if (mode == lookup_find) return nullptr;
    }
    if (hole) {
        --t->holes[h.bucket];
    } else {
        hole = pool_new<ArrayNode>();
        hole->integer_link = nullptr;
        hole->value = nullptr;
        hole->serial = t->next_serial++;
        hole->text_link = b.text_head;
        b.text_head = hole;
        ++t->node_count;
    }
    fill_node(hole, key, h.hash);
    if (t->index)
        index_insert(t, hole);
    else if (t->node_count > index_threshold)
        build_index(t);
    return hole;
}

ArrayNode* lookup_by_integer(ArrayTable* t, unsigned bucket, int key, int mode) {
    ArrayBucket& b = t->buckets[bucket];
    ArrayNode* previous = nullptr;
    // With an index, the integer chain (hundreds of nodes long by then) is not walked: the node
    // is found in the integer map, or else by its text, and then joins the chain and the map.
    ArrayNode** mapped = nullptr;
    if (t->index) {
        mapped = integer_slot(t, key);
        if (*mapped) return *mapped;
    }
    for (ArrayNode* n = t->index ? nullptr : b.integer_head; n; previous = n, n = n->integer_link) {
        if (n->integer_key != key) continue;
        if (previous && mode != lookup_create_no_move) {
            previous->integer_link = n->integer_link;
            n->integer_link = b.integer_head;
            b.integer_head = n;
        }
        return n;
    }
    char text[8];
    char* start = text + sizeof text;
    unsigned rest = static_cast<unsigned>(key);
    do {
        *--start = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest);
    String* s = make_string_n(start, static_cast<size_t>(text + sizeof text - start));
    ArrayNode* n = lookup_by_text(t, s, mode);
    release_string(s);
    if (!n) return nullptr;
    if (n->integer_key != key) {
        n->integer_key = static_cast<int16_t>(key);
        n->integer_link = b.integer_head;
        b.integer_head = n;
    }
    // The text lookup may have just built the index; the map is kept only beside one.
    if (t->index) *(mapped ? mapped : integer_slot(t, key)) = n;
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

namespace {
// The node becomes a hole: it stays on its text chain, so a running scan passes over it safely.
void delete_node(ArrayTable* t, ArrayNode* n) {
    if (n->integer_key >= 0) {
        if (t->integers) *integer_slot(t, n->integer_key) = nullptr;
        unlink_integer(t, n);
    }
    const unsigned bucket = hashes_of(n->key->text).bucket;
    if (t->index) {
        index_remove(t->index, n);
        heap_push(t, bucket, n);
    }
    ++t->holes[bucket];
    release_string(n->key);
    n->key = nullptr;
    release_value(n->value);
    n->value->type = CELL_UNSET;
}
}  // namespace

void delete_element(ArrayTable* t, Cell* subscript) {
    if (ArrayNode* n = lookup_node(t, subscript, lookup_find)) delete_node(t, n);
}

void clear_array(ArrayTable* t) {
    // Every live node leaves its integer chain, so the chains are dropped whole, not walked.
    for (ArrayBucket& b : t->buckets) b.integer_head = nullptr;
    for (ArrayBucket& b : t->buckets) {
        for (ArrayNode* n = b.text_head; n; n = n->text_link) {
            if (!n->key) continue;
            if (n->integer_key >= 0) {
                if (t->integers) *integer_slot(t, n->integer_key) = nullptr;
                n->integer_key = -1;
            }
            delete_node(t, n);
        }
    }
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

void store_split_piece(ArrayTable* t, int k, String* piece) {
    Cell* c = lookup_by_number(t, k, lookup_create_no_move)->value;
    release_value(c);
    c->type = CELL_MAYBENUM;
    c->ref = piece;
}

void free_array(ArrayTable* t) {
    for (ArrayBucket& b : t->buckets) {
        for (ArrayNode* n = b.text_head; n;) {
            ArrayNode* next = n->text_link;
            if (n->key) release_string(n->key);
            release_value(n->value);   // a hole's too: a stale address may have stored into it
            free_cell(n->value);
            pool_delete(n);
            n = next;
        }
    }
    if (t->index) free_index(t->index);
    if (t->hole_heaps) free_hole_heaps(t->hole_heaps);
    if (t->integers) free_integer_map(t->integers);
    pool_free(t, table_units);
}
