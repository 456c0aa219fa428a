// The backtracking walk over compiled machines (one template serves both matchers).
//
// The walk dispatches on the kind plus a "searching" flag (0 or 10): while it is set, a state may
// skip characters before it matches, and on success it pushes itself one character further on,
// which retries an unanchored expression at every start without an outer loop.
#include "regex/re_match.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "regex/re_compile.h"
#include "regex/re_dfa.h"
#include "regex/re_find_text.h"
#include "regex/re_lex.h"
#include "regex/re_visited.h"
#include "values/diagnostics.h"

const char* (*regex_text_lookup)(RegexMachine* m);

namespace {

constexpr int searching = 10;

// An entry with run n stands for n + 1 choices of the same state, at position, position - 1, ...,
// position - n, the first on top: the shorter ends of a closure over one character, its exits.
struct MatchChoice {
    RegexState* state;
    const char* position;
    const char* attempt;   // REmatch only
    int32_t flag;
    uint32_t run;
};

MatchChoice* match_stack;
size_t match_capacity;

// The parts of the walk under way kept in memory rather than in registers: few states need
// them, and a register would be saved around every library call of the walk (measured: 1-2% of
// a walk, and a spilled stack top where the walk hands over to the recording instance).
struct WalkMemory {
    const char* end;          // the subject's end
    const char* text_start;   // where "^" holds
    const char* floor;        // the first byte a word assertion may look back at
    size_t* length;           // where a longest walk stores the length of its match
    RegexMachine* machine;    // being walked
    // Handed over to the recording instance.
    size_t top;
    const char* best_start;
    const char* best_end;
};
WalkMemory walk_memory;

// The walk is the last resort (the automaton could not answer), so the message names the
// expression to simplify.
[[noreturn]] void stack_exhausted() {
    flush_program_output();
    const char* text = walk_memory.machine && regex_text_lookup ? regex_text_lookup(walk_memory.machine) : nullptr;
    if (!text) {
        std::fputs("out of memory for RE run time stack\n", stderr);
    } else {
        size_t n = std::strlen(text);
        if (n <= shown_regex_bytes)
            std::fprintf(stderr, "out of memory for RE run time stack: simplify the regular expression /%s/\n", text);
        else
            std::fprintf(stderr,
                         "out of memory for RE run time stack: simplify the regular expression /%.*s.../ (%zu bytes)\n",
                         static_cast<int>(shown_regex_bytes), text, n);
    }
    std::fflush(stderr);
    std::exit(regex_panic_status);
}

void grow_match_stack() {
    if (match_capacity >= match_stack_ceiling) stack_exhausted();
    size_t bigger = match_capacity + match_stack_step;
    auto* grown = static_cast<MatchChoice*>(std::malloc(bigger * sizeof(MatchChoice)));
    if (!grown) report_out_of_memory();
    if (match_capacity) std::memcpy(grown, match_stack, match_capacity * sizeof(MatchChoice));
    std::free(match_stack);
    match_stack = grown;
    match_capacity = bigger;
}

// Pushes one choice; `attempt` is the match attempt it belongs to (null for REtest).
inline void push_choice(size_t& top, RegexState* state, const char* position, const char* attempt,
                        int f) {
    if (top == match_capacity) grow_match_stack();
    match_stack[top++] = {state, position, attempt, f, 0};
}

// Pushes the choices of state at low .. high - 1, the last one on top, as run entries.
inline void push_run_choices(size_t& top, RegexState* state, const char* low, const char* high,
                             const char* attempt, int f) {
    while (low < high) {
        size_t n = std::min<size_t>(static_cast<size_t>(high - low), UINT32_MAX);
        if (top == match_capacity) grow_match_stack();
        match_stack[top++] = {state, low + n - 1, attempt, f, static_cast<uint32_t>(n - 1)};
        low += n;
    }
}


// A marked loop back edge that finds its own exit choice, at the same place and in the same mode,
// still pending has gone round without consuming anything: going on would only repeat it.
inline bool round_repeats(size_t top, const RegexState* exit, const char* s, int flag,
                          const char* attempt) {
    for (size_t i = top; i-- > 0;) {
        const MatchChoice& c = match_stack[i];
        if (c.state == exit && c.flag == flag && c.attempt == attempt && c.position - c.run <= s &&
            s <= c.position)
            return true;
    }
    return false;
}

inline bool is_fixed_text(const RegexState* m) { return m[0].kind == st_string && m[1].kind == st_accept; }

// A machine that is one set of characters, once (/[ab]/) or repeated (/[ab]+/, /a+/): its leftmost
// match starts at the first member, and a repeated set runs over every member that follows.
inline bool is_char_set(const RegexState* m, bool* repeated) {
    bool one_char = m[0].kind == st_string && m[0].length == 1;
    if (m[0].kind != st_class && !one_char) return false;
    if (m[1].kind == st_accept) {
        *repeated = false;
        return m[0].kind == st_class;   // one character alone is a fixed text
    }
    *repeated = true;
    return m[1].kind == st_fork_target && m[1].offset == -1 && m[2].kind == st_accept;
}

inline bool is_member(const RegexState* set, unsigned char c) {
    return set->kind == st_class ? class_has(set->bitmap, c) : c == static_cast<unsigned char>(set->text[0]);
}

inline const char* find_in_class(const char* s, const char* end, const uint8_t* bitmap) {
    for (; s < end; ++s)
        if (class_has(bitmap, static_cast<unsigned char>(*s))) return s;
    return nullptr;
}

inline const char* find_member(const char* s, const char* end, const RegexState* set) {
    if (set->kind == st_string) return static_cast<const char*>(std::memchr(s, set->text[0], static_cast<size_t>(end - s)));
    return find_in_class(s, end, set->bitmap);
}

// A loop back edge onto one state that consumes one character (/xa+/, /[ab]*c/, /\n\n+/): the walk
// takes all its repetitions in one scan and keeps their shorter ends as one run choice.
inline bool closes_one_char_loop(const RegexState* back) {
    if (back->offset != -1) return false;
    const RegexState* body = back - 1;
    return body->kind == st_class || body->kind == st_any || (body->kind == st_string && body->length == 1);
}

inline bool in_loop_set(const RegexState* body, unsigned char c) {
    switch (body->kind) {
    case st_class: return class_has(body->bitmap, c);
    case st_any: return true;
    default: return c == static_cast<unsigned char>(body->text[0]);
    }
}

// Whether next, entered with the searching flag off, fails at once at every position that holds a
// member of the loop's set, none of them being the start of the text: then the shorter ends of the
// run can be dropped unseen.  Only tests without side effects qualify.
inline bool cannot_follow(const RegexState* body, const RegexState* next) {
    switch (next->kind) {
    case st_end:
    case st_start:
    case st_start_end:
        return true;
    case st_string:
    case st_string_end:
        return next->length > 0 && !in_loop_set(body, static_cast<unsigned char>(next->text[0]));
    case st_class:
    case st_class_end:
        if (body->kind == st_any) return false;
        if (body->kind == st_string)
            return !class_has(next->bitmap, static_cast<unsigned char>(body->text[0]));
        for (int i = 0; i < 32; ++i)
            if (body->bitmap[i] & next->bitmap[i]) return false;
        return true;
    default:
        return false;
    }
}

// The one place in a run, before end, where next can hold when it must end the subject.
inline const char* only_place(const RegexState* next, const char* end) {
    switch (next->kind) {
    case st_string_end: return end - next->length;
    case st_class_end:
    case st_any_end: return end - 1;
    default: return nullptr;
    }
}

// The ends of the runs scanned so far in one walk.  A failing unanchored walk retries the same
// run from each later start; remembering where it ends keeps that linear.  One table serves both
// walks (they are not reentrant); a walk that met no such loop leaves nothing to clear.
class RunEnds {
public:
    void start_walk() {
        if (!used_) return;
        for (Slot& slot : slots_) slot.body = nullptr;
        used_ = false;
    }

