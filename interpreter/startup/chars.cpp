// Character classes of AWK values.
#include "startup/chars.h"

namespace {

// Newline is left as `other` here, since set_newline_blank decides its kind separately.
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

}  // namespace

std::array<CharKind, 256> char_kind = compile_time_kinds();

// Narrows the blanks from compile time to those of a run: vertical tab, form feed and carriage
// return become `other`, space and tab stay blank, and newline follows the argument.
void set_execution_blanks(bool newline_is_blank) {
    for (unsigned char c : {'\v', '\f', '\r'}) char_kind[c] = CharKind::other;
    set_newline_blank(newline_is_blank);
}

void set_newline_blank(bool is_blank) { char_kind['\n'] = is_blank ? CharKind::blank : CharKind::other; }
