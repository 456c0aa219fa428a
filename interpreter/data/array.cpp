// Associative arrays.  Every element is on the text chain of its key's bucket for the life of the
// array; in a small table, elements reached through a subscript of 0..32767 also join the integer
// chain of bucket i mod 37, so later integer lookups skip the number-to-text conversion.  Deletion
// leaves a hole on the text chain that a later insertion into the same bucket reuses, which is also
// what keeps a running for-in scan safe: nodes are never freed while their table lives.
//
// With 37 buckets the chains of a large array grow long, so once an array holds a few hundred
// nodes it is indexed instead: each live node is also on one chain of a hash index, keyed by the
// value of a key that is the digits of a whole number and by a 32-bit hash of any other key's
// text, and the integer chains are dropped.  The index only finds nodes faster; the text chains,
// and with them the for-in order and the reuse of holes, stay exactly as they would be without it.
//
// Nodes are small because a large array is mostly nodes: they live in blocks of the table's own,
// linked by 32-bit ids, and hold their key themselves (its text, or the value of a whole-number
// key of an indexed table) rather than a String of it.
#include "data/array.h"

#include <cstddef>
#include <cstring>

#include "values/diagnostics.h"
#include "values/convert.h"
#include "values/profile.h"

// A node's place in its table's blocks; 0 is no node.
using NodeId = uint32_t;

// How a node holds its key.  An integer key is held by value only in an indexed table, so a small
// table's chains compare texts alone.
enum KeyForm : uint8_t {
    key_none,      // a hole
    key_inline,    // the text, key_len bytes, in the node's key room
    key_string,    // a String, for a text longer than the room
    key_integer,   // the value of the digits
};

// Clearing a small table leaves each integer-keyed node on its integer chain as a hole that keeps
// its integer key and hash, so that refilling the table (split() clears before every load) finds
// the key's bucket without writing and hashing its text.  Any other hole is on no integer chain,
// so a scan keeps a skip in its link: the next node after the run of holes it starts.  A skip
// never goes stale: an insertion reuses the first hole of its chain, so no element can appear
// between a hole and the end of the run it skips; and a node that becomes a hole again starts
// without one.
struct ArrayNode {
    // A hole keeps the Cell of the element it held: an address of that element may still be on the
    // evaluation stack (A[1] = f() where f deletes A[1]), and the store through it must land in
    // memory that is still a Cell.
    Cell value;
    NodeId text_link;
    NodeId link;              // the integer chain of a small table, the index chain of an indexed
                              // one; a hole's skip
    uint32_t serial;          // creation order: on its text chain a node lies before every older one
    uint32_t hash;            // index hash of the key text; stale in a hole
    int16_t integer_key;      // -1 when on no integer chain (always, once the table is indexed)
    uint8_t bucket;           // the bucket of its text chain
    KeyForm form;
    uint8_t key_len;          // key_inline
    uint8_t key_units;        // the key room, fixed when the node is made
    bool has_skip;            // a hole whose link is its skip
    uint8_t unused;
    // The key room: key_units units, of which these are the first.
    union {
        String* string;
        int64_t integer;
        char text[pool_unit];
    } key;
};
static_assert(offsetof(ArrayNode, key) % pool_unit == 0 && sizeof(ArrayNode) == offsetof(ArrayNode, key) + pool_unit,
              "a node is its header and its key room");

constexpr size_t node_header_units = offsetof(ArrayNode, key) / pool_unit;
constexpr size_t inline_key_max = 31 * pool_unit;   // longer texts are Strings

inline char* key_room(ArrayNode* n) { return reinterpret_cast<char*>(n) + offsetof(ArrayNode, key); }

// The holes of one bucket of an indexed array, by serial: the newest hole is the one nearest the
// chain's head, so the newest is the hole an insertion reuses.  Holes made in order of serial,
// either way (a run of deletions, clearing the array), stay a sorted run whose newest end is taken
// at once; holes made out of order turn it into a heap.
enum HoleOrder : uint8_t { holes_rising, holes_falling, holes_heap };
struct Hole {
    uint32_t serial;
    NodeId id;
};
struct HoleHeap {
    uint32_t size;       // the holes are nodes[head .. size)
    uint32_t capacity;
    uint32_t head;       // 0 in a heap
    HoleOrder order;
    Hole nodes[];
};

// The dense part: whole-number keys lo, lo + 1, ... (lo 0 or 1) added in ascending order, kept as
// Cells in blocks of 4096 (24 bytes an element where a node costs twice that and more; blocks
// never move, so an element's address stays valid).  See "the dense part" below.
struct SerialRun {
    uint32_t index;    // the first index of a run of consecutive serials
    uint32_t serial;
};
struct DensePart {
    Cell** blocks;
    size_t block_count;
    size_t block_capacity;
    int64_t lo;
    uint32_t length;         // indexes 0 .. length - 1, keys lo ...
    uint32_t present;        // elements: the modern profile's deletions leave absent ones
    uint64_t* absent;        // modern: a bit per index, null until the first deletion
    size_t absent_words;
    SerialRun* runs;         // DOS: the serial of each index, as runs
    uint32_t run_count;
    uint32_t run_capacity;
    // For DOS scans: the bucket of each index below bucket_length, a byte each, made as a scan
    // first needs it.
    uint8_t* buckets;
    uint32_t bucket_length;
    uint32_t bucket_capacity;
};

struct ArrayBucket {
    NodeId text_head;
    NodeId integer_head;
};

// The heads of the index chains.  A chain step reads the node, whose element the lookup reads
// next anyway, and the key it compares lies in the same node.
struct NodeIndex {
    uint32_t capacity;   // a power of two, at least count
    uint32_t count;
    NodeId heads[];
};

// The table's nodes, in blocks that double from 512 bytes to 1 MB and never move.  An id is
// (block + 1) << arena_offset_bits plus the node's unit within its block.
struct NodeArena {
    char** blocks;     // block b at b + 1, so an id's high bits index it as they are
    uint32_t count;
    uint32_t capacity;
    size_t used;   // units of the last block taken
};

struct ArrayTable {
    ArrayBucket buckets[array_buckets];
    NodeIndex* index;                // null while the table is small
    HoleHeap** hole_heaps;           // beside the index: one heap per bucket, null while empty
    NodeArena arena;
    uint32_t node_count;             // nodes on the text chains, holes included
    uint32_t element_count;
    uint32_t next_serial;
    uint32_t live[array_buckets];    // elements per bucket: a scan passes a bucket of holes at once
    uint32_t holes[array_buckets];   // holes per bucket: no search for a free node when 0
    // The node last visited by a scan and the String its variable was given, of which the table
    // holds a reference so that it stays that text: `for (k in A) ... A[k]` looks up the very
    // String, and a pointer comparison finds the node.
    ArrayNode* recent;
    String* recent_key;
    // 1 + the count of a split() whose reload would leave every element on its own node; 0 once
    // an element is added or deleted.
    uint32_t in_place_split;
    DensePart* dense;       // null when the array has none
    DensePart* spilled;     // a dense part that became nodes: its Cells stay until the table goes
    bool dense_closed;      // no dense part any more: a node holds a whole number at or above it
};

