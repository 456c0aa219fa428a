// The fixed-text search the matchers and the automaton share.  A subject ends at its first NUL.
#pragma once
#include <cstddef>

// First occurrence of key (length > 0) at or after position, or null.
const char* find_text(const char* position, const char* key, size_t key_length);
