// The symbol table: every name the interpreter knows, with function parameters hiding globals.
#pragma once
#include <cstdint>

struct Cell;
struct ArrayTable;
struct BuiltinRow;
struct FunctionBlock;

enum SymbolKind : uint8_t {
    kind_none = 0,
    kind_variable = 1,
    kind_keyword = 2,
    kind_builtin = 3,
    kind_array = 4,
    kind_field = 5,
    kind_function = 6,
    kind_record_counter = 7,
    kind_environ = 8,
    kind_local_unknown = 9,
    kind_local_variable = 10,
    kind_local_array = 11,
};

union SymbolPayload {
    void* pointer;
    Cell* cell;                 // kind_variable, kind_field, kind_record_counter
    ArrayTable* array;          // kind_array
    const BuiltinRow* builtin;  // kind_builtin
    FunctionBlock* function;    // kind_function
    int token;                  // kind_keyword
};

struct Symbol {
    const char* name;
    SymbolKind kind;
    uint8_t local_index;
    SymbolPayload payload;
};

// A node of a bucket list; routines hand out the Symbol inside it.
struct SymbolNode {
    SymbolNode* next;
    Symbol symbol;
};

constexpr unsigned symbol_buckets = 53;

uint16_t string_hash(const char* text);
Symbol* insert_symbol(const char* text);  // no copy of the text, no search
Symbol* find_symbol(const char* text);    // creates a kind_none entry when absent
SymbolNode* delete_symbol(const char* text);  // unlinked, not freed; null when absent
Symbol* save_symbol(const char* text);
void restore_symbols();
const char* reverse_lookup(SymbolKind kind, const void* pointer);
