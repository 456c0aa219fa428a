// Truth and three-way comparison of value Cells.
#pragma once
#include "startup/cell.h"

constexpr int type_bit(int t) { return 1 << t; }
inline int pair_code(const Cell* a, const Cell* b) { return type_bit(a->type) + type_bit(b->type) - 2; }

int test(Cell* c);
int compare(Cell* left);   // left, then left + 1
