// Associative arrays.  Every element is on the text chain of its key's bucket for the life of the
// array; in a small table, elements reached through a subscript of 0..32767 also join the integer
// chain of bucket i mod 37, so later integer lookups skip the number-to-text conversion.  Deletion
// leaves a hole on the text chain that a later insertion into the same bucket reuses, which is also
// what keeps a running for-in scan safe: nodes are never freed while their table lives.
//
// With 37 buckets the chains of a large array grow long, so once an array holds a few hundred
// nodes it is indexed instead: a key that is the digits of a whole number is found through an
// integer index keyed by its value, any other key through a text index keyed by a 32-bit hash of
// its text (each live node is in exactly one of them), and the integer chains are dropped.  The
// indexes only find nodes faster; the text chains, and with them the for-in order and the reuse of
// holes, stay exactly as they would be without them.
#include "data/array.h"

#include <cstring>

#include "values/diagnostics.h"
#include "values/convert.h"

// Clearing a small table leaves each integer-keyed node on its integer chain as a hole that keeps
// its integer key and hash, so that refilling the table (split() clears before every load) finds
// the key's bucket without writing and hashing its text.  Any other hole is on no integer chain,
// so a scan keeps a skip in its integer_link: the next node after the run of holes it starts.  A skip never goes stale: an insertion reuses the first hole of its
// chain, so no element can appear between a hole and the end of the run it skips; and a node that
// becomes a hole again starts without one.
struct ArrayNode {
    ArrayNode* text_link;
    ArrayNode* integer_link;  // next on the integer chain of a small table; a hole's skip
    String* key;              // null for a hole
    uint32_t hash;            // index hash of the key text; stale in a hole
    uint32_t serial;          // creation order: on its text chain a node lies before every older one
    int16_t integer_key;      // -1 when on no integer chain (always, once the table is indexed)
    uint8_t bucket;           // the bucket of its text chain
    bool integer_indexed;     // an indexed table finds it through the integer index
    bool has_skip;            // a hole whose integer_link is its skip
    // A hole keeps the Cell of the element it held: an address of that element may still be on the
    // evaluation stack (A[1] = f() where f deletes A[1]), and the store through it must land in
    // memory that is still a Cell.
    Cell value;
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

// Index slots carry what a probe compares, so that a probe touches no node that does not match.
struct TextSlot {
    ArrayNode* node;   // null when empty
    const char* text;  // the node's key text
    uint32_t hash;
    uint32_t len;
};
struct IntegerSlot {
    ArrayNode* node;   // null when empty
    int64_t key;
};

// Open addressing with linear probing; deletion shifts the following run back, so there are no
// tombstones and a table never fills with them.
template <class Slot> struct SlotTable {
    size_t capacity;   // a power of two
    size_t count;
    Slot slots[];
};
using TextIndex = SlotTable<TextSlot>;
using IntegerIndex = SlotTable<IntegerSlot>;

struct ArrayTable {
    ArrayBucket buckets[array_buckets];
    TextIndex* text_index;           // the two indexes: both null while the table is small
    IntegerIndex* integer_index;
    HoleHeap** hole_heaps;           // beside the indexes: one heap per bucket, null while empty
    uint32_t node_count;             // nodes on the text chains, holes included
    uint32_t element_count;
    uint32_t next_serial;
    uint32_t live[array_buckets];    // elements per bucket: a scan passes a bucket of holes at once
    uint32_t holes[array_buckets];   // holes per bucket: no search for a free node when 0
    // The node last visited by a scan or found by its key String: `for (k in A) ... A[k]` looks
    // up the very String the node holds, so a pointer comparison finds it.  Nodes outlive every
    // change but the freeing of the table, and a node holding the String keeps it alive.
    ArrayNode* recent;
    // 1 + the count of a split() whose reload would leave every element on its own node; 0 once
    // an element is added or deleted.
    uint32_t in_place_split;
};

// The lookups beneath lookup_element, by key kind, defined below.  lookup_by_integer takes the
// bucket (key mod 37) and a key of 0..32767.
ArrayNode* lookup_by_text(ArrayTable* t, String* key, int mode);
ArrayNode* lookup_by_integer(ArrayTable* t, unsigned bucket, int key, int mode);
ArrayNode* lookup_by_number(ArrayTable* t, double d, int mode);

namespace {

constexpr size_t table_units = units_of<ArrayTable>();
constexpr uint32_t index_threshold = array_buckets * 8;   // nodes before a table gets its indexes
constexpr size_t index_first_capacity = 1024;

// A whole number below 2^53 in magnitude is a subscript by its digits, whatever CONVFMT says (every
// such double is an exact integer, so no two of them share a text); the integer index holds the
// keys that are such digits.
constexpr int64_t integer_index_max = (int64_t{1} << 53) - 1;
constexpr int64_t integer_index_min = -integer_index_max;
constexpr long integer_index_digits = 16;   // of integer_index_max

// The bucket hash of the symbol table and the index hash, in one pass over the text.
struct KeyHashes {
    unsigned bucket;
    uint32_t hash;
};
KeyHashes hashes_of(const char* text, size_t len) {
    uint16_t h = 0;
    uint32_t f = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char*>(text), *e = p + len; p < e; ++p) {
        h = static_cast<uint16_t>(2 * h + *p);
        f = (f ^ *p) * 16777619u;
    }
    return {static_cast<unsigned>(h % array_buckets), f};
}
// The index hash alone: an indexed table needs the bucket only when it adds a node.
uint32_t index_hash_of(const char* text, size_t len) {
    uint32_t f = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char*>(text), *e = p + len; p < e; ++p)
        f = (f ^ *p) * 16777619u;
    return f;
}

