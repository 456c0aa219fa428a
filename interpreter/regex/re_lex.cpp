// Lexer of regular expressions: operands come with their fragments, concatenation is inserted
// between adjacent operands, literal runs become one string state, and /.*/, /.+/ and a trailing
// "$" are folded into cheaper states.  An interval is a closure token whose counts travel beside it.
#include "regex/re_lex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "regex/re_utf8.h"

namespace {

const char* lex_position;
const char* lex_end;   // the pattern's end; NUL bytes before it are ordinary characters
size_t lex_buffer_size;
int lex_previous;
bool lex_dot_plus_pending;

// Roles of the characters 0..124; everything from 125 up is ordinary.
constexpr int role_table_size = 125;
constexpr auto role_table = [] {
    struct { uint8_t role[role_table_size]; } t{};
    auto set = [&t](unsigned char c, int role) { t.role[c] = static_cast<uint8_t>(role); };
    for (int c = 0; c < role_table_size; ++c) t.role[c] = role_ordinary;
    set('|', tok_or);
    set('*', tok_star);
    set('+', tok_plus);
    set('?', tok_query);
    set('(', tok_lparen);
    set(')', tok_rparen);
    set('^', tok_start);
    set('$', tok_dollar);
    set('.', tok_any);
    set('[', tok_class);
    set('\\', role_backslash);
    return t;
}();

inline int role_of(unsigned char c) { return c < role_table_size ? role_table.role[c] : role_ordinary; }
inline int role_at(const char* p) { return p == lex_end ? tok_end : role_of(static_cast<unsigned char>(*p)); }

// What the byte after a backslash is, per dialect: an escape (lex_escape), a GNU operator letter
// read as the plain letter (noted for the compiler's warning), a GNU class or a GNU assertion.
enum BackslashRole : uint8_t { bs_escape, bs_plain_gnu_letter, bs_gnu_class, bs_gnu_assertion };
struct BackslashRoles {
    uint8_t role[256];
};
constexpr BackslashRoles backslash_roles_of(RegexDialect d) {
    BackslashRoles t{};
    for (unsigned char c : {'s', 'S', 'w', 'W'}) t.role[c] = d == RegexDialect::gnu ? bs_gnu_class : bs_plain_gnu_letter;
    for (unsigned char c : {'y', 'B', '<', '>'})
        t.role[c] = d == RegexDialect::gnu ? bs_gnu_assertion : bs_plain_gnu_letter;
    return t;
}
constexpr BackslashRoles dos_backslash_roles = backslash_roles_of(RegexDialect::dos);
constexpr BackslashRoles gnu_backslash_roles = backslash_roles_of(RegexDialect::gnu);
const uint8_t* backslash_role = dos_backslash_roles.role;

inline int backslash_role_at(const char* backslash) { return backslash_role[static_cast<unsigned char>(backslash[1])]; }

inline void note_plain_gnu_letter(const char* backslash) {
    if (!regex_gnu_letter_seen) regex_gnu_letter_seen = backslash[1];
}

int assertion_kind(char letter) {
    switch (letter) {
    case 'y': return st_word_boundary;
    case 'B': return st_not_word_boundary;
    case '<': return st_word_start;
    default: return st_word_end;
    }
}

// Letters after a backslash and their values, with a sentinel slot the search fills in.
constexpr char escape_letters[] = "ntfbrav";
constexpr uint8_t escape_values[] = {10, 9, 12, 8, 13, 7, 11};

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The named classes of bracket expressions, in the C locale's byte meaning.
constexpr bool in_range(unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; }
constexpr bool is_upper(unsigned c) { return in_range(c, 'A', 'Z'); }
constexpr bool is_lower(unsigned c) { return in_range(c, 'a', 'z'); }
constexpr bool is_digit(unsigned c) { return in_range(c, '0', '9'); }
constexpr bool is_graph(unsigned c) { return in_range(c, '!', '~'); }

struct NamedClass {
    std::string_view name;
    bool (*has)(unsigned c);
};
constexpr NamedClass named_classes[] = {
    {"alpha", [](unsigned c) { return is_upper(c) || is_lower(c); }},
    {"digit", is_digit},
    {"alnum", [](unsigned c) { return is_upper(c) || is_lower(c) || is_digit(c); }},
    {"upper", is_upper},
    {"lower", is_lower},
    {"space", [](unsigned c) { return c == ' ' || in_range(c, '\t', '\r'); }},
    {"blank", [](unsigned c) { return c == ' ' || c == '\t'; }},
    {"punct", [](unsigned c) { return is_graph(c) && !is_upper(c) && !is_lower(c) && !is_digit(c); }},
    {"print", [](unsigned c) { return in_range(c, ' ', '~'); }},
    {"graph", is_graph},
    {"cntrl", [](unsigned c) { return c < ' ' || c == 127; }},
    {"xdigit", [](unsigned c) { return is_digit(c) || in_range(c, 'A', 'F') || in_range(c, 'a', 'f'); }},
};

uint8_t** class_table;
size_t class_count;
size_t class_capacity;

bool ends_operand(int token) {
    switch (token) {
    case tok_star: case tok_plus: case tok_query: case tok_interval: case tok_rparen: case tok_start:
    case tok_dollar: case tok_any: case tok_class: case tok_string: case tok_skip: case tok_assertion:
        return true;
    default:
        return false;
    }
}

// "{n}", "{n,}", "{n,m}" or "{,m}" at p: the position after it, with its counts (a count above
// the limit is kept as the limit + 1), or null when p does not begin one: such a "{" is a literal.
const char* interval_end(const char* p, RegexInterval* counts) {
    if (*p++ != '{') return nullptr;
    auto number = [&p](int* out) {
        if (*p < '0' || *p > '9') return false;
        int v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (v <= regex_max_repeat) v = v * 10 + (*p - '0');
        *out = v <= regex_max_repeat ? v : regex_max_repeat + 1;
        return true;
    };
    int min = 0, max = 0;
    bool has_min = number(&min);
    if (*p == ',') {
        ++p;
        if (!number(&max)) {
            if (!has_min) return nullptr;
            max = repeat_unbounded;
        }
    } else {
        if (!has_min) return nullptr;
        max = min;
    }
    if (*p != '}') return nullptr;
    *counts = {min, max};
    return p + 1;
}

// Whether p begins a closure operator, which applies to the one operand before it.
bool closure_at(const char* p) {
    RegexInterval unused;
    return *p == '*' || *p == '+' || *p == '?' || interval_end(p, &unused);
}

// `first` is the first byte, already taken: an ordinary byte that begins a UTF-8 character in the
// character mode (first_at is where it was) brings the rest of that character along.
int lex_string(int first, RegexFragment* slot, const char* first_at = nullptr) {
    char* buffer = static_cast<char*>(regex_alloc(lex_buffer_size));
    buffer[0] = static_cast<char>(first);
    size_t count = 1;
    uint32_t code_point;
    if (first_at && regex_utf8)
        if (int n = utf8_decode_at(first_at, lex_end, &code_point); n > 1)
            for (int k = 1; k < n; ++k) buffer[count++] = *lex_position++;
    const char* last_begin = nullptr;   // source of the last character appended in the loop
    size_t last_count = 0;              // the bytes before it
    for (;;) {
        if (count == regex_max_run) break;
        int r = role_at(lex_position);
        if (r != role_backslash && r != role_ordinary) break;
        if (*lex_position == '{' && closure_at(lex_position)) break;
        if (r == role_backslash) {
            int role = backslash_role_at(lex_position);
            if (role == bs_gnu_class || role == bs_gnu_assertion) break;
            if (role == bs_plain_gnu_letter) note_plain_gnu_letter(lex_position);
        }
        if (r == role_backslash) {
            last_begin = lex_position;
            last_count = count;
            ++lex_position;
            buffer[count++] = static_cast<char>(lex_escape(&lex_position));
        } else {
            // A UTF-8 character of the character mode is one character here too: a closure after
            // it takes all of its bytes.
            uint32_t unused;
            int n = regex_utf8 ? utf8_decode_at(lex_position, lex_end, &unused) : 0;
            if (n > 1 && count + static_cast<size_t>(n) > regex_max_run) break;
            last_begin = lex_position;
            last_count = count;
            for (int k = 0; k < (n > 1 ? n : 1); ++k) buffer[count++] = *lex_position++;
        }
    }
    if (last_count > 0 && last_begin && closure_at(lex_position)) {
        count = last_count;
        lex_position = last_begin;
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

// "[:name:]" at p: its class, with *next after it; null when p does not begin that shape, so
// that the "[" is a member of its own.  A name of that shape that is not known is an error.
const NamedClass* named_class_at(const char* p, const char** next) {
    if (p[0] != '[' || p[1] != ':') return nullptr;
    const char* name = p + 2;
    const char* end = name;
    while (is_upper(static_cast<unsigned char>(*end)) || is_lower(static_cast<unsigned char>(*end))) ++end;
    if (end == name || end[0] != ':' || end[1] != ']') return nullptr;
    const std::string_view wanted(name, static_cast<size_t>(end - name));
    for (const NamedClass& k : named_classes) {
        if (k.name == wanted) {
            *next = end + 2;
            return &k;
        }
    }
    regex_fail(RegexError::unknown_class_name);
}

// One member of a bracket expression: a byte, plain or escaped, or a named class (value -1).
struct ClassMember {
    int value;
    const NamedClass* named;
    const char* next;
};

ClassMember class_member_at(const char* p) {
    const char* next = nullptr;
    if (const NamedClass* k = named_class_at(p, &next)) return {-1, k, next};
    if (*p == '\\') {
        ++p;
        int v = lex_escape(&p);
        return {v, nullptr, p};
    }
    return {static_cast<unsigned char>(*p), nullptr, p + 1};
}

// The character mode: members are code points, ranges run by code point, named classes are the C
// library's wide classes, and a complement is taken among all characters.  Escapes of bytes from
// 0x80 up, and bytes that are no UTF-8, stay bytes of their own.
int lex_class_utf8(RegexFragment* slot) {
    const char* p = lex_position + 1;   // after "["
    const bool complement = *p == '^';
    if (complement) ++p;
    std::vector<CodeRange> ranges;
    uint8_t bytes[class_bitmap_bytes] = {};
    bool has_bytes = false;
    // One member: a code point (>= 0), a raw byte (-2 - byte) or a named class (-1).
    auto member_at = [&](const char* q, const char** next, const NamedClass** named) -> long {
        *named = nullptr;
        if (const NamedClass* k = named_class_at(q, next)) {
            *named = k;
            return -1;
        }
        if (*q == '\\') {
            ++q;
            int v = lex_escape(&q);
            *next = q;
            return v < 0x80 ? v : -2 - v;
        }
        uint32_t cp;
        if (int n = utf8_decode_at(q, lex_end, &cp)) {
            *next = q + n;
            return cp;
        }
        *next = q + 1;
        auto byte = static_cast<unsigned char>(*q);
        return byte < 0x80 ? byte : -2 - byte;
    };
    long prev = -1;   // the last single code point, which a "-" can begin a range from
    for (bool first = true;; first = false) {
        if (p == lex_end) regex_fail(RegexError::bad_class);
        if (*p == ']' && !first) break;   // a "]" first is a member
        const char* next;
        const NamedClass* named;
        if (*p == '-' && prev >= 0 && p[1] != ']' && p + 1 != lex_end) {
            long upper = member_at(p + 1, &next, &named);
            if (upper >= prev) {
                ranges.push_back({static_cast<uint32_t>(prev), static_cast<uint32_t>(upper)});
                p = next;
                prev = -1;
                continue;
            }
        }
        long v = member_at(p, &next, &named);
        if (named) {
            const std::vector<CodeRange>& more = utf8_named_class(std::string(named->name).c_str());
            ranges.insert(ranges.end(), more.begin(), more.end());
            prev = -1;
        } else if (v >= 0) {
            ranges.push_back({static_cast<uint32_t>(v), static_cast<uint32_t>(v)});
            prev = v;
        } else {
            unsigned byte = static_cast<unsigned>(-2 - v);
            bytes[byte >> 3] |= static_cast<uint8_t>(1u << (byte & 7));
            has_bytes = true;
            prev = -1;
        }
        p = next;
    }
    lex_position = p + 1;
    if (complement) *slot = utf8_class_fragment(utf8_complement(std::move(ranges)), true, nullptr);
    else *slot = utf8_class_fragment(std::move(ranges), false, has_bytes ? bytes : nullptr);
    return tok_class;
}

// The set is built in a local bitmap, so an error part way through leaves nothing allocated.
int lex_class(RegexFragment* slot) {
    if (regex_utf8) return lex_class_utf8(slot);
    const char* p = lex_position + 1;   // after "["
    const bool complement = *p == '^';
    if (complement) ++p;
    uint8_t set[class_bitmap_bytes] = {};
    auto add = [&set](unsigned c) { set[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); };
    int prev = -1;   // the last single member, which a "-" can begin a range from
    for (bool first = true;; first = false) {
        if (p == lex_end) regex_fail(RegexError::bad_class);
        if (*p == ']' && !first) break;   // a "]" first is a member
        if (*p == '-' && prev >= 0 && p[1] != ']' && p + 1 != lex_end) {
            ClassMember upper = class_member_at(p + 1);
            if (!upper.named && upper.value >= prev) {
                for (int v = prev; v <= upper.value; ++v) add(static_cast<unsigned>(v));
                p = upper.next;
                prev = -1;
                continue;
            }
        }
        ClassMember m = class_member_at(p);
        if (m.named) {
            for (unsigned c = 0; c < 256; ++c)
                if (m.named->has(c)) add(c);
            prev = -1;
        } else {
            add(static_cast<unsigned>(m.value));
            prev = m.value;
        }
        p = m.next;
    }
    if (complement)
        for (uint8_t& byte : set) byte = static_cast<uint8_t>(~byte);
    lex_position = p + 1;
    auto* bitmap = static_cast<uint8_t*>(regex_alloc(class_bitmap_bytes));
    std::memcpy(bitmap, set, class_bitmap_bytes);
    const uint8_t* interned = class_intern(bitmap);
    *slot = fragment_class(interned);
    return tok_class;
}

// \s \S \w \W: blanks ([[:space:]]) and word characters ([[:alnum:]_]), and their complements.
int lex_gnu_class(char letter, RegexFragment* slot) {
    if (regex_utf8) {   // the locale's blanks and word characters, among all characters
        const bool word = letter == 'w' || letter == 'W';
        std::vector<CodeRange> ranges = utf8_named_class(word ? "alnum" : "space");
        if (word) ranges.push_back({'_', '_'});
        if (letter == 'S' || letter == 'W') *slot = utf8_class_fragment(utf8_complement(std::move(ranges)), true, nullptr);
        else *slot = utf8_class_fragment(std::move(ranges), false, nullptr);
        return tok_class;
    }
    auto* bitmap = static_cast<uint8_t*>(regex_alloc(class_bitmap_bytes));
    std::memset(bitmap, 0, class_bitmap_bytes);
    const bool word = letter == 'w' || letter == 'W';
    const bool complement = letter == 'S' || letter == 'W';
    for (unsigned c = 1; c < 256; ++c) {
        bool member = word ? is_word_byte(static_cast<unsigned char>(c)) : c == ' ' || in_range(c, '\t', '\r');
        if (member != complement) bitmap[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
    }
    *slot = fragment_class(class_intern(bitmap));
    return tok_class;
}

// "." : any byte, or any character in the character mode.
RegexFragment any_char_fragment() { return regex_utf8 ? utf8_any_fragment() : fragment_of_kind(st_any); }

// "$" right after an operand: the operand's state must also end the subject.  An operand of more
// than one state (a character of the character mode) leaves the "$" a state of its own.
int end_fold(RegexFragment* slot) {
    if (*lex_position == '$' && slot->final == slot->first + 1) {
        ++lex_position;
        slot->first->kind = static_cast<uint8_t>(slot->first->kind + st_end_variant);
    }
    return lex_previous;
}

}  // namespace

RegexInterval lex_interval;
char regex_gnu_letter_seen;

void regex_set_dialect(RegexDialect d) {
    backslash_role = d == RegexDialect::gnu ? gnu_backslash_roles.role : dos_backslash_roles.role;
}

void lex_start(const char* pattern, size_t length) {
    regex_gnu_letter_seen = 0;
    lex_position = pattern;
    lex_end = pattern + length;
    // A text state holds at most regex_max_run bytes: a buffer of the whole pattern for each would
    // make a long pattern's compilation quadratic in memory touched.
    lex_buffer_size = (length < regex_max_run ? length : regex_max_run) + 1;
    lex_previous = -1;
    lex_dot_plus_pending = false;
}

int lex_escape(const char** position) {
    const char* p = *position;
    unsigned char c = static_cast<unsigned char>(*p);
    if (p == lex_end) return '\\';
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
    // An interval repeats the operand before it; after an anchor, as at the start, "{" is a literal.
    if (*lex_position == '{' && ends_operand(lex_previous) && lex_previous != tok_start &&
        lex_previous != tok_dollar) {
        RegexInterval counts;
        if (const char* end = interval_end(lex_position, &counts)) {
            if (counts.min > regex_max_repeat || counts.max > regex_max_repeat)
                regex_fail(RegexError::interval_count);
            if (counts.max != repeat_unbounded && counts.min > counts.max)
                regex_fail(RegexError::interval_order);
            lex_interval = counts;
            lex_position = end;
            return lex_previous = tok_interval;
        }
    }
    int r = role_at(lex_position);
    // Where an operand is due but "|", ")" or the end comes, the operand is the empty string.
    const bool operand_due = lex_previous == tok_or || lex_previous == tok_lparen;
    if ((r == tok_or && (operand_due || lex_previous == -1)) || (r == tok_rparen && operand_due) ||
        (r == tok_end && lex_previous == tok_or)) {
        *slot = fragment_empty();
        return lex_previous = tok_empty;
    }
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
        // /.+/ becomes "." and a skip state, unless a closure follows that must apply to the
        // whole /.+/.
        if (*lex_position == '+' && (lex_dot_plus_pending || !closure_at(lex_position + 1))) {
            if (lex_dot_plus_pending) {
                ++lex_position;
                lex_dot_plus_pending = false;
                *slot = fragment_of_kind(st_skip);
                return lex_previous = tok_skip;
            }
            lex_dot_plus_pending = true;
            --lex_position;
            *slot = any_char_fragment();
            return lex_previous = tok_any;
        }
        *slot = any_char_fragment();
        lex_previous = tok_any;
        return end_fold(slot);
    case tok_class:
        lex_class(slot);
        lex_previous = tok_class;
        return end_fold(slot);
    case role_backslash: {
        switch (backslash_role_at(lex_position)) {
        case bs_gnu_class:
            lex_position += 2;
            lex_gnu_class(lex_position[-1], slot);
            lex_previous = tok_class;
            return end_fold(slot);
        case bs_gnu_assertion:
            lex_position += 2;
            *slot = fragment_of_kind(assertion_kind(lex_position[-1]));
            return lex_previous = tok_assertion;
        case bs_plain_gnu_letter:
            note_plain_gnu_letter(lex_position);
            break;
        default:
            break;
        }
        ++lex_position;
        int v = lex_escape(&lex_position);
        lex_string(v, slot);
        lex_previous = tok_string;
        return end_fold(slot);
    }
    case role_ordinary: {
        const char* at = lex_position;
        int c = static_cast<unsigned char>(*lex_position++);
        lex_string(c, slot, at);
        lex_previous = tok_string;
        return end_fold(slot);
    }
    default:
        regex_panic("bad switch in RE_lex");
    }
}