// The lookups beneath lookup_element, by key kind, defined below.  lookup_by_integer takes the
// bucket (key mod 37) and a key of 0..32767.
ArrayNode* lookup_by_text(ArrayTable* t, String* key, int mode);
ArrayNode* lookup_by_integer(ArrayTable* t, unsigned bucket, int key, int mode);
ArrayNode* lookup_by_number(ArrayTable* t, double d, int mode);

namespace {

constexpr size_t table_units = units_of<ArrayTable>();
constexpr uint32_t index_threshold = array_buckets * 8;   // nodes before a table gets its index
constexpr uint32_t index_first_capacity = 1024;

// A whole number below 2^53 in magnitude is a subscript by its digits, whatever CONVFMT says (every
// such double is an exact integer, so no two of them share a text); the index holds the keys that
// are such digits by value.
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

// The bucket of a whole number's digits: the bucket hash of hashes_of alone, in which the last
// character weighs 1, the one before it 2, and so on, so the digits need not be written; two
// digits at a time, by a table of what each pair adds.
struct DigitPairs {
    uint16_t weight[100];
    constexpr DigitPairs() : weight() {
        for (unsigned i = 0; i < 100; ++i) weight[i] = static_cast<uint16_t>(2 * ('0' + i / 10) + '0' + i % 10);
    }
};
constexpr DigitPairs digit_pairs;

template <class U> uint64_t digits_hash(U v, unsigned* shift) {
    uint64_t h = 0;
    unsigned s = 0;
    for (; v >= 100; v /= 100, s += 2) h += uint64_t{digit_pairs.weight[v % 100]} << s;
    if (v >= 10) {
        h += uint64_t{digit_pairs.weight[v]} << s;
        s += 2;
    } else {
        h += uint64_t{'0' + v} << s;
        s += 1;
    }
    *shift = s;
    return h;
}

// The buckets of the keys 0..65535 once found, plus one (0: not yet): the same keys come back
// as an array is refilled.
uint8_t small_whole_bucket[65536];

unsigned bucket_of_whole(int64_t key) {
    const bool small = static_cast<uint64_t>(key) < sizeof small_whole_bucket;
    if (small && small_whole_bucket[key]) return small_whole_bucket[key] - 1u;
    uint64_t v = key < 0 ? 0 - static_cast<uint64_t>(key) : static_cast<uint64_t>(key);
    unsigned shift;
    uint64_t h = v <= UINT32_MAX ? digits_hash(static_cast<uint32_t>(v), &shift) : digits_hash(v, &shift);
    if (key < 0) h += uint64_t{'-'} << shift;
    const unsigned bucket = static_cast<uint16_t>(h) % array_buckets;
    if (small) small_whole_bucket[key] = static_cast<uint8_t>(bucket + 1);
    return bucket;
}

// ---- the nodes' blocks

constexpr unsigned arena_offset_bits = 17;
constexpr size_t arena_largest_units = size_t{1} << arena_offset_bits;   // 1 MB
constexpr size_t arena_first_units = 64;
constexpr uint32_t arena_most_blocks = (uint32_t{1} << (32 - arena_offset_bits)) - 1;

size_t arena_block_units(uint32_t block) {
    return block >= 11 ? arena_largest_units : arena_first_units << block;
}

inline ArrayNode* node_at(const ArrayTable* t, NodeId id) {
    return reinterpret_cast<ArrayNode*>(t->arena.blocks[id >> arena_offset_bits] +
                                        (id & (arena_largest_units - 1)) * pool_unit);
}

// Room for a node with key_units of key room, uninitialised; returns its id.
NodeId take_node(ArrayTable* t, unsigned key_units) {
    NodeArena& a = t->arena;
    const size_t units = node_header_units + key_units;
    if (!a.count || a.used + units > arena_block_units(a.count - 1)) {
        if (a.count == arena_most_blocks) report_out_of_memory();
        // A header with no key room ends a block that has room for one.
        if (a.count && a.used + node_header_units <= arena_block_units(a.count - 1))
            reinterpret_cast<ArrayNode*>(a.blocks[a.count] + a.used * pool_unit)->key_units = 0;
        if (a.count == a.capacity) {
            uint32_t bigger = a.capacity ? a.capacity * 2 : 4;
            a.blocks = static_cast<char**>(a.blocks ? pool_resize(a.blocks, (a.capacity + 1) * sizeof(char*), (bigger + 1) * sizeof(char*))
                                                    : pool_alloc(units_for_bytes((bigger + 1) * sizeof(char*))));
            a.capacity = bigger;
        }
        a.blocks[a.count + 1] = static_cast<char*>(pool_alloc(arena_block_units(a.count)));
        ++a.count;
        a.used = 0;
    }
    NodeId id = (a.count << arena_offset_bits) | static_cast<NodeId>(a.used);
    a.used += units;
    return id;
}

// Every node of the table, holes too, in the order of its blocks.
template <class F> void for_each_node(const ArrayTable* t, F f) {
    const NodeArena& a = t->arena;
    for (uint32_t b = 0; b < a.count; ++b) {
        const size_t end = b + 1 == a.count ? a.used : arena_block_units(b);
        for (size_t at = 0; at + node_header_units <= end;) {
            auto* n = reinterpret_cast<ArrayNode*>(a.blocks[b + 1] + at * pool_unit);
            if (!n->key_units) break;
            f(((b + 1) << arena_offset_bits) | static_cast<NodeId>(at), n);
            at += node_header_units + n->key_units;
        }
    }
}

void free_arena(NodeArena& a) {
    for (uint32_t b = 0; b < a.count; ++b) pool_free(a.blocks[b + 1], arena_block_units(b));
    if (a.blocks) pool_free(a.blocks, units_for_bytes((a.capacity + 1) * sizeof(char*)));
}

// ---- keys

// What a node is to hold: a text (with a String of it when the caller has one), or, in an
// indexed table, the value of whole-number digits.
struct NewKey {
    const char* text;
    size_t len;
    String* string;
    int64_t integer;
    bool is_integer;
};
NewKey text_key(const char* text, size_t len, String* string) { return {text, len, string, 0, false}; }
NewKey integer_key_of(int64_t value) { return {nullptr, 0, nullptr, value, true}; }

unsigned key_units_for(const NewKey& k) {
    if (k.is_integer || k.len > inline_key_max || k.len == 0) return 1;
    return static_cast<unsigned>(units_for_bytes(k.len));
}

// Most keys are a few bytes: copies of a size known here need no call.
inline void copy_short(char* to, const char* from, size_t len) {
    switch (len) {
    case 0: break;
    case 1: std::memcpy(to, from, 1); break;
    case 2: std::memcpy(to, from, 2); break;
    case 3: std::memcpy(to, from, 3); break;
    case 4: std::memcpy(to, from, 4); break;
    case 5: std::memcpy(to, from, 5); break;
    case 6: std::memcpy(to, from, 6); break;
    case 7: std::memcpy(to, from, 7); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, len); break;
    }
}

[[gnu::always_inline]] inline void set_key(ArrayNode* n, const NewKey& k) {
    if (k.is_integer) {
        n->form = key_integer;
        n->key.integer = k.integer;
    } else if (k.len <= inline_key_max && k.len <= n->key_units * pool_unit) {
        n->form = key_inline;
        n->key_len = static_cast<uint8_t>(k.len);
        copy_short(key_room(n), k.text, k.len);
    } else {
        n->form = key_string;
        n->key.string = k.string ? retain_string(k.string) : make_string_n(k.text, k.len);
    }
}

