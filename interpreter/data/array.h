// Associative arrays: a table of 37 buckets, each with a text chain and an integer chain, and a
// dense part for the whole-number keys of a run from 0 or 1 (a vector of Cells).
// The interface is deliberately narrow: these entry points are all that other modules use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "values/cell.h"

struct ArrayTable;
struct ArrayNode;

// State of one for (k in A) scan.  The interpreter sets the first four; the rest is the scan's own.
struct ArrayScan {
    Cell* variable;
    ArrayTable* table;
    int16_t bucket;   // -1 before the first step
    ArrayNode* node;
    // A scan in an order (PROCINFO["sorted_in"]): the keys, one reference each, and the next.
    String** sorted = nullptr;
    uint32_t sorted_count = 0;
    uint32_t sorted_next = 0;
    // Over the dense part: the index visited last (-1: none yet in this bucket, or in the modern
    // walk none yet at all), and the serial of the element visited last, which finds the scan's
    // place again should the dense part become nodes.
    int64_t dense_last = -1;
    uint32_t last_serial = 0;
    bool last_was_dense = false;
    bool bucket_begun = false;   // something of the current bucket has been visited
};

enum LookupMode { lookup_find = 0, lookup_create = 1, lookup_create_no_move = 2 };

constexpr unsigned array_buckets = 37;

// The for-in order of the dense part, chosen once at start-up from the profile: the DOS dialect
// keeps the order its nodes would have had; the modern profile walks it in ascending order first.
void choose_array_profile();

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