    const char* find(const RegexState* body, const char* s, const char* end) {
        used_ = true;
        Slot& slot = slots_[(reinterpret_cast<uintptr_t>(body) / sizeof(RegexState)) % slot_count];
        if (slot.body == body && s <= slot.to) {
            if (slot.from <= s) return slot.to;
            // Backtracking asks about earlier starts too: a run that reaches the known one joins it.
            const char* e = s;
            while (e < slot.from && in_loop_set(body, static_cast<unsigned char>(*e))) ++e;
            if (e == slot.from) {
                slot.from = s;
                return slot.to;
            }
        }
        const char* e = s;
        switch (body->kind) {
        case st_class:
            while (e < end && class_has(body->bitmap, static_cast<unsigned char>(*e))) ++e;
            break;
        case st_any:
            e = end;
            break;
        default:
            while (e < end && *e == body->text[0]) ++e;
            break;
        }
        slot = {body, s, e};
        return e;
    }

private:
    static constexpr size_t slot_count = 4;
    struct Slot {
        const RegexState* body = nullptr;
        const char* from = nullptr;
        const char* to = nullptr;
    };
    Slot slots_[slot_count];
    bool used_ = false;
};

RunEnds run_ends;
Visited visited;

}  // namespace

// For the unit tests alone (declared in tests/unit/test_hooks.h).
size_t match_stack_capacity() { return match_capacity; }