void release_key(ArrayNode* n) {
    if (n->form == key_string) release_string(n->key.string);
    n->form = key_none;
}

inline bool is_live(const ArrayNode* n) { return n->form != key_none; }

// The text of a text key.
inline const char* key_chars(ArrayNode* n) { return n->form == key_inline ? key_room(n) : n->key.string->text; }
inline size_t key_length(const ArrayNode* n) { return n->form == key_inline ? n->key_len : n->key.string->len; }

inline bool key_is_text(const ArrayNode* n, const char* text, size_t len) {
    if (n->form == key_inline) return n->key_len == len && std::memcmp(key_room(const_cast<ArrayNode*>(n)), text, len) == 0;
    return n->form == key_string && n->key.string->len == len && std::memcmp(n->key.string->text, text, len) == 0;
}

// The value of a live node's key when it is whole-number digits.
bool key_value(ArrayNode* n, int64_t* value) {
    if (n->form == key_integer) {
        *value = n->key.integer;
        return true;
    }
    return integer_of_text(key_chars(n), key_length(n), value);
}

// A String of a live node's key, for a scan's variable.
String* key_as_string(ArrayNode* n) {
    switch (n->form) {
    case key_string:
        return retain_string(n->key.string);
    case key_integer: {
        char text[integer_text_size];
        return make_string_n(text, integer_to_digits(n->key.integer, text));
    }
    default:
        return make_string_n(key_room(n), n->key_len);
    }
}

void forget_recent(ArrayTable* t) {
    if (t->recent_key) release_string(t->recent_key);
    t->recent_key = nullptr;
    t->recent = nullptr;
}

void set_recent(ArrayTable* t, ArrayNode* n, String* key) {
    if (t->recent_key != key) {
        retain_string(key);
        if (t->recent_key) release_string(t->recent_key);
        t->recent_key = key;
    }
    t->recent = n;
}

// ---- the index

uint32_t home_of_integer(int64_t v) {   // Fibonacci hashing spreads runs of whole numbers evenly
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 32);
}
uint32_t home_of(const ArrayNode* n) { return n->form == key_integer ? home_of_integer(n->key.integer) : n->hash; }

size_t index_units(uint32_t capacity) { return units_for_bytes(sizeof(NodeIndex) + capacity * sizeof(NodeId)); }

NodeIndex* new_node_index(uint32_t capacity) {
    auto* x = static_cast<NodeIndex*>(pool_alloc_zeroed(index_units(capacity)));
    x->capacity = capacity;
    x->count = 0;
    return x;
}

void free_node_index(NodeIndex* x) { pool_free(x, index_units(x->capacity)); }

inline void link_into(NodeIndex* x, NodeId id, ArrayNode* n, uint32_t home) {
    NodeId& head = x->heads[home & (x->capacity - 1)];
    n->link = head;
    head = id;
    ++x->count;
}

// Every live node onto the chains of an index of the given capacity.
void rebuild_index(ArrayTable* t, uint32_t capacity) {
    NodeIndex* grown = new_node_index(capacity);
    for_each_node(t, [grown](NodeId id, ArrayNode* n) {
        if (is_live(n)) link_into(grown, id, n, home_of(n));
    });
    free_node_index(t->index);
    t->index = grown;
}

// Makes room for `more` nodes beyond those the index holds.
constexpr uint32_t index_most_capacity = uint32_t{1} << 31;   // beyond it the chains lengthen

void reserve_index(ArrayTable* t, uint32_t more) {
    uint32_t capacity = t->index->capacity;
    while (uint64_t{t->index->count} + more > capacity && capacity < index_most_capacity) capacity *= 2;
    if (capacity != t->index->capacity) rebuild_index(t, capacity);
}

// A node that has just become live goes onto its chain; when the index must grow, the rebuilt
// index has every live node, this one included.
void index_node(ArrayTable* t, NodeId id, ArrayNode* n) {
    if (t->index->count < t->index->capacity || t->index->capacity == index_most_capacity) link_into(t->index, id, n, home_of(n));
    else rebuild_index(t, t->index->capacity * 2);
}

void unindex_node(ArrayTable* t, NodeId id, ArrayNode* n) {
    NodeIndex* x = t->index;
    NodeId* link = &x->heads[home_of(n) & (x->capacity - 1)];
    while (*link != id) link = &node_at(t, *link)->link;
    *link = n->link;
    --x->count;
}

// ---- holes of an indexed table

size_t heap_units(uint32_t capacity) { return units_for_bytes(sizeof(HoleHeap) + capacity * sizeof(Hole)); }
constexpr size_t heaps_units = units_for_bytes(array_buckets * sizeof(HoleHeap*));

void sift_down(HoleHeap* h, uint32_t i, Hole n) {
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= h->size) break;
        if (child + 1 < h->size && h->nodes[child + 1].serial > h->nodes[child].serial) ++child;
        if (h->nodes[child].serial <= n.serial) break;
        h->nodes[i] = h->nodes[child];
        i = child;
    }
    h->nodes[i] = n;
}

void compact_holes(HoleHeap* h) {
    if (!h->head) return;
    std::memmove(h->nodes, h->nodes + h->head, (h->size - h->head) * sizeof(Hole));
    h->size -= h->head;
    h->head = 0;
}

void reset_holes(HoleHeap* h) {
    h->size = h->head = 0;
    h->order = holes_rising;
}

[[gnu::noinline]] void heap_push_slow(ArrayTable* t, unsigned bucket, Hole n) {
    HoleHeap*& h = t->hole_heaps[bucket];
    if (h && h->size == h->capacity) compact_holes(h);
    if (!h || h->size == h->capacity) {
        uint32_t capacity = h ? h->capacity * 2 : 8;
        auto* grown = static_cast<HoleHeap*>(pool_alloc(heap_units(capacity)));
        reset_holes(grown);
        grown->capacity = capacity;
        if (h) {
            grown->size = h->size;
            grown->order = h->order;
            std::memcpy(grown->nodes, h->nodes, h->size * sizeof(Hole));
            pool_free(h, heap_units(h->capacity));
        }
        h = grown;
    }
    const uint32_t count = h->size - h->head;
    if (h->order != holes_heap) {
        const Hole* last = count ? &h->nodes[h->size - 1] : nullptr;
        bool rising = h->order == holes_rising;
        if (count == 1) rising = n.serial > last->serial;   // two holes are sorted either way
        if (!last || (rising ? n.serial > last->serial : n.serial < last->serial)) {
            h->order = rising ? holes_rising : holes_falling;
            h->nodes[h->size++] = n;
            return;
        }
        compact_holes(h);   // out of order: the run becomes a heap
        h->order = holes_heap;
        for (uint32_t i = h->size / 2; i-- > 0;) sift_down(h, i, h->nodes[i]);
    }
    uint32_t i = h->size++;
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (h->nodes[parent].serial >= n.serial) break;
        h->nodes[i] = h->nodes[parent];
        i = parent;
    }
    h->nodes[i] = n;
}

// Deletions in order of serial, either way, extend a sorted run: that case is done here.
inline void heap_push(ArrayTable* t, unsigned bucket, NodeId id, const ArrayNode* node) {
    const Hole n{node->serial, id};
    HoleHeap* h = t->hole_heaps[bucket];
    if (h && h->size < h->capacity && h->size - h->head >= 2) {
        const uint32_t last = h->nodes[h->size - 1].serial;
        if (h->order == holes_rising ? n.serial > last : h->order == holes_falling && n.serial < last) {
            h->nodes[h->size++] = n;
            return;
        }
    }
    heap_push_slow(t, bucket, n);
}

