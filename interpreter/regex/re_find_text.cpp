// The fixed-text search the matchers and the automaton share.
#include "regex/re_find_text.h"

#include <cstring>

const char* find_text(const char* position, const char* end, const char* key, size_t key_length) {
    if (key_length == 0 || static_cast<size_t>(end - position) < key_length) return nullptr;
    if (key_length == 1) return static_cast<const char*>(std::memchr(position, key[0], static_cast<size_t>(end - position)));
    const char* last = end - key_length;   // the last place the key can begin
    int misses = 0;
    for (const char* p = position; p <= last; ++p) {
        p = static_cast<const char*>(std::memchr(p, key[0], static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (key_length == 2 ? p[1] == key[1] : std::memcmp(p + 1, key + 1, key_length - 1) == 0) return p;
        // Many false starts: let the linear-time library search take the rest.
        if (++misses == 16) {
            const char* rest = p + 1;
            return static_cast<const char*>(memmem(rest, static_cast<size_t>(end - rest), key, key_length));
        }
    }
    return nullptr;
}