const char* fixed_text_of_regex(RegexMachine* machine, size_t* length) {
    const RegexState* m = first_state(machine);
    if (!is_fixed_text(m)) return nullptr;
    *length = m->length;
    return m->text;
}

namespace {

// The instances of the state walk, kept out of line so that the shortcuts above them cost no
// large frame.  The recording ones go on where a plain one handed over.
[[gnu::noinline]] int test_walk(const char* subject, const char* end, RegexState* m);
[[gnu::noinline]] const char* longest_walk(const char* text_start, const char* subject, const char* end,
                                           RegexState* m, size_t* length);
[[gnu::noinline]] bool recording_test_walk();
[[gnu::noinline]] const char* recording_longest_walk();

}  // namespace

RegexMachine* (*regex_case_hook)(RegexMachine* m);

namespace {
int test_machine(const char* subject, size_t subject_length, RegexMachine* machine);
const char* match_machine(const char* text_start, const char* subject, const char* end,
                          RegexMachine* machine, size_t* length);

// IGNORECASE in use: the machine is looked up first, out of the way of the common calls.
[[gnu::noinline]] int test_through_hook(const char* subject, size_t subject_length, RegexMachine* machine) {
    return test_machine(subject, subject_length, regex_case_hook(machine));
}
[[gnu::noinline]] const char* match_through_hook(const char* text_start, const char* subject,
                                                 const char* end, RegexMachine* machine, size_t* length) {
    return match_machine(text_start, subject, end, regex_case_hook(machine), length);
}
}  // namespace

int REtest(const char* subject, size_t subject_length, RegexMachine* machine) {
    if (regex_case_hook) [[unlikely]]
        return test_through_hook(subject, subject_length, machine);
    return test_machine(subject, subject_length, machine);
}

const char* REmatch_at(const char* text_start, const char* subject, const char* end, RegexMachine* machine,
                       size_t* length) {
    if (regex_case_hook) [[unlikely]]
        return match_through_hook(text_start, subject, end, machine, length);
    return match_machine(text_start, subject, end, machine, length);
}