// The value of a key text that is the digits of a whole number of the integer index's range: "0",
// or an optional "-" and digits without a leading zero ("-0" and "007" are other texts).
bool integer_of_text_slow(const unsigned char* p, const unsigned char* e, int64_t* value) {
    bool negative = *p == '-';
    if (negative) ++p;
    if (p == e || e - p > integer_index_digits || *p < '0' || *p > '9' || (*p == '0' && (e - p > 1 || negative))) return false;
    int64_t v = 0;
    for (; p < e; ++p) {
        unsigned digit = *p - '0';
        if (digit > 9) return false;
        v = v * 10 + digit;
    }
    if (negative) v = -v;
    if (v < integer_index_min || v > integer_index_max) return false;
    *value = v;
    return true;
}
inline bool integer_of_text(const char* text, size_t len, int64_t* value) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (len == 0 || (static_cast<unsigned>(*p - '0') > 9 && *p != '-')) return false;   // most texts stop here
    return integer_of_text_slow(p, p + len, value);
}

// ---- the indexes

size_t home_of(const TextSlot& s) { return s.hash; }
size_t home_of(const IntegerSlot& s) {   // Fibonacci hashing spreads runs of whole numbers evenly
    return static_cast<size_t>((static_cast<uint64_t>(s.key) * 0x9E3779B97F4A7C15ull) >> 32);
}

template <class Slot> size_t slot_table_units(size_t capacity) {
    return units_for_bytes(sizeof(SlotTable<Slot>) + capacity * sizeof(Slot));
}

template <class Slot> SlotTable<Slot>* new_slot_table(size_t capacity) {
    auto* x = static_cast<SlotTable<Slot>*>(pool_alloc_zeroed(slot_table_units<Slot>(capacity)));
    x->capacity = capacity;
    x->count = 0;
    return x;
}

template <class Slot> void free_slot_table(SlotTable<Slot>* x) { pool_free(x, slot_table_units<Slot>(x->capacity)); }

template <class Slot> void place_slot(SlotTable<Slot>* x, const Slot& s) {   // room is guaranteed
    size_t mask = x->capacity - 1;
    size_t i = home_of(s) & mask;
    while (x->slots[i].node) i = (i + 1) & mask;
    x->slots[i] = s;
    ++x->count;
}