NodeId heap_pop(ArrayTable* t, unsigned bucket) {   // the bucket has a hole
    HoleHeap* h = t->hole_heaps[bucket];
    Hole top;
    switch (h->order) {
    case holes_rising:
        top = h->nodes[--h->size];
        break;
    case holes_falling:
        top = h->nodes[h->head++];
        break;
    default: {
        top = h->nodes[0];
        Hole last = h->nodes[--h->size];
        if (h->size) sift_down(h, 0, last);
        break;
    }
    }
    if (h->size == h->head) reset_holes(h);
    return top.id;
}

void free_hole_heaps(HoleHeap** heaps) {
    for (unsigned b = 0; b < array_buckets; ++b)
        if (heaps[b]) pool_free(heaps[b], heap_units(heaps[b]->capacity));
    pool_free(heaps, heaps_units);
}

// ---- nodes

// A whole-number key becomes its value: the index finds it by value from now on.
void hold_by_value(ArrayNode* n) {
    int64_t v;
    if (n->form == key_integer || !key_value(n, &v)) return;
    release_key(n);
    n->form = key_integer;
    n->key.integer = v;
}

// The integer chains are dropped: a node's integer chain is replaced by the index.
void build_index(ArrayTable* t) {
    uint32_t capacity = index_first_capacity;
    while (capacity < t->node_count) capacity *= 2;   // a few hundred nodes
    t->index = new_node_index(capacity);
    t->hole_heaps = static_cast<HoleHeap**>(pool_alloc_zeroed(heaps_units));
    for (unsigned bucket = 0; bucket < array_buckets; ++bucket) {
        t->buckets[bucket].integer_head = 0;
        for (NodeId id = t->buckets[bucket].text_head; id;) {
            ArrayNode* n = node_at(t, id);
            n->integer_key = -1;
            if (is_live(n)) {
                hold_by_value(n);
                link_into(t->index, id, n, home_of(n));
            } else {
                heap_push(t, bucket, id, n);
            }
            id = n->text_link;
        }
    }
}

// Takes a node off its integer chain, wherever it is on it (a small table's chains are short).
void unlink_integer(ArrayTable* t, NodeId id, ArrayNode* n) {
    NodeId* link = &t->buckets[n->integer_key % array_buckets].integer_head;
    while (*link && *link != id) link = &node_at(t, *link)->link;
    if (*link) *link = n->link;
    n->integer_key = -1;
}

// Gives a free node (the hole an insertion reuses, or a new one at the head of the chain) the key
// and an unset element.  Returns the node; *made is its id.
void close_dense_for(ArrayTable* t, const NewKey& key);

[[gnu::always_inline]] inline ArrayNode* add_node(ArrayTable* t, KeyHashes h, const NewKey& key, NodeId hole, NodeId* made) {
    t->in_place_split = 0;
    if (t->dense) close_dense_for(t, key);
    if (!hole && t->holes[h.bucket] && t->index) hole = heap_pop(t, h.bucket);
    ArrayNode* n;
    if (hole) {
        n = node_at(t, hole);
        --t->holes[h.bucket];
        if (n->integer_key >= 0) unlink_integer(t, hole, n);   // a cleared element of a small table
        release_value(&n->value);   // a stale address may have stored into it
    } else {
        ArrayBucket& b = t->buckets[h.bucket];
        const unsigned units = key_units_for(key);
        hole = take_node(t, units);
        n = node_at(t, hole);
        n->key_units = static_cast<uint8_t>(units);
        n->link = 0;
        n->serial = t->next_serial++;
        n->text_link = b.text_head;
        b.text_head = hole;
        ++t->node_count;
    }
    set_key(n, key);
    n->hash = h.hash;
    n->integer_key = -1;
    n->bucket = static_cast<uint8_t>(h.bucket);
    n->has_skip = false;
    n->value.type = CELL_UNSET;
    ++t->live[h.bucket];
    ++t->element_count;
    *made = hole;
    return n;
}

// A whole-number key of an indexed table.
ArrayNode* find_indexed_integer(ArrayTable* t, int64_t value, int mode, NodeId* found = nullptr) {
    NodeIndex* x = t->index;
    const uint32_t home = home_of_integer(value);
    for (NodeId id = x->heads[home & (x->capacity - 1)]; id;) {
        ArrayNode* n = node_at(t, id);
        if (n->form == key_integer && n->key.integer == value) {
            if (found) *found = id;
            return n;
        }
        id = n->link;
    }
    if (mode == lookup_find) return nullptr;
    // A node held by value needs only its bucket: its text hash is never compared.
    NodeId id;
    ArrayNode* n = add_node(t, KeyHashes{bucket_of_whole(value), 0}, integer_key_of(value), 0, &id);
    index_node(t, id, n);
    if (found) *found = id;
    return n;
}

// A new node for a text key, out of the way of the lookups that find one.
[[gnu::noinline]] ArrayNode* add_text_node(ArrayTable* t, KeyHashes h, const NewKey& key, NodeId hole, NodeId* found) {
    NodeId id;
    ArrayNode* n = add_node(t, h, key, hole, &id);
    if (t->index) index_node(t, id, n);
    else if (t->node_count > index_threshold) build_index(t);
    if (found) *found = id;
    return n;
}

// The node of a key given by its text; `key` is a String of that text when the caller has one
// (a long key's node then shares it), or null.
ArrayNode* find_text(ArrayTable* t, const char* text, size_t len, String* key, int mode, NodeId* found = nullptr) {
    if (t->index) {
        int64_t value;
        if (integer_of_text(text, len, &value)) return find_indexed_integer(t, value, mode, found);
        const uint32_t hash = index_hash_of(text, len);
        NodeIndex* x = t->index;
        for (NodeId id = x->heads[hash & (x->capacity - 1)]; id;) {
            ArrayNode* n = node_at(t, id);
            if (n->hash == hash && key_is_text(n, text, len)) {
                if (found) *found = id;
                return n;
            }
            id = n->link;
        }
        if (mode == lookup_find) return nullptr;
        return add_text_node(t, KeyHashes{hashes_of(text, len).bucket, hash}, text_key(text, len, key), 0, found);
    }
    const KeyHashes h = hashes_of(text, len);
    NodeId hole = 0;
    for (NodeId id = t->buckets[h.bucket].text_head; id;) {
        ArrayNode* n = node_at(t, id);
        if (!is_live(n)) {
            if (!hole) hole = id;
        } else if (n->hash == h.hash && key_is_text(n, text, len)) {
            if (found) *found = id;
            return n;
        }
        id = n->text_link;
    }
    if (mode == lookup_find) return nullptr;
    return add_text_node(t, h, text_key(text, len, key), hole, found);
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
    if (t->index) return find_indexed_integer(t, value, mode);
    if (value >= 0 && value <= 32767)
        return lookup_by_integer(t, static_cast<unsigned>(value) % array_buckets, static_cast<int>(value), mode);
    char text[integer_text_size];
    return find_text(t, text, integer_to_digits(value, text), nullptr, mode);
}

