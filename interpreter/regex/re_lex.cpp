// Lexer of regular expressions: operands come with their fragments, concatenation is inserted
// between adjacent operands, literal runs become one string state, and /.*/, /.+/ and a trailing
// "$" are folded into cheaper states.
#include "regex/re_lex.h"

#include <cstdlib>
#include <cstring>

#include "regex/re_match.h"

namespace {

const char* lex_position;
size_t lex_buffer_size;
int lex_previous;
bool lex_dot_plus_pending;

// Roles of the characters 0..124; everything from 125 up is ordinary.
constexpr int role_table_size = 125;
constexpr auto role_table = [] {
    struct { uint8_t role[role_table_size]; } t{};
    for (int c = 0; c < role_table_size; ++c) t.role[c] = role_ordinary;
    t.role[0] = tok_end;
    t.role['|'] = tok_or;
    t.role['*'] = tok_star;
    t.role['+'] = tok_plus;
    t.role['?'] = tok_query;
    t.role['('] = tok_lparen;
    t.role[')'] = tok_rparen;
    t.role['^'] = tok_start;
    t.role['$'] = tok_dollar;
    t.role['.'] = tok_any;
    t.role['['] = tok_class;
    t.role['\\'] = role_backslash;
    return t;
}();

inline int role_of(unsigned char c) { return c < role_table_size ? role_table.role[c] : role_ordinary; }

// Letters after a backslash and their values, with a sentinel slot the search fills in.
constexpr char escape_letters[] = "ntfbrav";
constexpr uint8_t escape_values[] = {10, 9, 12, 8, 13, 7, 11};

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint8_t** class_table;
size_t class_count;
size_t class_capacity;

bool ends_operand(int token) {
    switch (token) {
    case tok_star: case tok_plus: case tok_query: case tok_rparen: case tok_start:
    case tok_dollar: case tok_any: case tok_class: case tok_string: case tok_skip:
        return true;
    default:
        return false;
    }
}

int lex_string(int first, RegexFragment* slot) {
    char* buffer = static_cast<char*>(regex_alloc(lex_buffer_size));
    buffer[0] = static_cast<char>(first);
    size_t count = 1;
    const char* last_begin = nullptr;   // source of the last character appended in the loop
    for (;;) {
        if (count == regex_max_run) break;
        int r = role_of(static_cast<unsigned char>(*lex_position));
        if (r != role_backslash && r != role_ordinary) break;
        last_begin = lex_position;
        if (r == role_backslash) {
            ++lex_position;
            buffer[count++] = static_cast<char>(lex_escape(&lex_position));
        } else {
            buffer[count++] = *lex_position++;
        }
    }
    if (count > 1 && last_begin) {
        char c = *lex_position;
        if (c == '*' || c == '+' || c == '?') {
            --count;
            lex_position = last_begin;
        }
    }
    buffer[count] = '\0';
    char* text = buffer;
    if (void* shrunk = std::realloc(buffer, count + 1)) text = static_cast<char*>(shrunk);
    try {
        *slot = fragment_string(text, count);
    } catch (...) {
        std::free(text);
        throw;
    }
    return tok_string;
}

int lex_class(RegexFragment* slot) {
    const char* p = lex_position + 1;   // after "["
    if (p[0] == ']' || (p[0] == '^' && p[1] == ']')) regex_fail(RegexError::bad_class);
    // The closing bracket: the first "]" after an even number of backslashes.
    const char* close = p;
    for (;;) {
        if (*close == '\0') regex_fail(RegexError::bad_class);
        if (*close == ']') {
            size_t backslashes = 0;
            for (const char* b = close; b > p && b[-1] == '\\'; --b) ++backslashes;
            if (backslashes % 2 == 0) break;
        }
        ++close;
    }
    uint8_t* bitmap = static_cast<uint8_t*>(regex_alloc(class_bitmap_bytes));
    std::memset(bitmap, 0, class_bitmap_bytes);
    auto add = [bitmap](unsigned c) { bitmap[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); };
    bool complement = false;
    if (*p == '^') {
        complement = true;
        ++p;
    }
    int prev = -1;
    while (p < close) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            ++p;
            int v = lex_escape(&p);
            add(static_cast<unsigned>(v));
            prev = v;
        } else if (c == '-' && prev >= 0 && p + 1 < close &&
                   static_cast<unsigned char>(p[1]) >= prev) {
            unsigned upper = static_cast<unsigned char>(p[1]);
            for (unsigned v = static_cast<unsigned>(prev); v <= upper; ++v) add(v);
            p += 2;
            prev = -1;
        } else {
            add(c);
            prev = c;
            ++p;
        }
    }
    if (complement)
        for (size_t i = 0; i < class_bitmap_bytes; ++i) bitmap[i] = static_cast<uint8_t>(~bitmap[i]);
    bitmap[0] &= 0xFE;
    lex_position = close + 1;
    const uint8_t* interned = class_intern(bitmap);
    *slot = fragment_class(interned);
    return tok_class;
}