// Adds a slot for a node the table does not hold, doubling the table beyond three quarters full.
template <class Slot> void insert_slot(SlotTable<Slot>*& x, const Slot& s) {
    if ((x->count + 1) * 4 > x->capacity * 3) {
        SlotTable<Slot>* grown = new_slot_table<Slot>(x->capacity * 2);
        for (size_t i = 0; i < x->capacity; ++i)
            if (x->slots[i].node) place_slot(grown, x->slots[i]);
        free_slot_table(x);
        x = grown;
    }
    place_slot(x, s);
}

template <class Slot> void remove_slot(SlotTable<Slot>* x, size_t i) {
    size_t mask = x->capacity - 1;
    for (size_t j = (i + 1) & mask; x->slots[j].node; j = (j + 1) & mask) {
        // The entry at j may fill the gap at i when i lies on its probe path, from its home to j.
        if (((j - home_of(x->slots[j])) & mask) >= ((j - i) & mask)) {
            x->slots[i] = x->slots[j];
            i = j;
        }
    }
    x->slots[i].node = nullptr;
    --x->count;
}

constexpr size_t not_found = ~size_t{0};

size_t find_text_slot(const TextIndex* x, const char* text, size_t len, uint32_t hash) {
    size_t mask = x->capacity - 1;
    for (size_t i = hash & mask; x->slots[i].node; i = (i + 1) & mask) {
        const TextSlot& s = x->slots[i];
        if (s.hash == hash && s.len == len && std::memcmp(s.text, text, len) == 0) return i;
    }
    return not_found;
}

size_t find_integer_slot(const IntegerIndex* x, int64_t key) {
    size_t mask = x->capacity - 1;
    for (size_t i = home_of(IntegerSlot{nullptr, key}) & mask; x->slots[i].node; i = (i + 1) & mask)
        if (x->slots[i].key == key) return i;
    return not_found;
}

// ---- holes of an indexed table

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

// ---- nodes

void index_node(ArrayTable* t, ArrayNode* n) {   // a live node of an indexed table, in neither index
    int64_t i;
    n->integer_indexed = integer_of_text(n->key->text, n->key->len, &i);
    if (n->integer_indexed) insert_slot(t->integer_index, IntegerSlot{n, i});
    else insert_slot(t->text_index, TextSlot{n, n->key->text, n->hash, n->key->len});
}

void new_indexes(ArrayTable* t) {
    t->text_index = new_slot_table<TextSlot>(index_first_capacity);
    t->integer_index = new_slot_table<IntegerSlot>(index_first_capacity);
}

void free_indexes(ArrayTable* t) {
    free_slot_table(t->text_index);
    free_slot_table(t->integer_index);
}

// The integer chains are dropped: a node's integer chain is replaced by the integer index.
void build_index(ArrayTable* t) {
    new_indexes(t);
    t->hole_heaps = static_cast<HoleHeap**>(pool_alloc_zeroed(heaps_units));
    for (unsigned bucket = 0; bucket < array_buckets; ++bucket) {
        t->buckets[bucket].integer_head = nullptr;
        for (ArrayNode* n = t->buckets[bucket].text_head; n; n = n->text_link) {
            n->integer_key = -1;
            if (n->key) index_node(t, n);
            else heap_push(t, bucket, n);
        }
    }
}

// Takes a node off its integer chain, wherever it is on it (a small table's chains are short).
void unlink_integer(ArrayTable* t, ArrayNode* n) {
    ArrayNode** link = &t->buckets[n->integer_key % array_buckets].integer_head;
    while (*link && *link != n) link = &(*link)->integer_link;
    if (*link) *link = n->integer_link;
    n->integer_key = -1;
}