// Makes a live node a hole: the key is released, the element emptied; the node stays on its chain.
[[gnu::always_inline]] inline void empty_node(ArrayTable* t, ArrayNode* n) {
    t->in_place_split = 0;
    if (t->recent == n) t->recent = nullptr;   // its key String stays held until another replaces it
    ++t->holes[n->bucket];
    --t->live[n->bucket];
    --t->element_count;
    release_key(n);
    n->has_skip = false;
    release_value(&n->value);
    n->value.type = CELL_UNSET;
}

// ---- the dense part
//
// Whole-number keys from 0 or 1 up, added in ascending order to an array that had no node when
// the first came (a[i] = ... in a loop, a[NR] = $0, a[$1] over numbered lines), are Cells in
// blocks rather than nodes.  In the DOS dialect the for-in order stays what the nodes would have
// given: each element is the node it would have been, with the serial it was given when added
// (rising with the index) in the bucket of its text, and a scan merges the elements with each
// bucket's nodes by serial.  Whatever the nodes would have done differently (a deletion, whose
// hole a later key of the bucket takes; an element added to a bucket with holes, which would have
// taken one) first turns the dense part into those very nodes: it spills.  The modern profile
// walks the dense part in ascending order before the nodes, and deletes and adds its elements in
// place.

constexpr unsigned dense_block_bits = 12;
constexpr uint32_t dense_block_mask = (1u << dense_block_bits) - 1;
constexpr size_t dense_block_units = units_for_bytes((size_t{1} << dense_block_bits) * sizeof(Cell));

inline Cell* dense_cell(const DensePart* d, uint32_t i) { return &d->blocks[i >> dense_block_bits][i & dense_block_mask]; }
inline bool dense_absent(const DensePart* d, uint32_t i) {
    return d->absent && ((d->absent[i >> 6] >> (i & 63)) & 1);
}

uint32_t holes_in(const ArrayTable* t) {
    return t->node_count - (t->element_count - (t->dense ? t->dense->present : 0));
}

uint32_t dense_serial(const DensePart* d, uint32_t i) {
    if (d->run_count == 1) return d->runs[0].serial + i;
    uint32_t low = 0, high = d->run_count;   // the last run starting at or before i
    while (high - low > 1) {
        uint32_t mid = (low + high) / 2;
        (d->runs[mid].index <= i ? low : high) = mid;
    }
    return d->runs[low].serial + (i - d->runs[low].index);
}

void* grow_pool_block(void* block, size_t old_bytes, size_t new_bytes) {
    return block ? pool_resize(block, old_bytes, new_bytes) : pool_alloc(units_for_bytes(new_bytes));
}

template <class T> void grow_pool_array(T*& items, uint32_t& capacity, uint32_t needed) {
    if (needed <= capacity) return;
    uint32_t bigger = capacity ? capacity : 8;
    while (bigger < needed) bigger *= 2;
    items = static_cast<T*>(grow_pool_block(items, capacity * sizeof(T), bigger * sizeof(T)));
    capacity = bigger;
}

// The digits of the keys lo, lo + 1, ... (lo 0 or 1) counted up in place, with their bucket hash:
// the last digit weighs 1 in it, so a step without a carry adds 1.
struct DigitCounter {
    char digits[integer_text_size + 1];
    size_t len;
    uint16_t h;
    explicit DigitCounter(int64_t lo) : len(integer_to_digits(lo, digits)) { rehash(); }
    void rehash() {
        h = 0;
        for (size_t k = 0; k < len; ++k) h = static_cast<uint16_t>(2 * h + static_cast<unsigned char>(digits[k]));
    }
    unsigned bucket() const { return h % array_buckets; }
    void next() {
        size_t k = len;
        while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
        if (k == 0) {
            std::memmove(digits + 1, digits, len++);
            digits[0] = '1';
            rehash();
        } else {
            ++digits[k - 1];
            if (k == len) h = static_cast<uint16_t>(h + 1);
            else rehash();
        }
    }
};

// What differs by profile, chosen once at start-up.
struct DenseDialect {
    bool keeps_node_order;   // DOS: serials are kept and deletions spill
    int (*scan)(ArrayScan* scan);
};
int scan_nodes(ArrayScan* scan);
int scan_dense_first(ArrayScan* scan);
int scan_merged(ArrayScan* scan);
DenseDialect dense_dialect = {true, scan_merged};

Cell* dense_append(ArrayTable* t) {
    DensePart* d = t->dense;
    uint32_t i = d->length;
    if ((i >> dense_block_bits) == d->block_count) {
        if (d->block_count == d->block_capacity) {
            size_t bigger = d->block_capacity ? d->block_capacity * 2 : 4;
            d->blocks = static_cast<Cell**>(
                grow_pool_block(d->blocks, d->block_capacity * sizeof(Cell*), bigger * sizeof(Cell*)));
            d->block_capacity = bigger;
        }
        d->blocks[d->block_count++] = static_cast<Cell*>(pool_alloc(dense_block_units));
        if (d->absent) {   // the bits reach as far as the blocks
            size_t words = d->block_count << (dense_block_bits - 6);
            d->absent = static_cast<uint64_t*>(
                pool_resize(d->absent, d->absent_words * sizeof(uint64_t), words * sizeof(uint64_t)));
            std::memset(d->absent + d->absent_words, 0, (words - d->absent_words) * sizeof(uint64_t));
            d->absent_words = words;
        }
    }
    if (dense_dialect.keeps_node_order) {
        uint32_t serial = t->next_serial++;
        const SerialRun* last = d->run_count ? &d->runs[d->run_count - 1] : nullptr;
        if (!last || last->serial + (i - last->index) != serial) {
            grow_pool_array(d->runs, d->run_capacity, d->run_count + 1);
            d->runs[d->run_count++] = {i, serial};
        }
    }
    Cell* c = dense_cell(d, i);
    *c = Cell{};
    d->length = i + 1;
    ++d->present;
    ++t->element_count;
    t->in_place_split = 0;
    return c;
}

Cell* start_dense(ArrayTable* t, int64_t key) {
    t->dense = pool_new_zeroed<DensePart>();
    t->dense->lo = key;
    return dense_append(t);
}

// The DOS dialect adds to the dense part only where the node would have been new, not a hole.
bool may_append(const ArrayTable* t, int64_t key) {
    if (t->dense_closed) return false;
    return !dense_dialect.keeps_node_order || holes_in(t) == 0 || t->holes[bucket_of_whole(key)] == 0;
}

// The element of a whole-number key when the dense part holds it or takes it: *owned then says
// so (a key it holds may be absent, and in mode 0 stay so).
Cell* dense_find(ArrayTable* t, int64_t key, int mode, bool* owned) {
    DensePart* d = t->dense;
    if (!d) {
        if (mode == lookup_find || t->node_count || t->dense_closed || (key != 0 && key != 1)) return nullptr;
        *owned = true;
        return start_dense(t, key);
    }
    uint64_t i = static_cast<uint64_t>(key - d->lo);   // below lo wraps round, out of range
    if (i < d->length) {
        *owned = true;
        uint32_t at = static_cast<uint32_t>(i);
        if (dense_absent(d, at)) {
            if (mode == lookup_find) return nullptr;
            d->absent[at >> 6] &= ~(uint64_t{1} << (at & 63));
            ++d->present;
            ++t->element_count;
            t->in_place_split = 0;
        }
        return dense_cell(d, at);
    }
    if (i != d->length || mode == lookup_find || i == UINT32_MAX || !may_append(t, key)) return nullptr;
    *owned = true;
    return dense_append(t);
}

