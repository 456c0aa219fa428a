// The group walk: a backtracking walk anchored at the match's start that must end exactly at the
// match's end.  Whether a place of the machine at a position leads there does not depend on the
// groups recorded on the way, so each (state, position) is explored at most once: the walk is
// linear in states times the span's length.
#include "regex/re_groups.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_lex.h"

namespace {

// Bits of the record of explored places: beyond it the groups are not worked out.
constexpr size_t max_explored_bits = size_t{1} << 27;

struct Choice {
    const RegexState* state;   // null: a restore entry
    const char* position;
    int slot;                  // a restore entry's slot and the value it had
    const char* old;
};

}  // namespace

bool RE_groups(RegexMachine* grouped, const char* text_start, const char* floor, const char* start,
               const char* match_end, const char* end, RegexGroup* groups, int count) {
    for (int i = 0; i < count; ++i) groups[i] = {nullptr, nullptr};
    if (count > 0) groups[0] = {start, match_end};
    const RegexState* first = first_state(grouped);
    const size_t states = regex_state_count(grouped);
    const size_t width = static_cast<size_t>(match_end - start) + 1;
    if (states > max_explored_bits / width) return false;
    std::vector<uint64_t> explored((states * width + 63) / 64, 0);
    std::vector<const char*> slots(2 * static_cast<size_t>(count > 0 ? count : 1), nullptr);
    std::vector<Choice> choices;

    auto word_behind = [floor](const char* at) { return at > floor && is_word_byte(static_cast<unsigned char>(at[-1])); };
    auto word_ahead = [end](const char* at) { return at < end && is_word_byte(static_cast<unsigned char>(*at)); };
    auto one_byte = [&](const RegexState* m, const char* s) {
        if (s >= end) return false;
        switch (m->kind) {
        case st_class:
        case st_class_end:
            return class_has(m->bitmap, static_cast<unsigned char>(*s));
        default:
            return true;   // any byte
        }
    };

    const RegexState* m = first;
    const char* s = start;
    for (;;) {
        bool ok = true;
        if (s > match_end) {
            ok = false;
        } else {
            size_t at = static_cast<size_t>(m - first) * width + static_cast<size_t>(s - start);
            uint64_t bit = uint64_t{1} << (at % 64);
            if (explored[at / 64] & bit) ok = false;
            explored[at / 64] |= bit;
        }
        if (ok) {
            switch (m->kind) {
            case st_string:
            case st_string_end:
                if (static_cast<size_t>(end - s) < m->length || std::memcmp(s, m->text, m->length) != 0 ||
                    (m->kind == st_string_end && s + m->length != end)) {
                    ok = false;
                } else {
                    s += m->length;
                    ++m;
                }
                break;
            case st_class:
            case st_any:
            case st_class_end:
            case st_any_end:
                if (!one_byte(m, s) || (is_end_variant(m->kind) && s + 1 != end)) {
                    ok = false;
                } else {
                    ++s;
                    ++m;
                }
                break;
            case st_start:
                ok = s == text_start;
                ++m;
                break;
            case st_start_end:
                ok = s == text_start && s == end;
                ++m;
                break;
            case st_end:
                ok = s == end;
                ++m;
                break;
            case st_skip:   // any run of bytes, the longest first
                for (const char* p = s; p < match_end; ++p) choices.push_back({m + 1, p, 0, nullptr});
                s = match_end;
                ++m;
                break;
            case st_jump:
                m += m->offset;
                break;
            case st_fork_next:
                choices.push_back({m + m->offset, s, 0, nullptr});
                ++m;
                break;
            case st_fork_target:
                if (m->offset < 0) {   // a loop goes round again first
                    choices.push_back({m + 1, s, 0, nullptr});
                    m += m->offset;
                } else {   // an optional part is taken first
                    choices.push_back({m + m->offset, s, 0, nullptr});
                    ++m;
                }
                break;
            case st_save:
                if (m->offset < 2 * count) {
                    choices.push_back({nullptr, nullptr, m->offset, slots[m->offset]});
                    slots[m->offset] = s;
                }
                ++m;
                break;
            case st_word_boundary:
            case st_not_word_boundary:
            case st_word_start:
            case st_word_end:
                ok = word_assertion_holds(m->kind, word_behind(s), word_ahead(s));
                ++m;
                break;
            case st_accept:
                if (s == match_end) {
                    for (int n = 1; n < count; ++n)
                        if (slots[2 * n] && slots[2 * n + 1]) groups[n] = {slots[2 * n], slots[2 * n + 1]};
                    return true;
                }
                ok = false;
                break;
            default:
                regex_panic("unexpected case in the group walk");
            }
        }
        if (ok) continue;
        for (;;) {
            if (choices.empty()) return false;   // cannot happen for a span the matchers found
            Choice c = choices.back();
            choices.pop_back();
            if (!c.state) {
                slots[c.slot] = c.old;
                continue;
            }
            m = c.state;
            s = c.position;
            break;
        }
    }
}