// Gives a free node (the hole an insertion reuses, or a new one at the head of the chain) the key,
// whose reference it takes over, and an unset element.
ArrayNode* add_node(ArrayTable* t, KeyHashes h, String* key, ArrayNode* hole) {
    t->in_place_split = 0;
    if (!hole && t->holes[h.bucket] && t->text_index) hole = heap_pop(t, h.bucket);
    if (hole) {
        --t->holes[h.bucket];
        if (hole->integer_key >= 0) unlink_integer(t, hole);   // a cleared element of a small table
        release_value(&hole->value);   // a stale address may have stored into it
    } else {
        ArrayBucket& b = t->buckets[h.bucket];
        hole = pool_new<ArrayNode>();
        hole->integer_link = nullptr;
        hole->serial = t->next_serial++;
        hole->text_link = b.text_head;
        b.text_head = hole;
        ++t->node_count;
    }
    hole->key = key;
    hole->hash = h.hash;
    hole->integer_key = -1;
    hole->bucket = static_cast<uint8_t>(h.bucket);
    hole->integer_indexed = false;
    hole->has_skip = false;
    hole->value.type = CELL_UNSET;
    ++t->live[h.bucket];
    ++t->element_count;
    return hole;
}

// The key String of a new node: one more reference to `key`, or a String of the text.
String* key_string(String* key, const char* text, size_t len) {
    return key ? retain_string(key) : make_string_n(text, len);
}

// A key of the integer index in an indexed table; `key` is a String of its digits, or null when
// the caller has none (the digits are written only when the element is added).
ArrayNode* find_indexed_integer(ArrayTable* t, int64_t value, String* key, int mode) {
    size_t at = find_integer_slot(t->integer_index, value);
    if (at != not_found) return t->integer_index->slots[at].node;
    if (mode == lookup_find) return nullptr;
    if (key) {
        retain_string(key);
    } else {
        char text[integer_text_size];
        key = make_string_n(text, integer_to_digits(value, text));
    }
    ArrayNode* n = add_node(t, hashes_of(key->text, key->len), key, nullptr);
    n->integer_indexed = true;
    insert_slot(t->integer_index, IntegerSlot{n, value});
    return n;
}

// The node of a key given by its text; `key` is a String of that text when the caller has one
// (a new node then shares it), or null.
ArrayNode* find_text(ArrayTable* t, const char* text, size_t len, String* key, int mode) {
    if (t->text_index) {
        int64_t value;
        if (integer_of_text(text, len, &value)) return find_indexed_integer(t, value, key, mode);
        const uint32_t hash = index_hash_of(text, len);
        size_t at = find_text_slot(t->text_index, text, len, hash);
        if (at != not_found) return t->text_index->slots[at].node;
        if (mode == lookup_find) return nullptr;
        ArrayNode* n = add_node(t, hashes_of(text, len), key_string(key, text, len), nullptr);
        insert_slot(t->text_index, TextSlot{n, n->key->text, hash, static_cast<uint32_t>(len)});
        return n;
    }
    const KeyHashes h = hashes_of(text, len);
    ArrayNode* hole = nullptr;
    for (ArrayNode* n = t->buckets[h.bucket].text_head; n; n = n->text_link) {
        if (!n->key) {
            if (!hole) hole = n;
            continue;
        }
        if (n->hash == h.hash && n->key->len == len && std::memcmp(n->key->text, text, len) == 0) return n;
    }
    if (mode == lookup_find) return nullptr;
    ArrayNode* n = add_node(t, h, key_string(key, text, len), hole);
    if (t->node_count > index_threshold) build_index(t);
    return n;
}

// The value of d when it is a whole number of the subscript range; minus zero is 0.
bool whole_number(double d, int64_t* value) {
    if (!(d >= -static_cast<double>(integer_index_max) && d <= static_cast<double>(integer_index_max))) return false;
    int64_t i = static_cast<int64_t>(d);
    if (static_cast<double>(i) != d) return false;
    *value = i;
    return true;
}

