// The two backtracking matchers over compiled machines, and the fixed-text search.
//
// Both walk the states with a "searching" flag (0 or 10) added to the kind: while it is set, a
// state may skip characters before it matches, and on success it pushes itself one character
// further on, which retries an unanchored expression at every start without an outer loop.
#include "regex/re_match.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "regex/re_compile.h"
#include "regex/re_lex.h"

namespace {

constexpr int searching = 10;

struct MatchChoice {
    RegexState* state;
    const char* position;
    const char* attempt;   // REmatch only
    int flag;
};

MatchChoice* match_stack;
size_t match_capacity;

[[noreturn]] void stack_exhausted() {
    std::fflush(stdout);
    std::fputs("out of memory for RE run time stack\n", stderr);
    std::fflush(stderr);
    std::exit(100);
}

void grow_match_stack() {
    if (match_capacity >= match_stack_ceiling) stack_exhausted();
    size_t bigger = match_capacity + match_stack_step;
    auto* grown = static_cast<MatchChoice*>(std::malloc(bigger * sizeof(MatchChoice)));
    if (!grown) stack_exhausted();
    if (match_capacity) std::memcpy(grown, match_stack, match_capacity * sizeof(MatchChoice));
    std::free(match_stack);
    match_stack = grown;
    match_capacity = bigger;
}

// A marked loop back edge that finds its own exit choice, at the same place and in the same mode,
// still pending has gone round without consuming anything: going on would only repeat it.
inline bool round_repeats(size_t top, const RegexState* exit, const char* s, int flag,
                          const char* attempt) {
    for (size_t i = top; i-- > 0;) {
        const MatchChoice& c = match_stack[i];
        if (c.state == exit && c.position == s && c.flag == flag && c.attempt == attempt) return true;
    }
    return false;
}

inline bool is_fixed_text(const RegexState* m) { return m[0].kind == st_string && m[1].kind == st_accept; }

// A machine that is one set of characters, once (/[ab]/) or repeated (/[ab]+/, /a+/): its leftmost
// match starts at the first member, and a repeated set runs over every member that follows.
inline bool is_char_set(const RegexState* m, bool* repeated) {
    bool one_char = m[0].kind == st_string && m[0].length == 1 && !m[0].never;
    if (m[0].kind != st_class && !one_char) return false;
    if (m[1].kind == st_accept) {
        *repeated = false;
        return m[0].kind == st_class;   // one character alone is a fixed text
    }
    *repeated = true;
    return m[1].kind == st_fork_target && m[1].offset == -1 && m[2].kind == st_accept;
}

// NUL is never a member: class bitmaps leave it out and a one-character text is not NUL.
inline bool is_member(const RegexState* set, unsigned char c) {
    return set->kind == st_class ? class_has(set->bitmap, c) : c == static_cast<unsigned char>(set->text[0]);
}

inline const char* find_member(const char* s, const RegexState* set) {
    if (set->kind == st_string) return std::strchr(s, set->text[0]);
    const uint8_t* bitmap = set->bitmap;
    for (;; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (class_has(bitmap, c)) return s;
        if (c == '\0') return nullptr;
    }
}

}  // namespace

void ensure_match_stack() {
    if (match_stack) return;
    match_stack = static_cast<MatchChoice*>(regex_alloc(match_stack_step * sizeof(MatchChoice)));
    match_capacity = match_stack_step;
}

size_t match_stack_capacity() { return match_capacity; }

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

const char* fixed_text_of_regex(RegexMachine* machine, size_t* length) {
    const RegexState* m = first_state(machine);
    if (!is_fixed_text(m)) return nullptr;
    *length = m->length;
    return m->text;
}

namespace {

// The state walks, kept out of line so that the shortcuts above them cost no large frame.
[[gnu::noinline]] int test_walk(const char* subject, RegexState* m);
[[gnu::noinline]] const char* longest_walk(const char* text_start, const char* subject, RegexState* m,
                                           size_t* length);

}  // namespace

int REtest(const char* subject, RegexMachine* machine) {
    RegexState* m = first_state(machine);
    if (is_fixed_text(m)) return find_text(subject, m->text, m->length) != nullptr;
    bool repeated;
    if (is_char_set(m, &repeated)) return find_member(subject, m) != nullptr;
    return test_walk(subject, m);
}

// The walk starts at subject; "^" holds only where subject is the text's own start.
const char* REmatch_at(const char* text_start, const char* subject, RegexMachine* machine,
                       size_t* length) {
    RegexState* m = first_state(machine);
    if (is_fixed_text(m)) {
        const char* p = find_text(subject, m->text, m->length);
        *length = p ? m->length : 0;
        return p;
    }
    bool repeated;
    if (is_char_set(m, &repeated)) {
        const char* p = find_member(subject, m);
        const char* e = p ? p + 1 : nullptr;
        if (p && repeated)
            while (is_member(m, static_cast<unsigned char>(*e))) ++e;
        *length = static_cast<size_t>(e - p);
        return p;
    }
    return longest_walk(text_start, subject, m, length);
}