// "$" right after an operand: the operand's state must also end the subject.
int end_fold(RegexFragment* slot) {
    if (*lex_position == '$') {
        ++lex_position;
        slot->first->kind = static_cast<uint8_t>(slot->first->kind + st_end_variant);
    }
    return lex_previous;
}

}  // namespace

void lex_start(const char* pattern) {
    lex_position = pattern;
    lex_buffer_size = std::strlen(pattern) + 1;
    lex_previous = -1;
    lex_dot_plus_pending = false;
    ensure_match_stack();
}

int lex_escape(const char** position) {
    const char* p = *position;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') return '\\';
    char letters[sizeof escape_letters];
    std::memcpy(letters, escape_letters, sizeof escape_letters);
    letters[sizeof escape_letters - 1] = static_cast<char>(c);   // sentinel
    size_t i = 0;
    while (letters[i] != static_cast<char>(c)) ++i;
    if (i < sizeof escape_values) {
        *position = p + 1;
        return escape_values[i];
    }
    if (c >= '0' && c <= '7') {
        int v = 0;
        for (int n = 0; n < 3 && *p >= '0' && *p <= '7'; ++n) v = v * 8 + (*p++ - '0');
        *position = p;
        return v & 0xFF;
    }
    if (c == 'x') {
        ++p;
        int h = hex_value(static_cast<unsigned char>(*p));
        if (h < 0) {
            *position = p;
            return 'x';
        }
        int v = h;
        ++p;
        h = hex_value(static_cast<unsigned char>(*p));
        if (h >= 0) {
            v = v * 16 + h;
            ++p;
        }
        *position = p;
        return v;
    }
    *position = p + 1;
    return c;
}

const uint8_t* class_intern(uint8_t* bitmap) {
    if (class_count == class_capacity) {
        size_t bigger = class_capacity + 6;
        void* grown;
        try {
            grown = regex_resize(class_table, bigger * sizeof(uint8_t*));
        } catch (...) {
            std::free(bitmap);
            throw;
        }
        class_table = static_cast<uint8_t**>(grown);
        class_capacity = bigger;
    }
    class_table[class_count] = bitmap;
    size_t i = 0;
    while (std::memcmp(class_table[i], bitmap, class_bitmap_bytes) != 0) ++i;
    if (i == class_count) {
        ++class_count;
        return bitmap;
    }
    std::free(bitmap);
    return class_table[i];
}

int RE_lex(RegexFragment* slot) {
    int r = role_of(static_cast<unsigned char>(*lex_position));
    switch (r) {
    case tok_end:
        return tok_end;
    case tok_or: case tok_star: case tok_plus: case tok_query: case tok_rparen:
        ++lex_position;
        return lex_previous = r;
    case tok_lparen:
        if (ends_operand(lex_previous)) return lex_previous = tok_cat;
        ++lex_position;
        return lex_previous = tok_lparen;
    default:
        break;
    }
    if (lex_previous != -1 && lex_previous != tok_or && lex_previous != tok_cat &&
        lex_previous != tok_lparen)
        return lex_previous = tok_cat;
    switch (r) {
    case tok_start:
        *slot = fragment_of_kind(st_start);
        ++lex_position;
        lex_previous = tok_start;
        return end_fold(slot);
    case tok_dollar:
        ++lex_position;
        *slot = fragment_of_kind(st_end);
        return lex_previous = tok_dollar;
    case tok_any:
        ++lex_position;
        if (*lex_position == '*') {
            ++lex_position;
            *slot = fragment_of_kind(st_skip);
            return lex_previous = tok_skip;
        }
        if (*lex_position == '+') {
            if (lex_dot_plus_pending) {
                ++lex_position;
                lex_dot_plus_pending = false;
                *slot = fragment_of_kind(st_skip);
                return lex_previous = tok_skip;
            }
            lex_dot_plus_pending = true;
            --lex_position;
            *slot = fragment_of_kind(st_any);
            return lex_previous = tok_any;
        }
        *slot = fragment_of_kind(st_any);
        lex_previous = tok_any;
        return end_fold(slot);
    case tok_class:
        lex_class(slot);
        lex_previous = tok_class;
        return end_fold(slot);
    case role_backslash: {
        ++lex_position;
        int v = lex_escape(&lex_position);
        lex_string(v, slot);
        lex_previous = tok_string;
        return end_fold(slot);
    }
    case role_ordinary: {
        int c = static_cast<unsigned char>(*lex_position++);
        lex_string(c, slot);
        lex_previous = tok_string;
        return end_fold(slot);
    }
    default:
        regex_panic("bad switch in RE_lex");
    }
}
