// Character classes of AWK values, and the escape sequences of text.
#include "values/chars.h"

namespace {

// Classifies bytes through a 256-entry table and rewrites backslash escapes in place. The table is
// built at compile time with the blanks used while the program is compiled. set_execution_blanks
// then narrows them for the run, and set_newline_blank can change newline alone afterwards.
// process_escapes does not consult the table: it works with the digit helpers below.
constexpr std::array<CharKind, 256> compile_time_kinds() {
    std::array<CharKind, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        CharKind k = CharKind::other;
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') k = CharKind::blank;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') k = CharKind::letter;
        else if (c >= '0' && c <= '9') k = CharKind::digit;
        kinds[c] = k;
    }
    return kinds;
}

// Moves the caller's pointer past the digits it takes and stops early at anything else, the NUL
// included. The mask keeps one byte: octal 777 is 511 and comes back as 255.
int read_escape_digits(const char*& p, int base, int max_digits) {
    int value = 0;
    for (int n = 0; n < max_digits; ++n) {
        int c = static_cast<unsigned char>(*p), d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // In octal an 8 ends the number, so \18 becomes byte 1 followed by the character 8.
        if (d >= base) break;
        value = value * base + d;
        ++p;
    }
    return value & 0xff;
}

bool is_hex_digit(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::array<CharKind, 256> char_kind = compile_time_kinds();

void set_execution_blanks(bool newline_is_blank) {
    for (unsigned char c : {'\v', '\f', '\r'}) char_kind[c] = CharKind::other;
    set_newline_blank(newline_is_blank);
}

void set_newline_blank(bool is_blank) { char_kind['\n'] = is_blank ? CharKind::blank : CharKind::other; }

// Each escape is at least as long as the byte it yields, so out never overtakes p and one buffer
// serves both.
size_t process_escapes(char* text) {
    const char* p = text;
    char* out = text;
    while (*p) {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        int c = static_cast<unsigned char>(p[1]);
        int byte = -1;
        switch (c) {
        case 'n': byte = '\n'; break;
        case 't': byte = '\t'; break;
        case 'f': byte = '\f'; break;
        case 'b': byte = '\b'; break;
        case 'r': byte = '\r'; break;
        case 'a': byte = '\a'; break;
        case 'v': byte = '\v'; break;
        case '\\': byte = '\\'; break;
        case '"': byte = '"'; break;
        default: break;
        }
        if (byte >= 0) {
            p += 2;
        } else if (c >= '0' && c <= '7') {
            p += 1;
            byte = read_escape_digits(p, 8, 3);
        } else if (c == 'x' && is_hex_digit(static_cast<unsigned char>(p[2]))) {
            p += 2;
            byte = read_escape_digits(p, 16, 2);
        } else if (c == 0) {
            *out++ = *p++;
            // A lone backslash at the end is kept; the next branch would copy the NUL as well and
            // read past the text.
            break;
        } else {
            *out++ = *p++;
            *out++ = *p++;
            // An unknown escape, or \x without a hex digit, keeps its backslash.
            continue;
        }
        *out++ = static_cast<char>(byte);
    }
    *out = 0;
    return static_cast<size_t>(out - text);
}