// A node is about to hold this key: a whole number at or above the dense part's first key ends
// its growth, since the part could otherwise come to hold the same key.
void close_dense_for(ArrayTable* t, const NewKey& key) {
    if (t->dense_closed) return;
    int64_t v = key.integer;
    if ((key.is_integer || integer_of_text(key.text, key.len, &v)) && v >= t->dense->lo) t->dense_closed = true;
}

// The dense part becomes the nodes it stands for, each in its bucket's chain where its serial
// puts it (the modern profile, which kept no serials, makes them the newest).
void spill(ArrayTable* t) {
    DensePart* d = t->dense;
    if (!d) return;
    t->dense = nullptr;
    t->dense_closed = true;
    t->in_place_split = 0;
    // A table that will be indexed is indexed first, its index made large enough at once, so
    // each new node goes straight onto its chain by the value it is known to have.
    if (!t->index && t->node_count + d->present > index_threshold) build_index(t);
    if (t->index) reserve_index(t, d->present);
    NodeId made[array_buckets] = {};   // per bucket, newest first
    const bool indexed = t->index;     // then the nodes need only their buckets
    DigitCounter keys(d->lo);
    for (uint32_t i = 0; i < d->length; ++i, keys.next()) {
        if (dense_absent(d, i)) continue;
        const NewKey key = indexed ? integer_key_of(d->lo + i) : text_key(keys.digits, keys.len, nullptr);
        KeyHashes h = indexed ? KeyHashes{keys.bucket(), 0} : hashes_of(keys.digits, keys.len);
        const unsigned units = key_units_for(key);
        NodeId id = take_node(t, units);
        ArrayNode* n = node_at(t, id);
        n->key_units = static_cast<uint8_t>(units);
        set_key(n, key);
        n->hash = h.hash;
        n->serial = dense_dialect.keeps_node_order ? dense_serial(d, i) : t->next_serial++;
        n->integer_key = -1;
        n->link = 0;
        n->bucket = static_cast<uint8_t>(h.bucket);
        n->has_skip = false;
        Cell* c = dense_cell(d, i);
        n->value = *c;   // the element moves; its old Cell stays, empty, for a stale address
        *c = Cell{};
        n->text_link = made[h.bucket];
        made[h.bucket] = id;
        ++t->live[h.bucket];
        ++t->node_count;
        if (indexed) link_into(t->index, id, n, home_of_integer(d->lo + i));
    }
    for (unsigned b = 0; b < array_buckets; ++b) {
        // Two chains, each newest first, merged by serial.
        NodeId old_chain = t->buckets[b].text_head;
        NodeId fresh = made[b];
        if (!old_chain) {   // the usual case: the new nodes are the chain, already in order
            t->buckets[b].text_head = fresh;
            continue;
        }
        NodeId* link = &t->buckets[b].text_head;
        while (old_chain || fresh) {
            NodeId& pick = !fresh || (old_chain && node_at(t, old_chain)->serial > node_at(t, fresh)->serial) ? old_chain : fresh;
            ArrayNode* n = node_at(t, pick);
            *link = pick;
            link = &n->text_link;
            pick = n->text_link;
        }
        *link = 0;
    }
    if (d->buckets) pool_free(d->buckets, units_for_bytes(d->bucket_capacity));
    d->buckets = nullptr;
    d->bucket_length = 0;
    d->bucket_capacity = 0;
    d->present = 0;   // its Cells hold nothing now
    if (t->spilled) {   // only one dense part ever spills: a spilled table closes
        report_internal_error("second dense part spilled");
    }
    t->spilled = d;
}

void free_dense(DensePart* d) {
    for (uint32_t i = 0; i < d->length; ++i) release_value(dense_cell(d, i));   // absent ones too
    for (size_t b = 0; b < d->block_count; ++b) pool_free(d->blocks[b], dense_block_units);
    if (d->blocks) pool_free(d->blocks, units_for_bytes(d->block_capacity * sizeof(Cell*)));
    if (d->absent) pool_free(d->absent, units_for_bytes(d->absent_words * sizeof(uint64_t)));
    if (d->runs) pool_free(d->runs, units_for_bytes(d->run_capacity * sizeof(SerialRun)));
    if (d->buckets) pool_free(d->buckets, units_for_bytes(d->bucket_capacity));
    pool_delete(d);
}

// Modern profile: an element of the dense part deleted in place.
void dense_remove(ArrayTable* t, uint32_t i) {
    DensePart* d = t->dense;
    if (!d->absent) {
        d->absent_words = d->block_count << (dense_block_bits - 6);
        d->absent = static_cast<uint64_t*>(pool_alloc_zeroed(units_for_bytes(d->absent_words * sizeof(uint64_t))));
    }
    d->absent[i >> 6] |= uint64_t{1} << (i & 63);
    Cell* c = dense_cell(d, i);
    release_value(c);
    *c = Cell{};
    --d->present;
    --t->element_count;
    t->in_place_split = 0;
}

// The index of a whole-number subscript in the dense part, if it has one there.
bool dense_index_of(const ArrayTable* t, Cell* subscript, uint32_t* index) {
    const DensePart* d = t->dense;
    int64_t v;
    switch (subscript->type) {
    case CELL_NUMBER:
        if (!whole_number(subscript->num, &v)) return false;
        break;
    case CELL_STRING:
    case CELL_NUMSTR:
    case CELL_MAYBENUM:
        if (!integer_of_text(string_of(subscript)->text, string_of(subscript)->len, &v)) return false;
        break;
    default:
        return false;
    }
    uint64_t i = static_cast<uint64_t>(v - d->lo);
    if (i >= d->length || dense_absent(d, static_cast<uint32_t>(i))) return false;
    *index = static_cast<uint32_t>(i);
    return true;
}

// ---- for-in over the dense part

void set_scan_key(ArrayScan* scan, int64_t key) {
    char text[integer_text_size];
    release_value(scan->variable);
    set_string(scan->variable, make_string_n(text, integer_to_digits(key, text)));
}

// Modern profile: the dense part in ascending order, then the nodes.
int scan_dense_first(ArrayScan* scan) {
    ArrayTable* t = scan->table;
    if (scan->bucket == -1) {
        scan->dense_last = -1;
        scan->bucket = -2;
    }
    if (scan->bucket == -2) {
        if (const DensePart* d = t->dense) {
            for (int64_t i = scan->dense_last + 1; i < d->length; ++i) {
                if (dense_absent(d, static_cast<uint32_t>(i))) continue;
                scan->dense_last = i;
                set_scan_key(scan, d->lo + i);
                return 1;
            }
        }
        scan->bucket = -1;
    }
    return scan_nodes(scan);
}

// The buckets of the dense part's indexes, made up to its length.
void extend_buckets(DensePart* d) {
    if (d->bucket_length == d->length) return;
    grow_pool_array(d->buckets, d->bucket_capacity, d->length);
    DigitCounter keys(d->lo + d->bucket_length);
    for (uint32_t i = d->bucket_length; i < d->length; ++i, keys.next()) d->buckets[i] = static_cast<uint8_t>(keys.bucket());
    d->bucket_length = d->length;
}

