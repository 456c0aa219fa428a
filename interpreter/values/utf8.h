// Characters of text.  Strings are bytes; in the character mode (the modern profile under a UTF-8
// locale) what counts or cuts text counts UTF-8 characters instead, each byte that is not part of
// a valid sequence being one character of its own.  The mode is chosen once at start-up; ASCII
// text, the common case, takes the byte paths in either mode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

extern bool char_mode;

// On in the modern profile when LC_ALL, else LC_CTYPE, else LANG names a UTF-8 codeset; the C
// library's character classes and case mapping then follow that locale (LC_NUMERIC stays "C").
void choose_char_mode();
// The codeset test alone, for a locale name such as "de_DE.UTF-8" or "C.utf8".
bool names_utf8_codeset(const char* locale);

// Whether the bytes are all below 0x80.
inline bool is_ascii_text(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080u) return false;
    }
    for (; i < length; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

// The one warning of a run about bytes that are not UTF-8.
void note_invalid_utf8();

// The length of the valid UTF-8 sequence that starts at p (at most `available` bytes), or 0 when
// the byte at p starts none: that byte is then a character of its own.
size_t utf8_sequence_length(const unsigned char* p, size_t available);
// Bytes of the character at p: a valid sequence, else one byte.  Notes invalid text once.
inline size_t char_length_at(const char* p, size_t available) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return 1;
    size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p), available);
    if (n) return n;
    note_invalid_utf8();
    return 1;
}

// What counts or cuts text, set once by choose_char_mode: bytes, or UTF-8 characters.
// char_count: the characters in the text.  char_offset: the byte offset of the character with
// 0-based index k, or length when the text has fewer.
extern size_t (*char_count)(const char* text, size_t length);
// Bytes of the character at p, with `available` bytes from p on (at least 1).
extern size_t (*char_bytes_at)(const char* p, size_t available);
extern size_t (*char_offset)(const char* text, size_t length, size_t k);
size_t utf8_char_count(const char* text, size_t length);
size_t utf8_char_offset(const char* text, size_t length, size_t k);

// The code point of the character at p (a valid sequence), or -1 for a byte of its own.
int32_t decode_char(const char* p, size_t available, size_t* bytes);
// The UTF-8 bytes of a code point (at most 4) into out; its length.  A value that is no code
// point (a surrogate, beyond 0x10FFFF) is written as U+FFFD.
size_t encode_char(uint32_t code_point, char* out);
