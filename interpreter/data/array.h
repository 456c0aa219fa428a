// Associative arrays: a table of 37 buckets, each with a text chain and an integer chain.
// The interface is deliberately narrow: these entry points are all that other modules use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "values/cell.h"

struct ArrayTable;
struct ArrayNode;

// State of one for (k in A) scan.
struct ArrayScan {
    Cell* variable;
    ArrayTable* table;
    int16_t bucket;   // -1 before the first step
    ArrayNode* node;
    // A scan in an order (PROCINFO["sorted_in"]): the keys, one reference each, and the next.
    String** sorted;
    uint32_t sorted_count;
    uint32_t sorted_next;
};

enum LookupMode { lookup_find = 0, lookup_create = 1, lookup_create_no_move = 2 };

constexpr unsigned array_buckets = 37;

ArrayTable* new_array();                       // empty, zeroed
Cell* lookup_element(ArrayTable* t, Cell* subscript, int mode);  // null when absent in mode 0
Cell* lookup_number_element(ArrayTable* t, double key, int mode);
Cell* lookup_text_element(ArrayTable* t, String* key, int mode);
void delete_element(ArrayTable* t, Cell* subscript);
// `delete A`: every element deleted, as by delete_element, so a running scan and an element
// address still on the evaluation stack stay safe.
void clear_array(ArrayTable* t);
// Before split() loads count pieces (elements above 255 first, in order, then 255 down to 1):
// leaves the array as clear_array would for that load, deleting elements only where the reload
// would not put them back on their own nodes.  Returns whether every element was kept in place.
bool prepare_split_load(ArrayTable* t, int count);
// The count values on top of the stack (sp the last) become one subscript, joined by the text of
// subsep (the program's SUBSEP), in the first of their slots, which is returned.
Cell* join_subscripts(Cell* sp, int count, const Cell* subsep);
int scan_next(ArrayScan* scan);
// Lets go of a scan's keys in order, if it has them (a loop left or entered again).
void end_scan(ArrayScan* scan);
// Element k of a split() becomes the piece (its reference passes to the element), created
// without reordering chains.
void store_split_piece(ArrayTable* t, int k, String* piece);
void free_array(ArrayTable* t);
size_t array_length(const ArrayTable* t);    // elements, holes not counted