// The first index whose element is newer than the serial (serials rise with the index).
uint32_t first_newer(const DensePart* d, uint32_t serial) {
    uint32_t low = 0, high = d->length;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        (dense_serial(d, mid) > serial ? high = mid : low = mid + 1);
    }
    return low;
}

constexpr int64_t none_yet = -1;

// The next index of the dense part in the scan's bucket, newest first, after the one visited
// last, or -1.  Within a bucket the indexes fall as their serials do.
int64_t next_dense(const ArrayScan* scan, DensePart* d) {
    uint32_t below;
    if (scan->dense_last != none_yet) {
        below = static_cast<uint32_t>(scan->dense_last);
    } else {
        below = d->length;
        // The scan has visited a node of this bucket: elements added since went to the bucket's
        // head, behind the scan.
        if (scan->bucket_begun) below = first_newer(d, scan->last_serial);
    }
    extend_buckets(d);
    const void* at = below ? memrchr(d->buckets, scan->bucket, below) : nullptr;
    return at ? static_cast<const uint8_t*>(at) - d->buckets : int64_t{-1};
}

// The next live node of the scan's bucket after the one visited last.
// Nodes added after the element visited last went to the head of the chain, behind the scan.
ArrayNode* next_node(const ArrayScan* scan, const ArrayTable* t) {
    for (NodeId id = scan->node ? scan->node->text_link : t->buckets[scan->bucket].text_head; id;) {
        ArrayNode* n = node_at(t, id);
        if (is_live(n) && !(scan->bucket_begun && n->serial > scan->last_serial)) return n;
        id = n->text_link;
    }
    return nullptr;
}

// The scan's variable becomes the node's key, which is also what the table finds at once.
void set_scan_node_key(ArrayScan* scan, ArrayNode* n) {
    String* key = key_as_string(n);
    release_value(scan->variable);
    set_string(scan->variable, key);
    set_recent(scan->table, n, key);
}

// DOS dialect: bucket by bucket, the dense part's elements and the nodes, newest first.
int scan_merged(ArrayScan* scan) {
    ArrayTable* t = scan->table;
    DensePart* d = t->dense;
    if (scan->bucket == -1) scan->last_was_dense = false;   // the interpreter sets only the start
    if (!d) {
        if (scan->last_was_dense) {
            // The dense part spilled since the last step: go on from the node it became.
            scan->last_was_dense = false;
            ArrayNode* n = nullptr;
            for (NodeId id = t->buckets[scan->bucket].text_head; id;) {
                ArrayNode* m = node_at(t, id);
                if (m->serial == scan->last_serial) {
                    n = m;
                    break;
                }
                id = m->text_link;
            }
            scan->node = n;
        }
        return scan_nodes(scan);
    }
    if (scan->bucket < 0) {
        scan->bucket = 0;
        scan->node = nullptr;
        scan->dense_last = none_yet;
        scan->bucket_begun = false;
    }
    for (;;) {
        int64_t i = next_dense(scan, d);
        ArrayNode* n = next_node(scan, t);
        const uint32_t serial = i >= 0 ? dense_serial(d, static_cast<uint32_t>(i)) : 0;
        if (i >= 0 && (!n || serial > n->serial)) {
            scan->dense_last = i;
            scan->last_serial = serial;
            scan->last_was_dense = true;
            scan->bucket_begun = true;
            set_scan_key(scan, d->lo + i);
            return 1;
        }
        if (n) {
            scan->node = n;
            scan->last_serial = n->serial;
            scan->last_was_dense = false;
            scan->bucket_begun = true;
            set_scan_node_key(scan, n);
            return 1;
        }
        if (++scan->bucket >= static_cast<int>(array_buckets)) return 0;
        scan->node = nullptr;
        scan->dense_last = none_yet;
        scan->bucket_begun = false;
    }
}

}  // namespace

ArrayTable* new_array() { return static_cast<ArrayTable*>(pool_alloc_zeroed(table_units)); }

ArrayNode* lookup_by_text(ArrayTable* t, String* key, int mode) {
    if (t->recent_key == key && t->recent) return t->recent;
    return find_text(t, key->text, key->len, key, mode);
}

