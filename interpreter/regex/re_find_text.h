// The fixed-text search the matchers and the automaton share.  NUL bytes are data.
#pragma once
#include <cstddef>

// First occurrence of key (length > 0) at or after position and before end, or null.
const char* find_text(const char* position, const char* end, const char* key, size_t key_length);