// A number's text as a subscript (at least scratch_size bytes at out); returns the length.
size_t subscript_text(double d, char* out) {
    int64_t whole;
    if (whole_number(d, &whole)) return integer_to_digits(whole, out);
    return convfmt_text(d, out);
}

// A whole number as a subscript: its digits are the key.
ArrayNode* lookup_by_whole(ArrayTable* t, int64_t value, int mode) {   // value in the index's range
    if (t->text_index) return find_indexed_integer(t, value, nullptr, mode);
    if (value >= 0 && value <= 32767)
        return lookup_by_integer(t, static_cast<unsigned>(value) % array_buckets, static_cast<int>(value), mode);
    char text[integer_text_size];
    return find_text(t, text, integer_to_digits(value, text), nullptr, mode);
}

void unindex_node(ArrayTable* t, ArrayNode* n) {
    if (n->integer_indexed) {
        int64_t value = 0;
        integer_of_text(n->key->text, n->key->len, &value);
        remove_slot(t->integer_index, find_integer_slot(t->integer_index, value));
    } else {
        TextIndex* x = t->text_index;
        size_t mask = x->capacity - 1;
        size_t i = n->hash & mask;
        while (x->slots[i].node != n) i = (i + 1) & mask;
        remove_slot(x, i);
    }
}

// Makes a live node a hole: the key is released, the element emptied; the node stays on its chain.
void empty_node(ArrayTable* t, ArrayNode* n) {
    t->in_place_split = 0;
    ++t->holes[n->bucket];
    --t->live[n->bucket];
    --t->element_count;
    release_string(n->key);
    n->key = nullptr;
    n->has_skip = false;
    release_value(&n->value);
    n->value.type = CELL_UNSET;
}

}  // namespace

ArrayTable* new_array() { return static_cast<ArrayTable*>(pool_alloc_zeroed(table_units)); }

ArrayNode* lookup_by_text(ArrayTable* t, String* key, int mode) {
    if (t->recent && t->recent->key == key) return t->recent;
    ArrayNode* n = find_text(t, key->text, key->len, key, mode);
    if (n) t->recent = n;
    return n;
}

ArrayNode* lookup_by_integer(ArrayTable* t, unsigned bucket, int key, int mode) {
    if (t->text_index) return find_indexed_integer(t, key, nullptr, mode);
    ArrayBucket& b = t->buckets[bucket];
    ArrayNode* previous = nullptr;
    ArrayNode* cleared = nullptr;
    for (ArrayNode* n = b.integer_head; n; previous = n, n = n->integer_link) {
        if (n->integer_key != key) continue;
        if (!n->key) {
            cleared = n;
            continue;
        }
        if (previous && mode != lookup_create_no_move) {
            previous->integer_link = n->integer_link;
            n->integer_link = b.integer_head;
            b.integer_head = n;
        }
        return n;
    }
    char text[integer_text_size];
    ArrayNode* n;
    if (cleared && !t->live[cleared->bucket]) {
        // The key's bucket holds holes alone: the key is absent, and the hole it takes is the head.
        if (mode == lookup_find) return nullptr;
        String* s = make_string_n(text, integer_to_digits(key, text));
        n = add_node(t, KeyHashes{cleared->bucket, cleared->hash}, s, t->buckets[cleared->bucket].text_head);
    } else {
        n = find_text(t, text, integer_to_digits(key, text), nullptr, mode);
    }
    // The text lookup may have just indexed the table, which has no integer chains.
    if (n && !t->text_index && n->integer_key != key) {
        n->integer_key = static_cast<int16_t>(key);
        n->integer_link = b.integer_head;
        b.integer_head = n;
    }
    return n;
}

ArrayNode* lookup_by_number(ArrayTable* t, double d, int mode) {
    int64_t whole;
    if (whole_number(d, &whole)) return lookup_by_whole(t, whole, mode);
    char text[scratch_size];
    size_t len = convfmt_text(d, text);
    return find_text(t, text, len, nullptr, mode);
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
    return n ? &n->value : nullptr;
}