namespace {

inline int test_machine(const char* subject, size_t subject_length, RegexMachine* machine) {
    RegexState* m = first_state(machine);
    const char* end = subject + subject_length;
    if (is_fixed_text(m)) return find_text(subject, end, m->text, m->length) != nullptr;
    bool repeated;
    if (is_char_set(m, &repeated)) return find_member(subject, end, m) != nullptr;
    switch (dfa_test(machine, subject, end)) {
    case DfaAnswer::yes: return 1;
    case DfaAnswer::no: return 0;
    default: return test_walk(subject, end, m);
    }
}

// The walk starts at subject; "^" holds only where subject is the text's own start.
inline const char* match_machine(const char* text_start, const char* subject, const char* end,
                                 RegexMachine* machine, size_t* length) {
    RegexState* m = first_state(machine);
    if (is_fixed_text(m)) {
        const char* p = find_text(subject, end, m->text, m->length);
        *length = p ? m->length : 0;
        return p;
    }
    bool repeated;
    if (is_char_set(m, &repeated)) {
        const char* p = find_member(subject, end, m);
        const char* e = p ? p + 1 : nullptr;
        if (p && repeated)
            while (e < end && is_member(m, static_cast<unsigned char>(*e))) ++e;
        *length = static_cast<size_t>(e - p);
        return p;
    }
    const char* start;
    // Word assertions look back at most to the text's start, or to the subject's when the text's
    // is not at hand (set in two halves, so that the subject need not be kept across the call).
    if (!text_start) walk_memory.floor = subject;
    switch (dfa_match(machine, text_start, subject, end, &start, length)) {
    case DfaAnswer::yes: return start;
    case DfaAnswer::no: *length = 0; return nullptr;
    default:
        if (text_start) walk_memory.floor = text_start;
        return longest_walk(text_start, start, end, m, length);
    }
}

}  // namespace

const char* REmatch(const char* subject, size_t subject_length, RegexMachine* machine, size_t* length) {
    return REmatch_at(subject, subject, subject + subject_length, machine, length);
}

