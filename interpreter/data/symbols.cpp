// The symbol table: 53 buckets with move-to-front, and the hiding of globals by parameters.
#include "data/symbols.h"

#include <cstring>

#include "values/pool.h"

namespace {

SymbolNode* buckets[symbol_buckets];
// Set by each delete_symbol call, even when nothing is found, so save_symbol and restore_symbols
// can push into the same bucket without hashing again.
unsigned last_bucket = 0;
SymbolNode* saved_symbols = nullptr;   // linked through next, most recently saved first

unsigned bucket_of(const char* text) { return string_hash(text) % symbol_buckets; }

SymbolNode* new_node(const char* name, SymbolKind kind) {
    SymbolNode* n = pool_new<SymbolNode>();
    n->next = nullptr;
    // Only the pointer is kept, so the text must outlive the node.
    n->symbol.name = name;
    n->symbol.kind = kind;
    n->symbol.local_index = 0;
    n->symbol.payload.pointer = nullptr;
    return n;
}

void push_front(unsigned b, SymbolNode* n) {
    n->next = buckets[b];
    buckets[b] = n;
}

}  // namespace

uint16_t string_hash(const char* text) {
    uint16_t h = 0;
    // Wraps modulo 65536. "ab" gives 2 * 97 + 98 = 292, hence bucket 292 % 53 = 27.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        h = static_cast<uint16_t>(2 * h + *p);
    return h;
}

// With no search, a second insert of a name hides the older entry, as lookups stop at the first
// match.
Symbol* insert_symbol(const char* text) {
    SymbolNode* n = new_node(text, kind_none);
    push_front(bucket_of(text), n);
    return &n->symbol;
}

Symbol* find_symbol(const char* text) {
    unsigned b = bucket_of(text);
    SymbolNode* prev = nullptr;
    SymbolNode* n = buckets[b];
    while (n && std::strcmp(n->symbol.name, text) != 0) {
        prev = n;
        n = n->next;
    }
    if (n) {
        if (!prev) return &n->symbol;
        prev->next = n->next;
    } else {
        // The new node gets its own copy of the name, terminator included, so the caller may reuse
        // its buffer.
        size_t length = std::strlen(text);
        char* name = static_cast<char*>(pool_alloc(units_for_bytes(length + 1)));
        std::memcpy(name, text, length + 1);
        n = new_node(name, kind_none);
    }
    push_front(b, n);
    return &n->symbol;
}

SymbolNode* delete_symbol(const char* text) {
    last_bucket = bucket_of(text);
    // Walking the links rather than the nodes lets the head be unlinked like any other node.
    SymbolNode** link = &buckets[last_bucket];
    while (*link && std::strcmp((*link)->symbol.name, text) != 0) link = &(*link)->next;
    SymbolNode* n = *link;
    if (n) *link = n->next;
    return n;
}

Symbol* save_symbol(const char* text) {
    SymbolNode* old = delete_symbol(text);
    // The scanner has always just looked the name up; should it be missing, the parameter
    // simply has no global to hide.
    const char* name = old ? old->symbol.name : find_symbol(text)->name;
    if (!old) old = delete_symbol(text);
    // The local shares the hidden node's name pointer, so freeing the local must leave the name
    // alone.
    SymbolNode* local = new_node(name, kind_local_unknown);
    push_front(last_bucket, local);
    old->next = saved_symbols;
    saved_symbols = old;
    return &local->symbol;
}

// Newest first matters when a name was saved twice: the first local comes back, then is itself
// deleted and freed as the global returns.
void restore_symbols() {
    SymbolNode* n = saved_symbols;
    saved_symbols = nullptr;
    while (n) {
        // Read now, because push_front overwrites n->next.
        SymbolNode* next = n->next;
        if (SymbolNode* local = delete_symbol(n->symbol.name)) pool_delete(local);
        push_front(last_bucket, n);
        n = next;
    }
}

const char* reverse_lookup(SymbolKind kind, const void* pointer) {
    if (kind != kind_variable && kind != kind_array && kind != kind_field) return "unknown";
    // The kind is compared before the payload, since the union's pointer has meaning only for a
    // matching kind.
    for (SymbolNode* head : buckets)
        for (SymbolNode* n = head; n; n = n->next)
            if (n->symbol.kind == kind && n->symbol.payload.pointer == pointer) return n->symbol.name;
    return "unknown";
}

// For the unit tests alone (declared in tests/unit/test_hooks.h).
const Symbol* symbol_bucket_head(unsigned bucket) {
    return bucket < symbol_buckets && buckets[bucket] ? &buckets[bucket]->symbol : nullptr;
}