ArrayNode* lookup_by_integer(ArrayTable* t, unsigned bucket, int key, int mode) {
    if (t->index) return find_indexed_integer(t, key, mode);
    ArrayBucket& b = t->buckets[bucket];
    ArrayNode* previous = nullptr;
    ArrayNode* cleared = nullptr;
    for (NodeId id = b.integer_head; id;) {
        ArrayNode* n = node_at(t, id);
        if (n->integer_key == key) {
            if (!is_live(n)) {
                cleared = n;
            } else {
                if (previous && mode != lookup_create_no_move) {
                    previous->link = n->link;
                    n->link = b.integer_head;
                    b.integer_head = id;
                }
                return n;
            }
        }
        previous = n;
        id = n->link;
    }
    char text[integer_text_size];
    const size_t len = integer_to_digits(key, text);
    ArrayNode* n;
    NodeId id = 0;
    if (cleared && !t->live[cleared->bucket]) {
        // The key's bucket holds holes alone: the key is absent, and the hole it takes is the head.
        if (mode == lookup_find) return nullptr;
        n = add_node(t, KeyHashes{cleared->bucket, cleared->hash}, text_key(text, len, nullptr),
                     t->buckets[cleared->bucket].text_head, &id);
    } else {
        n = find_text(t, text, len, nullptr, mode, &id);
    }
    // The text lookup may have just indexed the table, which has no integer chains.
    if (n && !t->index && n->integer_key != key) {
        n->integer_key = static_cast<int16_t>(key);
        n->link = b.integer_head;
        b.integer_head = id;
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


Cell* lookup_number_element(ArrayTable* t, double key, int mode) {
    int64_t whole;
    if (whole_number(key, &whole)) {
        if (t->dense || !t->dense_closed) {
            bool owned = false;
            Cell* c = dense_find(t, whole, mode, &owned);
            if (owned) return c;
        }
        ArrayNode* n = lookup_by_whole(t, whole, mode);
        return n ? &n->value : nullptr;
    }
    char text[scratch_size];
    size_t len = convfmt_text(key, text);
    ArrayNode* n = find_text(t, text, len, nullptr, mode);
    return n ? &n->value : nullptr;
}

namespace {
// The text keys of an array with nodes and no dense part, the common case, go straight to them.
inline Cell* lookup_node_text(ArrayTable* t, String* key, int mode) {
    ArrayNode* n = lookup_by_text(t, key, mode);
    return n ? &n->value : nullptr;
}
}  // namespace

Cell* lookup_text_element(ArrayTable* t, String* key, int mode) {
    if (!t->dense && t->node_count) return lookup_node_text(t, key, mode);
    int64_t whole;
    if (integer_of_text(key->text, key->len, &whole)) {
        bool owned = false;
        Cell* c = dense_find(t, whole, mode, &owned);
        if (owned) return c;
    }
    ArrayNode* n = lookup_by_text(t, key, mode);
    return n ? &n->value : nullptr;
}

Cell* lookup_element(ArrayTable* t, Cell* subscript, int mode) {
    switch (subscript->type) {
    case CELL_UNSET:
        return lookup_text_element(t, empty_string, mode);
    case CELL_NUMBER:
        return lookup_number_element(t, subscript->num, mode);
    case CELL_STRING:
    case CELL_NUMSTR:
    case CELL_MAYBENUM:
        if (!t->dense && t->node_count) return lookup_node_text(t, string_of(subscript), mode);
        return lookup_text_element(t, string_of(subscript), mode);
    default:
        report_internal_error("bad subscript type in array lookup");
    }
}

namespace {
// The node of a subscript, found for deleting it, and its id.
ArrayNode* find_node(ArrayTable* t, Cell* subscript, NodeId* id) {
    switch (subscript->type) {
    case CELL_UNSET:
        return find_text(t, "", 0, nullptr, lookup_find, id);
    case CELL_NUMBER: {
        int64_t whole;
        char text[scratch_size];
        if (!whole_number(subscript->num, &whole)) return find_text(t, text, convfmt_text(subscript->num, text), nullptr, lookup_find, id);
        if (t->index) return find_indexed_integer(t, whole, lookup_find, id);
        return find_text(t, text, integer_to_digits(whole, text), nullptr, lookup_find, id);
    }
    case CELL_STRING:
    case CELL_NUMSTR:
    case CELL_MAYBENUM:
        return find_text(t, string_of(subscript)->text, string_of(subscript)->len, nullptr, lookup_find, id);
    default:
        report_internal_error("bad subscript type in array lookup");
    }
}
}  // namespace

void delete_element(ArrayTable* t, Cell* subscript) {
    uint32_t i;
    if (t->dense && dense_index_of(t, subscript, &i)) {
        if (!dense_dialect.keeps_node_order) {
            dense_remove(t, i);
            return;
        }
        spill(t);   // its hole is a node's, which a later key of its bucket may take
    }
    NodeId id = 0;
    int64_t v;
    if (t->index && (subscript->type == CELL_NUMBER ? whole_number(subscript->num, &v)
                     : holds_string(subscript) && integer_of_text(string_of(subscript)->text, string_of(subscript)->len, &v))) {
        // A whole number in an indexed table: found and taken off its chain in one walk.
        NodeId* link = &t->index->heads[home_of_integer(v) & (t->index->capacity - 1)];
        ArrayNode* n;
        for (;; link = &n->link) {
            if (!(id = *link)) return;
            n = node_at(t, id);
            if (n->form == key_integer && n->key.integer == v) break;
        }
        *link = n->link;
        --t->index->count;
        heap_push(t, n->bucket, id, n);
        empty_node(t, n);
        return;
    }
    ArrayNode* n = find_node(t, subscript, &id);
    if (!n) return;
    if (t->index) {
        unindex_node(t, id, n);
        heap_push(t, n->bucket, id, n);
    } else if (n->integer_key >= 0) {
        unlink_integer(t, id, n);
    }
    empty_node(t, n);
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
    NodeId id = t->buckets[bucket].text_head;
    for (uint32_t left = expected; left; --left) {
        ArrayNode* n = node_at(t, id);
        int64_t k = n->integer_key;
        if (!is_live(n) || (k < 0 && !key_value(n, &k)) || k < 1 || k > count || (previous && !loads_before(previous, k)))
            return false;
        previous = k;
        id = n->text_link;
    }
    return true;
}

// Every element of the bucket deleted, as clear_array deletes them.
void empty_bucket(ArrayTable* t, unsigned bucket) {
    for (NodeId id = t->buckets[bucket].text_head; id && t->live[bucket];) {
        ArrayNode* n = node_at(t, id);
        if (is_live(n)) {
            if (t->index) {
                unindex_node(t, id, n);
                heap_push(t, bucket, id, n);
            }
            empty_node(t, n);   // in a small table an integer-keyed hole stays on its integer chain
        }
        id = n->text_link;
    }
}
}  // namespace

// Emptying then loading gives each key the first hole of its bucket, bucket by bucket, so a
// bucket whose elements the reload would put back on their own nodes is left as it is and only
// the others are emptied; the store then overwrites values where they are or fills first holes,
// as after emptying.
bool prepare_split_load(ArrayTable* t, int count) {
    if (t->in_place_split == static_cast<uint32_t>(count) + 1) return true;
    spill(t);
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
    if (DensePart* d = t->dense) {
        if (dense_dialect.keeps_node_order) {
            spill(t);
        } else {
            for (uint32_t i = 0; i < d->length; ++i)
                if (!dense_absent(d, i)) dense_remove(t, i);
        }
    }
    const bool indexed = t->index;
    if (indexed) {   // every node is about to be a hole: the index starts over, small
        free_node_index(t->index);
        t->index = new_node_index(index_first_capacity);
    }
    for (unsigned bucket = 0; bucket < array_buckets; ++bucket) {
        if (!t->live[bucket]) continue;
        if (indexed && t->hole_heaps[bucket]) reset_holes(t->hole_heaps[bucket]);
        // Newest first, so the holes are one falling run.
        for (NodeId id = t->buckets[bucket].text_head; id;) {
            ArrayNode* n = node_at(t, id);
            if (is_live(n)) empty_node(t, n);
            if (indexed) heap_push(t, bucket, id, n);
            id = n->text_link;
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
    return dense_dialect.scan(scan);
}

namespace {
int scan_nodes(ArrayScan* scan) {
    ArrayTable* t = scan->table;
    int bucket = scan->bucket;
    NodeId id;
    if (bucket < 0) {
        bucket = 0;
        id = t->live[0] ? t->buckets[0].text_head : 0;
    } else {
        id = scan->node->text_link;
    }
    ArrayNode* n;
    for (;;) {
        while (!id) {
            if (++bucket >= static_cast<int>(array_buckets)) {
                scan->bucket = static_cast<int16_t>(array_buckets);
                return 0;
            }
            if (t->live[bucket]) id = t->buckets[bucket].text_head;
        }
        n = node_at(t, id);
        if (is_live(n)) break;
        if (!t->live[bucket]) {   // the rest of a bucket whose elements are all deleted is holes alone
            id = 0;
        } else if (n->has_skip) {
            id = n->link;
        } else if (n->integer_key >= 0) {   // its link is its integer chain's
            id = n->text_link;
        } else {
            ArrayNode* run = n;
            for (id = n->text_link; id && !is_live(node_at(t, id));) id = node_at(t, id)->text_link;
            run->link = id;
            run->has_skip = true;
        }
    }
    scan->bucket = static_cast<int16_t>(bucket);
    scan->node = n;
    set_scan_node_key(scan, n);
    return 1;
}
}  // namespace

void choose_array_profile() {
    dense_dialect = profile == Profile::modern ? DenseDialect{false, scan_dense_first} : DenseDialect{true, scan_merged};
}

void store_split_piece(ArrayTable* t, int k, String* piece) {
    bool owned = false;
    Cell* c = dense_find(t, k, lookup_create, &owned);
    if (!owned) c = &lookup_by_whole(t, k, lookup_create_no_move)->value;
    release_value(c);
    c->type = CELL_MAYBENUM;
    c->ref = piece;
}

void free_array(ArrayTable* t) {
    for_each_node(t, [](NodeId, ArrayNode* n) {
        release_key(n);
        release_value(&n->value);   // a hole's too: a stale address may have stored into it
    });
    forget_recent(t);
    free_arena(t->arena);
    if (t->index) {
        free_node_index(t->index);
        free_hole_heaps(t->hole_heaps);
    }
    if (t->dense) free_dense(t->dense);
    if (t->spilled) free_dense(t->spilled);
    pool_free(t, table_units);
}
