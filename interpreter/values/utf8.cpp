/*
 * Measures, decodes and encodes text by character. Counting and cutting go through three function
 * pointers that start on byte versions; choose_char_mode moves them to the UTF-8 versions together
 * with char_mode, so it has to run after profile is set. The UTF-8 side rests on
 * utf8_sequence_length as its validity test, and a byte that test rejects still advances by one,
 * so the loops over text keep moving.
 */
#include "values/utf8.h"

#include <bit>
#include <clocale>
#include <cstdlib>
#include <initializer_list>
#include <strings.h>

#include "values/diagnostics.h"
#include "values/profile.h"

bool char_mode = false;

namespace {

bool invalid_noted = false;

size_t byte_count(const char*, size_t length) { return length; }
size_t byte_offset(const char*, size_t length, size_t k) { return k < length ? k : length; }
size_t one_byte(const char*, size_t) { return 1; }
size_t utf8_char_bytes_at(const char* p, size_t available) { return char_length_at(p, available); }

}  // namespace

size_t (*char_count)(const char* text, size_t length) = byte_count;
size_t (*char_offset)(const char* text, size_t length, size_t k) = byte_offset;
size_t (*char_bytes_at)(const char* p, size_t available) = one_byte;

bool names_utf8_codeset(const char* locale) {
    const char* dot = locale ? std::strchr(locale, '.') : nullptr;
    if (!dot) return false;
    const char* codeset = dot + 1;
    // An "@" modifier is not part of the codeset: "de_DE.UTF-8@euro" gives n = 5. Testing n as
    // well keeps out longer names that merely begin with "utf8".
    size_t n = std::strcspn(codeset, "@");
    return (n == 5 && strncasecmp(codeset, "utf-8", 5) == 0) || (n == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

void choose_char_mode() {
    if (profile != Profile::modern) return;
    const char* name = nullptr;
    // The first variable that is set and not empty decides, even against UTF-8: LC_ALL=C wins over
    // LANG=en_US.UTF-8.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    if (!names_utf8_codeset(name)) return;
    // The C library's wide classes and case mapping follow the locale; a locale the system lacks
    // still leaves C.UTF-8, which every system has.
    if (!std::setlocale(LC_CTYPE, "") && !std::setlocale(LC_CTYPE, "C.UTF-8")) return;
    // Reached only once a locale is in force; each earlier return leaves the byte versions in
    // place.
    char_mode = true;
    char_count = utf8_char_count;
    char_offset = utf8_char_offset;
    char_bytes_at = utf8_char_bytes_at;
}

// Reads p[0] before looking at available, so the caller must have at least one byte.
size_t utf8_sequence_length(const unsigned char* p, size_t available) {
    unsigned c = p[0];
    size_t n;
    unsigned low = 0x80, high = 0xbf;   // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) low = 0xa0;          // no overlong forms
        else if (c == 0xed) high = 0x9f;    // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        // A second byte below 0x90 would encode a value under U+10000, which has a shorter form.
        if (c == 0xf0) low = 0x90;
        else if (c == 0xf4) high = 0x8f;    // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is rejected without
    // reading past it.
    if (available < n || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xc0) != 0x80) return 0;
    return n;
}

namespace {

// The first byte at or after i that is not ASCII, or length: eight bytes at a time.
size_t skip_ascii(const char* text, size_t i, size_t length) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, text + i, 8);
            // In little-endian order the lowest set bit belongs to the earliest byte: a first
            // non-ASCII byte at position 2 sets bit 23, and 23 >> 3 is 2.
            if (uint64_t high = word & 0x8080808080808080u) return i + (std::countr_zero(high) >> 3);
        }
    }
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace

size_t utf8_char_count(const char* text, size_t length) {
    size_t count = 0;
    for (size_t i = 0; i < length; ++count) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            size_t next = skip_ascii(text, i + 1, length);
            // For "abc" from i = 0, next is 3: 2 is added here and 1 by the loop.
            count += next - i - 1;   // the rest of the ASCII run; the loop counts its first
            i = next;
            continue;
        }
        i += char_length_at(text + i, length - i);
    }
    return count;
}

size_t utf8_char_offset(const char* text, size_t length, size_t k) {
    size_t i = 0;
    // A character's length never exceeds the bytes left, so i stops at length at the latest.
    for (; i < length && k > 0; --k) i += char_length_at(text + i, length - i);
    return i;
}

int32_t decode_char(const char* p, size_t available, size_t* bytes) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] < 0x80) {
        *bytes = 1;
        return u[0];
    }
    size_t n = utf8_sequence_length(u, available);
    if (!n) {
        note_invalid_utf8();
        *bytes = 1;
        return -1;
    }
    *bytes = n;
    // The mask strips the length marker: 0x1f for two bytes, 0x0f for three, 0x07 for four. For C3
    // A9 this leaves 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
    int32_t cp = u[0] & (0x7f >> n);
    for (size_t i = 1; i < n; ++i) cp = cp << 6 | (u[i] & 0x3f);
    return cp;
}

size_t encode_char(uint32_t cp, char* out) {
    // Replaced before the size tests, so such a value comes out as the three bytes EF BF BD.
    if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xc0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3f));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xe0 | cp >> 12);
        out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out[2] = static_cast<char>(0x80 | (cp & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out[3] = static_cast<char>(0x80 | (cp & 0x3f));
    return 4;
}

void note_invalid_utf8() {
    if (invalid_noted) return;
    invalid_noted = true;
    report_message(0, "warning: text that is not UTF-8: each byte of it counts as one character");
}
