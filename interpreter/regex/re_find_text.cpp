// The fixed-text search the matchers and the automaton share.
#include "regex/re_find_text.h"

#include <cstring>

const char* find_text(const char* position, const char* key, size_t key_length) {
    if (key_length == 0 || key[0] == '\0') return nullptr;
    if (key_length == 1) return std::strchr(position, key[0]);
    // A NUL in the key can never be found in a NUL-terminated subject.
    if (std::memchr(key + 1, 0, key_length - 1)) return nullptr;
    int misses = 0;
    for (const char* p = position; (p = std::strchr(p, key[0])) != nullptr; ++p) {
        // p[0] is not the end, so p[1] is inside the subject or its NUL.
        if (key_length == 2 ? p[1] == key[1] : std::strncmp(p + 1, key + 1, key_length - 1) == 0)
            return p;
        // Many false starts: let the linear-time library search take the rest.
        if (++misses == 16) {
            const char* rest = p + 1;
            return static_cast<const char*>(memmem(rest, std::strlen(rest), key, key_length));
        }
    }
    return nullptr;
}