Cell* lookup_number_element(ArrayTable* t, double key, int mode) {
    ArrayNode* n = lookup_by_number(t, key, mode);
    return n ? &n->value : nullptr;
}

Cell* lookup_text_element(ArrayTable* t, String* key, int mode) {
    ArrayNode* n = lookup_by_text(t, key, mode);
    return n ? &n->value : nullptr;
}

namespace {
void delete_node(ArrayTable* t, ArrayNode* n) {
    if (t->text_index) {
        unindex_node(t, n);
        heap_push(t, n->bucket, n);
    } else if (n->integer_key >= 0) {
        unlink_integer(t, n);
    }
    empty_node(t, n);
}
}  // namespace

void delete_element(ArrayTable* t, Cell* subscript) {
    if (ArrayNode* n = lookup_node(t, subscript, lookup_find)) delete_node(t, n);
}

namespace {
// Whether split() loads element a before element b.
bool loads_before(int64_t a, int64_t b) {
    if (a > 255) return b <= 255 || a < b;
    return b <= 255 && a > b;
}

// Whether a reload of count pieces would give each element of the bucket back its own node: it
// holds `expected` elements, all of 1..count, ahead of its holes and in loading order.
bool bucket_in_place(const ArrayTable* t, unsigned bucket, int count, uint32_t expected) {
    if (t->live[bucket] != expected) return false;
    int64_t previous = 0;
    const ArrayNode* n = t->buckets[bucket].text_head;
    for (uint32_t left = expected; left; --left, n = n->text_link) {
        int64_t k = n->integer_key;
        if (!n->key || (k < 0 && !integer_of_text(n->key->text, n->key->len, &k)) || k < 1 || k > count ||
            (previous && !loads_before(previous, k)))
            return false;
        previous = k;
    }
    return true;
}

// Every element of the bucket deleted, as clear_array deletes them.
void empty_bucket(ArrayTable* t, unsigned bucket) {
    for (ArrayNode* n = t->buckets[bucket].text_head; n && t->live[bucket]; n = n->text_link) {
        if (!n->key) continue;
        if (t->text_index) {
            unindex_node(t, n);
            heap_push(t, bucket, n);
        }
        empty_node(t, n);   // in a small table an integer-keyed hole stays on its integer chain
    }
}
}  // namespace

// Emptying then loading gives each key the first hole of its bucket, bucket by bucket, so a
// bucket whose elements the reload would put back on their own nodes is left as it is and only
// the others are emptied; the store then overwrites values where they are or fills first holes,
// as after emptying.
bool prepare_split_load(ArrayTable* t, int count) {
    if (t->in_place_split == static_cast<uint32_t>(count) + 1) return true;
    uint32_t expected[array_buckets] = {};
    for (int k = 1; k <= count; ++k) {
        char text[integer_text_size];
        ++expected[hashes_of(text, integer_to_digits(k, text)).bucket];
    }
    bool in_place = true;
    for (unsigned bucket = 0; bucket < array_buckets; ++bucket) {
        if (!t->live[bucket] || bucket_in_place(t, bucket, count, expected[bucket])) continue;
        empty_bucket(t, bucket);
        in_place = false;
    }
    in_place = in_place && t->element_count == static_cast<uint32_t>(count);
    // Only adding or deleting an element moves one; the load itself then adds nothing.
    if (in_place) t->in_place_split = static_cast<uint32_t>(count) + 1;
    return in_place;
}

void clear_array(ArrayTable* t) {
    if (t->element_count == 0) return;   // holes alone already, each on its heap
    const bool indexed = t->text_index;
    if (indexed) {   // every node is about to be a hole: the indexes start over, small
        free_indexes(t);
        new_indexes(t);
    }
    for (unsigned bucket = 0; bucket < array_buckets; ++bucket) {
        if (!t->live[bucket]) continue;
        if (indexed && t->hole_heaps[bucket]) t->hole_heaps[bucket]->size = 0;
        // Newest first, so every push lands at the bottom of the heap without moving anything.
        for (ArrayNode* n = t->buckets[bucket].text_head; n; n = n->text_link) {
            if (n->key) empty_node(t, n);
            if (indexed) heap_push(t, bucket, n);
        }
    }
}