const char* REmatch(const char* subject, RegexMachine* machine, size_t* length) {
    return REmatch_at(subject, subject, machine, length);
}

namespace {

int test_walk(const char* subject, RegexState* m) {
    const char* s = subject;
    const char* end = nullptr;
    int flag = searching;
    size_t top = 0;
    auto push = [&](RegexState* state, const char* position, int f) {
        if (top == match_capacity) grow_match_stack();
        match_stack[top++] = {state, position, nullptr, f};
    };
    auto find_end = [&] {
        if (!end) end = s + std::strlen(s);
    };

    for (;;) {
        switch (m->kind + flag) {
        case st_string:
            if (m->never || std::strncmp(s, m->text, m->length) != 0) goto fail;
            s += m->length;
            ++m;
            break;
        case st_string + searching: {
            const char* p = find_text(s, m->text, m->length);
            if (!p) goto fail;
            push(m, p + 1, searching);
            s = p + m->length;
            ++m;
            flag = 0;
            break;
        }
        case st_string_end:
            if (m->never || std::strncmp(s, m->text, m->length) != 0 || s[m->length] != '\0') goto fail;
            s += m->length;
            ++m;
            break;
        case st_string_end + searching: {
            find_end();
            if (static_cast<size_t>(end - s) < m->length) goto fail;
            const char* t = end - m->length;
            if (std::memcmp(t, m->text, m->length) != 0) goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        }
        case st_class:
            if (!class_has(m->bitmap, static_cast<unsigned char>(*s))) goto fail;
            ++s;
            ++m;
            break;
        case st_class + searching:
            while (!class_has(m->bitmap, static_cast<unsigned char>(*s))) {
                if (*s == '\0') goto fail;
                ++s;
            }
            ++s;
            push(m, s, searching);
            ++m;
            flag = 0;
            break;
        case st_class_end:
            if (!class_has(m->bitmap, static_cast<unsigned char>(*s)) || s[1] != '\0') goto fail;
            ++s;
            ++m;
            break;
        case st_class_end + searching:
            find_end();
            if (s == end || !class_has(m->bitmap, static_cast<unsigned char>(end[-1]))) goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        case st_any:
            if (*s == '\0') goto fail;
            ++s;
            ++m;
            break;
        case st_any + searching:
            if (*s == '\0') goto fail;
            ++s;
            push(m, s, searching);
            ++m;
            flag = 0;
            break;
        case st_any_end:
            if (*s == '\0' || s[1] != '\0') goto fail;
            ++s;
            ++m;
            break;
        case st_any_end + searching:
            if (*s == '\0') goto fail;
            find_end();
            s = end;
            ++m;
            flag = 0;
            break;
        case st_start:
        case st_start + searching:
            if (s != subject) goto fail;
            ++m;
            flag = 0;
            break;
        case st_start_end:
        case st_start_end + searching:
            if (s != subject || *s != '\0') goto fail;
            ++m;
            flag = 0;
            break;
        case st_end:
            if (*s != '\0') goto fail;
            ++m;
            break;
        case st_end + searching:
            find_end();
            s = end;
            ++m;
            flag = 0;
            break;
        case st_skip:
        case st_skip + searching:
            flag = searching;
            ++m;
            break;
        case st_jump:
        case st_jump + searching:
            m += m->offset;
            break;
        case st_fork_next:
        case st_fork_next + searching: {
            RegexState* target = m + m->offset;
            if (target->kind == st_accept) return 1;
            push(target, s, flag);
            ++m;
            break;
        }
        case st_fork_target:
        case st_fork_target + searching:
            if (m[1].kind == st_accept) return 1;
            if (m->guard && round_repeats(top, m + 1, s, flag, nullptr)) goto fail;
            push(m + 1, s, flag);
            m += m->offset;
            break;
        case st_accept:
        case st_accept + searching:
            return 1;
        default:
            regex_panic("unexpected case in REtest");
        }
        continue;
    fail:
        if (top == 0) return 0;
        --top;
        m = match_stack[top].state;
        s = match_stack[top].position;
        flag = match_stack[top].flag;
    }
}

const char* longest_walk(const char* text_start, const char* subject, RegexState* m,
                         size_t* length) {
    const char* s = subject;
    const char* end = nullptr;
    const char* attempt = nullptr;
    const char* best_start = nullptr;
    const char* best_end = nullptr;
    int flag = searching;
    size_t top = 0;
    auto push = [&](RegexState* state, const char* position, int f) {
        if (top == match_capacity) grow_match_stack();
        match_stack[top++] = {state, position, attempt, f};
    };
    auto find_end = [&] {
        if (!end) end = s + std::strlen(s);
    };
    // Starts the attempt at x unless it has begun; false when it could only lose to the best.
    auto begin = [&](const char* x) {
        if (attempt) return true;
        if (best_start && x > best_start) return false;
        attempt = x;
        return true;
    };
    auto record = [&] {
        if (!best_start || attempt < best_start || (attempt == best_start && s > best_end)) {
            best_start = attempt;
            best_end = s;
        }
    };

    for (;;) {
        switch (m->kind + flag) {
        case st_string:
            if (m->never || std::strncmp(s, m->text, m->length) != 0 || !begin(s)) goto fail;
            s += m->length;
            ++m;
            break;
        case st_string + searching: {
            const char* p = find_text(s, m->text, m->length);
            if (!p) goto fail;
            push(m, p + 1, searching);
            if (!begin(p)) goto fail;
            s = p + m->length;
            ++m;
            flag = 0;
            break;
        }
        case st_string_end:
            if (m->never || std::strncmp(s, m->text, m->length) != 0 || s[m->length] != '\0' ||
                !begin(s))
                goto fail;
            s += m->length;
            ++m;
            break;
        case st_string_end + searching: {
            find_end();
            if (static_cast<size_t>(end - s) < m->length) goto fail;
            const char* t = end - m->length;
            if (std::memcmp(t, m->text, m->length) != 0 || !begin(t)) goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        }
        case st_class:
            if (!class_has(m->bitmap, static_cast<unsigned char>(*s)) || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_class + searching:
            while (!class_has(m->bitmap, static_cast<unsigned char>(*s))) {
                if (*s == '\0') goto fail;
                ++s;
            }
            ++s;
            push(m, s, searching);
            if (!begin(s - 1)) goto fail;
            ++m;
            flag = 0;
            break;
        case st_class_end:
            if (!class_has(m->bitmap, static_cast<unsigned char>(*s)) || s[1] != '\0' || !begin(s))
                goto fail;
            ++s;
            ++m;
            break;
        case st_class_end + searching:
            find_end();
            if (s == end || !class_has(m->bitmap, static_cast<unsigned char>(end[-1])) ||
                !begin(end - 1))
                goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        case st_any:
            if (*s == '\0' || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_any + searching:
            if (*s == '\0') goto fail;
            ++s;
            push(m, s, searching);
            if (!begin(s - 1)) goto fail;
            ++m;
            flag = 0;
            break;
        case st_any_end:
            if (*s == '\0' || s[1] != '\0' || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_any_end + searching:
            if (*s == '\0') goto fail;
            find_end();
            if (!begin(end - 1)) goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        case st_start:
        case st_start + searching:
            if (s != text_start) goto fail;
            attempt = s;
            ++m;
            flag = 0;
            break;
        case st_start_end:
        case st_start_end + searching:
            if (s != text_start || *s != '\0') goto fail;
            attempt = s;
            ++m;
            flag = 0;
            break;
        case st_end:
            if (*s != '\0' || !begin(s)) goto fail;
            ++m;
            break;
        case st_end + searching:
            find_end();
            s = end;
            if (!begin(s)) goto fail;
            ++m;
            flag = 0;
            break;
        case st_skip:
        case st_skip + searching:
            if (!begin(s)) goto fail;
            flag = searching;
            ++m;
            break;
        case st_jump:
        case st_jump + searching:
            m += m->offset;
            break;
        case st_fork_next:
        case st_fork_next + searching:
            push(m + m->offset, s, flag);
            ++m;
            break;
        case st_fork_target:
        case st_fork_target + searching:
            if (m->guard && round_repeats(top, m + 1, s, flag, attempt)) goto fail;
            push(m + 1, s, flag);
            m += m->offset;
            break;
        case st_accept:
            if (!attempt) attempt = s;
            record();
            goto fail;
        case st_accept + searching:
            // A trailing /.*/ takes the rest of the subject.
            if (!attempt) {
                attempt = s;
            } else {
                find_end();
                s = end;
            }
            record();
            goto fail;
        default:
            regex_panic("unexpected case in REmatch");
        }
        continue;
    fail:
        for (;;) {
            if (top == 0) {
                *length = best_start ? static_cast<size_t>(best_end - best_start) : 0;
                return best_start;
            }
            const MatchChoice& c = match_stack[--top];
            if (best_start && (c.attempt ? c.attempt : c.position) > best_start) continue;
            m = c.state;
            s = c.position;
            attempt = c.attempt;
            flag = c.flag;
            break;
        }
    }
}

}  // namespace
