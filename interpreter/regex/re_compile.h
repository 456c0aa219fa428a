// The regular-expression compiler: states, fragments, the operator-precedence parser.
//
// A machine is one contiguous heap array of RegexState ending in st_accept; jumps and forks hold
// offsets in states relative to themselves, so arrays are moved and joined by plain copies.
// Storage comes from the general heap (regex_alloc / regex_resize), never from the pool.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum RegexKind : uint8_t {
    st_string = 0,
    st_class = 1,
    st_any = 2,
    st_start = 3,
    st_end = 4,
    st_skip = 5,
    st_jump = 6,
    st_fork_next = 7,
    st_fork_target = 8,
    st_accept = 9,
    st_string_end = 20,
    st_class_end = 21,
    st_any_end = 22,
    st_start_end = 23,
    // Zero-width tests of the byte before a position and the byte at it (GNU operators).
    st_word_boundary = 40,       // \y
    st_not_word_boundary = 41,   // \B
    st_word_start = 42,          // \<
    st_word_end = 43,            // \>
    // Only in a machine compiled with its groups: records the position in slot `offset` (2n at
    // the start of group n, 2n + 1 at its end).
    st_save = 44,
};
constexpr int st_end_variant = 20;   // added to kinds 0..3 by a folded "$"
inline bool is_end_variant(int kind) { return kind >= st_string_end && kind <= st_start_end; }
inline bool is_word_assertion(int kind) { return kind >= st_word_boundary && kind <= st_word_end; }

// Word characters of the GNU operators: letters, digits and "_".
inline bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Whether a word assertion holds between a byte that is (behind) or is not a word character and
// one that is (ahead) or is not; the text's start and end count as non-word.
inline bool word_assertion_holds(int kind, bool behind, bool ahead) {
    switch (kind) {
    case st_word_boundary: return behind != ahead;
    case st_not_word_boundary: return behind == ahead;
    case st_word_start: return !behind && ahead;
    default: return behind && !ahead;
    }
}

struct RegexState {
    uint8_t kind;
    uint8_t length;      // text length of the string kinds
    uint8_t guard;       // st_fork_target closing a loop whose body can match the empty string
    union {
        const char* text;         // string kinds: `length` bytes (NUL ones too) and a NUL, owned by the machine
        const uint8_t* bitmap;    // class kinds: 32 bytes, interned and shared
        int32_t offset;           // jump and fork kinds
    };
};

// The machine is its first state; other modules see only the opaque pointer.
struct RegexMachine : RegexState {};
inline RegexState* first_state(RegexMachine* m) { return m; }
inline RegexMachine* machine_at(RegexState* s) { return static_cast<RegexMachine*>(s); }

struct RegexFragment {
    RegexState* first;
    RegexState* final;   // its st_accept
};

// Largest machine: 4M states (64 MiB), far beyond any written or generated pattern (20,000
// alternative words take 60,000), yet a bound on nested intervals, whose copies multiply.
constexpr size_t regex_max_states = size_t{1} << 22;

constexpr int regex_stack_size = 64;   // both parser stacks

// Compile errors and their messages, defined once: RegexError and regex_error_text derive from it.
#define REGEX_ERRORS(X)                                                     \
    X(missing_lparen, "missing '('")                                        \
    X(missing_rparen, "missing ')'")                                        \
    X(bad_class, "bad class -- [], [^] or [")                               \
    X(missing_operand, "missing operand")                                   \
    X(too_large, "resource exhaustion -- regular expression too large")     \
    X(unknown_class_name, "unknown character class name")                  \
    X(interval_order, "bad interval -- {n,m} with n greater than m")        \
    X(interval_count, "bad interval -- count above 255")

enum class RegexError : int16_t {
    none = 0,
#define REGEX_ERROR_NAME(name, text) name,
    REGEX_ERRORS(REGEX_ERROR_NAME)
#undef REGEX_ERROR_NAME
};

extern RegexError regex_error_code;   // of the last failed compilation
const char* regex_error_text(RegexError e);

// Null after a compile error, with regex_error_code set.  Every byte of the pattern is a character,
// NUL included; pattern[length] must be NUL.
RegexMachine* REcompile(const char* pattern, size_t length);
inline RegexMachine* REcompile(const char* pattern) { return REcompile(pattern, std::char_traits<char>::length(pattern)); }
// The same machine with a st_save at each end of each parenthesised group, numbered from 1 in
// the order of their "(", for the group walk alone (re_groups); *groups is their count.
RegexMachine* REcompile_with_groups(const char* pattern, size_t length, int* groups);
// Frees a machine and its texts (its automaton must have been forgotten first).
void REfree(RegexMachine* m);

// Compile failure: unwinds to REcompile, which reclaims the fragments built so far.
struct RegexFailure {
    RegexError code;
};
[[noreturn]] void regex_fail(RegexError code);
// The status the engine ends the process with on a panic or an exhausted matching stack: 100,
// or 2 in the modern profile, where every fatal error is 2 (set at start-up).
extern int regex_panic_status;
[[noreturn]] void regex_panic(const char* message);
void* regex_alloc(size_t bytes);
void* regex_resize(void* block, size_t bytes);

RegexFragment fragment_of_kind(int kind);
RegexFragment fragment_string(const char* text, size_t length);   // takes over the text
RegexFragment fragment_class(const uint8_t* bitmap);
RegexFragment fragment_empty();   // matches the empty string: one jump to its accept
void fragment_concat(RegexFragment* a, RegexFragment* b);
void fragment_alternate(RegexFragment* a, RegexFragment* b);
void fragment_star(RegexFragment* a);
void fragment_plus(RegexFragment* a);
void fragment_optional(RegexFragment* a);
// a{min,max}; max is repeat_unbounded for {min,}.
constexpr int repeat_unbounded = -1;
void fragment_repeat(RegexFragment* a, int min, int max);
void fragment_free(RegexFragment* f);
// A fragment under construction that frees itself unless it is released, so that a compile
// failure unwinding past it leaves nothing allocated.
struct FragmentHolder {
    RegexFragment f{nullptr, nullptr};
    FragmentHolder() = default;
    explicit FragmentHolder(RegexFragment g) : f(g) {}
    FragmentHolder(const FragmentHolder&) = delete;
    FragmentHolder& operator=(const FragmentHolder&) = delete;
    ~FragmentHolder() { fragment_free(&f); }
    RegexFragment release() {
        RegexFragment g = f;
        f = {nullptr, nullptr};
        return g;
    }
};
bool fragment_can_be_empty(const RegexFragment* f);

// Number of states of a machine, its accept included.
size_t regex_state_count(const RegexMachine* m);
// One line per state, "index kind operand", for tests and debugging.
std::string regex_dump(RegexMachine* m);