size_t array_length(const ArrayTable* t) { return t->element_count; }

Cell* join_subscripts(Cell* sp, int count, const Cell* subsep) {
    Cell separator;
    cellcpy(&separator, subsep);
    if (!holds_string(&separator)) cast_to_string(&separator);
    const String* sep = string_of(&separator);

    Cell* first = sp - count + 1;
    size_t total = static_cast<size_t>(count - 1) * sep->len;
    for (Cell* c = first; c <= sp; ++c) {
        if (c->type == CELL_NUMBER) {
            char text[scratch_size];
            set_string(c, make_string_n(text, subscript_text(c->num, text)));
        } else if (!holds_string(c)) {
            cast_to_string(c);
        }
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

namespace {

// The next key of a scan in order: an element deleted since the loop began is passed over.
[[gnu::noinline]] int scan_next_in_order(ArrayScan* scan) {
    while (scan->sorted_next < scan->sorted_count) {
        String* key = scan->sorted[scan->sorted_next++];
        if (!lookup_text_element(scan->table, key, lookup_find)) continue;
        release_value(scan->variable);
        set_string(scan->variable, retain_string(key));
        return 1;
    }
    end_scan(scan);
    return 0;
}

}  // namespace

void end_scan(ArrayScan* scan) {
    if (!scan->sorted) return;
    for (uint32_t i = 0; i < scan->sorted_count; ++i) release_string(scan->sorted[i]);
    delete[] scan->sorted;
    scan->sorted = nullptr;
    scan->sorted_count = scan->sorted_next = 0;
}

int scan_next(ArrayScan* scan) {
    if (scan->sorted) [[unlikely]]
        return scan_next_in_order(scan);
    ArrayTable* t = scan->table;
    int bucket = scan->bucket;
    ArrayNode* n;
    if (bucket < 0) {
        bucket = 0;
        n = t->live[0] ? t->buckets[0].text_head : nullptr;
    } else {
        n = scan->node->text_link;
    }
    for (;;) {
        while (!n) {
            if (++bucket >= static_cast<int>(array_buckets)) {
                scan->bucket = static_cast<int16_t>(array_buckets);
                return 0;
            }
            if (t->live[bucket]) n = t->buckets[bucket].text_head;
        }
        if (n->key) break;
        if (!t->live[bucket]) {   // the rest of a bucket whose elements are all deleted is holes alone
            n = nullptr;
        } else if (n->has_skip) {
            n = n->integer_link;
        } else if (n->integer_key >= 0) {   // its integer_link is its integer chain's
            n = n->text_link;
        } else {
            ArrayNode* run = n;
            do n = n->text_link;
            while (n && !n->key);
            run->integer_link = n;
            run->has_skip = true;
        }
    }
    release_value(scan->variable);
    set_string(scan->variable, retain_string(n->key));
    scan->bucket = static_cast<int16_t>(bucket);
    scan->node = n;
    t->recent = n;
    return 1;
}

void store_split_piece(ArrayTable* t, int k, String* piece) {
    Cell* c = &lookup_by_whole(t, k, lookup_create_no_move)->value;
    release_value(c);
    c->type = CELL_MAYBENUM;
    c->ref = piece;
}

void free_array(ArrayTable* t) {
    for (ArrayBucket& b : t->buckets) {
        for (ArrayNode* n = b.text_head; n;) {
            ArrayNode* next = n->text_link;
            if (n->key) release_string(n->key);
            release_value(&n->value);   // a hole's too: a stale address may have stored into it
            pool_delete(n);
            n = next;
        }
    }
    if (t->text_index) {
        free_indexes(t);
        free_hole_heaps(t->hole_heaps);
    }
    pool_free(t, table_units);
}