namespace {

// One walk for both matchers.  A test stops at the first accept and returns whether it reached
// one; a longest walk explores every branch, keeps the best match, drops choices that cannot beat
// it, and returns the best start with its length.  The attempt start and the best match exist only
// in the longest walk: in a test they stay null and the code that keeps them compiles away.
//
// A walk starts without the record of explored configurations (its checks would cost the many
// short walks a tenth of their time); once it has backtracked enough to need one, it hands over
// to the recording instance, which goes on from the choices on the stack.
template <bool longest, bool recording>
[[gnu::always_inline]] inline auto walk(const char* subject, RegexState* m) {
    const char* s = subject;
    const char* const end = walk_memory.end;
    const char* attempt = nullptr;
    const char* best_start = recording ? walk_memory.best_start : nullptr;
    const char* best_end = recording ? walk_memory.best_end : nullptr;
    int flag = searching;
    size_t top = recording ? walk_memory.top : 0;
    RunEnds& runs = run_ends;
    if constexpr (!recording) {
        runs.start_walk();
        visited.start_walk(m, subject);
    }
    // Forks and searching states, the places where paths meet, prune a configuration explored
    // before.
    auto explored = [&] { return recording && visited.seen<longest>(m, s, flag, attempt); };
    auto push = [&](RegexState* state, const char* position, int f) {
        push_choice(top, state, position, attempt, f);
    };
    auto push_run = [&](RegexState* state, const char* low, const char* high, int f) {
        push_run_choices(top, state, low, high, attempt, f);
    };
    auto word_behind = [](const char* at) {
        return at > walk_memory.floor && is_word_byte(static_cast<unsigned char>(at[-1]));
    };
    auto word_ahead = [&end](const char* at) { return at != end && is_word_byte(static_cast<unsigned char>(*at)); };
    // Starts the attempt at x unless it has begun; false when it could only lose to the best.
    auto begin = [&](const char* x) {
        if constexpr (longest) {
            if (attempt) return true;
            if (best_start && x > best_start) return false;
            attempt = x;
        }
        (void)x;
        return true;
    };
    // An anchor fixes where the attempt starts, with no pruning.
    auto anchor = [&] {
        if constexpr (longest) attempt = s;
    };
    auto record = [&] {
        if (!best_start || attempt < best_start || (attempt == best_start && s > best_end)) {
            best_start = attempt;
            best_end = s;
        }
    };

    if constexpr (recording) goto fail;
    for (;;) {
        switch (m->kind + flag) {
        case st_string:
            if (static_cast<size_t>(end - s) < m->length || std::memcmp(s, m->text, m->length) != 0 || !begin(s))
                goto fail;
            s += m->length;
            ++m;
            break;
        case st_string + searching: {
            if (explored()) goto fail;
            const char* p = find_text(s, end, m->text, m->length);
            if (!p) goto fail;
            push(m, p + 1, searching);
            if (!begin(p)) goto fail;
            s = p + m->length;
            ++m;
            flag = 0;
            break;
        }
        case st_string_end:
            if (static_cast<size_t>(end - s) != m->length || std::memcmp(s, m->text, m->length) != 0 || !begin(s))
                goto fail;
            s += m->length;
            ++m;
            break;
        case st_string_end + searching: {
            if (static_cast<size_t>(end - s) < m->length) goto fail;
            const char* t = end - m->length;
            if (std::memcmp(t, m->text, m->length) != 0 || !begin(t)) goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        }
        case st_class:
            if (s == end || !class_has(m->bitmap, static_cast<unsigned char>(*s)) || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_class + searching: {
            if (explored()) goto fail;
            const char* p = find_in_class(s, end, m->bitmap);
            if (!p) goto fail;
            s = p + 1;
            push(m, s, searching);
            if (!begin(p)) goto fail;
            ++m;
            flag = 0;
            break;
        }
        case st_class_end:
            if (s + 1 != end || !class_has(m->bitmap, static_cast<unsigned char>(*s)) || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_class_end + searching:
            if (s == end || !class_has(m->bitmap, static_cast<unsigned char>(end[-1])) ||
                !begin(end - 1))
                goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        case st_any:
            if (s == end || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_any + searching:
            if (s == end || explored()) goto fail;
            ++s;
            push(m, s, searching);
            if (!begin(s - 1)) goto fail;
            ++m;
            flag = 0;
            break;
        case st_any_end:
            if (s + 1 != end || !begin(s)) goto fail;
            ++s;
            ++m;
            break;
        case st_any_end + searching:
            if (s == end) goto fail;
            if (!begin(end - 1)) goto fail;
            s = end;
            ++m;
            flag = 0;
            break;
        case st_start:
        case st_start + searching:
            if (s != walk_memory.text_start) goto fail;
            anchor();
            ++m;
            flag = 0;
            break;
        case st_start_end:
        case st_start_end + searching:
            if (s != walk_memory.text_start || s != end) goto fail;
            anchor();
            ++m;
            flag = 0;
            break;
        case st_end:
            if (s != end || !begin(s)) goto fail;
            ++m;
            break;
        case st_end + searching:
            s = end;
            if (!begin(s)) goto fail;
            ++m;
            flag = 0;
            break;
        case st_word_boundary:
        case st_not_word_boundary:
        case st_word_start:
        case st_word_end:
            if (!word_assertion_holds(m->kind, word_behind(s), word_ahead(s)) || !begin(s))
                goto fail;
            ++m;
            break;
        case st_word_boundary + searching:
        case st_not_word_boundary + searching:
        case st_word_start + searching:
        case st_word_end + searching: {
            if (explored()) goto fail;
            const char* p = s;
            while (!word_assertion_holds(m->kind, word_behind(p), word_ahead(p))) {
                if (p == end) goto fail;
                ++p;
            }
            if (p != end) push(m, p + 1, searching);
            if (!begin(p)) goto fail;
            s = p;
            ++m;
            flag = 0;
            break;
        }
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
        case st_fork_next + searching: {
            RegexState* target = m + m->offset;
            if constexpr (!longest)
                if (target->kind == st_accept) return true;
            if (explored()) goto fail;
            push(target, s, flag);
            ++m;
            break;
        }
        case st_fork_target:
        case st_fork_target + searching:
            if constexpr (!longest)
                if (m[1].kind == st_accept) return true;
            if (explored()) goto fail;
            if (flag == 0 && (!longest || attempt) && closes_one_char_loop(m)) {
                // s is past one repetition; the others are taken at once.
                const char* e = runs.find(m - 1, s, end);
                // Before an accept the shorter ends are shorter matches from the same start.
                if (m[1].kind != st_accept && !cannot_follow(m - 1, m + 1)) {
                    const char* t = only_place(m + 1, end);
                    if (!t) push_run(m + 1, s, e, flag);
                    else if (s <= t && t < e) push_run(m + 1, t, t + 1, flag);
                }
                s = e;
                ++m;
                break;
            }
            if (m->guard && round_repeats(top, m + 1, s, flag, attempt)) goto fail;
            push(m + 1, s, flag);
            m += m->offset;
            break;
        case st_accept:
            if constexpr (!longest) return true;
            if (!attempt) attempt = s;
            record();
            goto fail;
        case st_accept + searching:
            if constexpr (!longest) return true;
            // A trailing /.*/ takes the rest of the subject.
            if (!attempt) {
                attempt = s;
            } else {
                s = end;
            }
            record();
            goto fail;
        default:
            regex_panic(longest ? "unexpected case in REmatch" : "unexpected case in REtest");
        }
        continue;
    fail:
        if constexpr (!recording) {
            if (visited.tick()) [[unlikely]] {
                if (visited.start(s, end)) {
                    walk_memory.top = top;
                    walk_memory.best_start = best_start;
                    walk_memory.best_end = best_end;
                    if constexpr (longest)
                        return recording_longest_walk();
                    else
                        return recording_test_walk();
                }
            }
        }
        for (;;) {
            if (top == 0) {
                if constexpr (longest) {
                    size_t n = best_start ? static_cast<size_t>(best_end - best_start) : 0;
                    *walk_memory.length = n;
                    return best_start;
                } else {
                    return false;
                }
            }
            MatchChoice& c = match_stack[top - 1];
            if (longest && best_start && c.attempt && c.attempt > best_start) {
                --top;   // the whole run shares the attempt
                continue;
            }
            if (recording && c.run) {
                const char* low = c.position - c.run;
                const char* q =
                    visited.unexplored_exit<longest>(c.state, low, c.position, c.attempt);
                if (!q) {
                    --top;
                    continue;
                }
                c.run = static_cast<uint32_t>(q - low);
                c.position = q;
            }
            const char* p = c.position;
            if (c.run) {
                --c.run;
                --c.position;
            } else {
                --top;
            }
            if (longest && best_start && !c.attempt && p > best_start) continue;
            m = c.state;
            s = p;
            flag = c.flag;
            if constexpr (longest) attempt = c.attempt;
            break;
        }
    }
}

bool recording_test_walk() { return walk<false, true>(visited.subject(), nullptr); }

const char* recording_longest_walk() { return walk<true, true>(visited.subject(), nullptr); }

int test_walk(const char* subject, const char* end, RegexState* m) {
    walk_memory.text_start = subject;
    walk_memory.end = end;
    walk_memory.machine = machine_at(m);
    walk_memory.floor = subject;
    return walk<false, false>(subject, m);
}

const char* longest_walk(const char* text_start, const char* subject, const char* end, RegexState* m,
                         size_t* length) {
    walk_memory.text_start = text_start;
    walk_memory.end = end;
    walk_memory.length = length;
    walk_memory.machine = machine_at(m);
    return walk<true, false>(subject, m);
}

}  // namespace
