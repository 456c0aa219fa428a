// Arrays in order: the orders of PROCINFO["sorted_in"] for for-in loops, and asort / asorti.
#pragma once
#include <cstddef>
#include <vector>

#include "values/cell.h"

struct ArrayTable;

enum class SortOrder : unsigned char {
    ind_str_asc, ind_str_desc, ind_num_asc, ind_num_desc,
    val_str_asc, val_str_desc, val_num_asc, val_num_desc,
    val_type_asc,   // asort's own: numbers first, by value, then strings, by text
};

// The order a name such as "@ind_str_asc" stands for; false for any other text.
bool sort_order_named(const String* name, SortOrder* order);

// The keys of t in the order, each with one reference held for the caller (release them).
std::vector<String*> sorted_keys(ArrayTable* t, SortOrder order);

// asort and asorti: the values (asort) or the indices (asorti) of src in the order become the
// elements 1 .. n of dest, which is emptied first (dest may be src); returns n.
size_t sort_into(ArrayTable* src, ArrayTable* dest, SortOrder order, bool indices);

// The modern profile's PROCINFO, made at start-up; null in the dialect, where the name is the
// program's.
extern ArrayTable* procinfo_array;
void init_procinfo();
// The order PROCINFO["sorted_in"] asks of a for-in loop: false for the table's own order (no
// PROCINFO, no such element, or an empty one); a text that names no order is a run-time error.
bool for_in_order(SortOrder* order);
// Makes a scan that is about to start go through the array's keys in the order.
struct ArrayScan;
void start_scan_in_order(ArrayScan* scan, SortOrder order);
