// Operator-precedence compiler of regular expressions into state machines.
#include "regex/re_compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

#include "regex/re_lex.h"
#include "values/diagnostics.h"

// Turns a pattern into one array of states ending in st_accept. REcompile takes tokens from
// RE_lex, keeps operands as separately allocated fragments on one stack and operators on another,
// and lets the precedence table decide when an operator is applied to the topmost fragments. The
// fragment functions build, join and copy those arrays, and ownership moves into the result.
// Alternatives wait in a side table until the alternation is needed as a single machine. A pattern
// error unwinds from regex_fail to REcompile, which returns null. Error code and group numbering
// are globals, so one compilation must finish before another starts.
RegexError regex_error_code;

// The texts expand from the same list as the enum, after an empty one for none, so the code itself
// is the index.
const char* regex_error_text(RegexError e) {
#define REGEX_ERROR_TEXT(name, text) text,
    static constexpr const char* texts[] = {"", REGEX_ERRORS(REGEX_ERROR_TEXT)};
#undef REGEX_ERROR_TEXT
    return texts[static_cast<size_t>(e)];
}

namespace {

// Rows: the operator on top of the stack; columns: the incoming token (tok_end .. tok_rparen).
// 0 shift; 1 shift and reduce this entry once the one above it is reduced; 2 reduce;
// negative: the negated RegexError, -7 an internal failure.
static_assert(static_cast<int>(RegexError::missing_lparen) == 1 &&
              static_cast<int>(RegexError::missing_rparen) == 2);
// Or meeting cat shifts, so a|bc joins b and c first; cat meeting or reduces. An operator meeting
// its own kind reduces, so both binary ones group to the left. Rows and columns follow the numeric
// order of the tokens.
constexpr int8_t precedence[8][8] = {
    // end  or  cat star plus query lparen rparen
    {0, 0, 0, 0, 0, 0, 0, -1},    // bottom
    {2, 2, 0, 0, 0, 0, 0, 2},     // or
    {2, 2, 2, 0, 0, 0, 0, 2},     // cat
    {2, 2, 2, 2, 2, 2, -7, 2},    // star
    {2, 2, 2, 2, 2, 2, -7, 2},    // plus
    {2, 2, 2, 2, 2, 2, -7, 2},    // query
    {-2, 0, 0, 0, 0, 0, 0, 1},    // lparen
    {2, 2, 2, 2, 2, 2, -7, 2},    // rparen
};

// Once another entry has been shifted above this one, relation holds 0 or 1 and tells the
// reduction whether to go on into it.
struct OperatorEntry {
    int16_t token;
    int16_t relation;
    RegexInterval counts;   // tok_interval
};

// An interval is a closure: it takes the row and column of "*".
inline int precedence_index(int token) { return token == tok_interval ? tok_star : token; }

// The accept is not counted: a single-character fragment has length 1 but occupies two states.
inline size_t states_in(const RegexFragment* f) { return static_cast<size_t>(f->final - f->first); }

// The states come back uninitialised, so the caller has to fill each one, the accept included.
RegexState* new_states(size_t count) {
    if (count > regex_max_states) regex_fail(RegexError::too_large);
    return static_cast<RegexState*>(regex_alloc(count * sizeof(RegexState)));
}

// A fragment's array with room for count states.  A long concatenation grows its first fragment
// once per operand, so past a few KiB the room doubles, which keeps the copying linear.
RegexState* grow_states(RegexState* s, size_t count) {
    // The limit applies to the states wanted, not to the doubled room.
    if (count > regex_max_states) regex_fail(RegexError::too_large);
    size_t bytes = count * sizeof(RegexState);
    // Room left by an earlier doubling is used up before the block is resized again.
    if (malloc_usable_size(s) >= bytes) return s;
    // With 16-byte states, 300 of them need 4800 bytes and get 9600, enough to grow to 600 without
    // another copy.
    if (bytes > 4096) bytes *= 2;
    return static_cast<RegexState*>(regex_resize(s, bytes));
}

// Clears guard, so a caller that marks a loop must set guard after this call. Offsets fit 32 bits
// because a machine has at most 2^22 states.
inline void set_branch(RegexState* s, int kind, long offset) {
    s->kind = static_cast<uint8_t>(kind);
    s->length = 0;
    s->guard = 0;
    s->offset = static_cast<int32_t>(offset);
}

inline void set_accept(RegexState* s) {
    s->kind = st_accept;
    s->length = 0;
    s->guard = 0;
    s->text = nullptr;
}

bool is_string_kind(int kind) { return kind == st_string || kind == st_string_end; }

}  // namespace

// The code is stored before the throw because REcompile's handler drops the exception, leaving its
// callers only the global to read.
void regex_fail(RegexError code) {
    regex_error_code = code;
    throw RegexFailure{code};
}

int regex_panic_status = 100;

void regex_panic(const char* message) {
    // The program's own output goes out first, so that it comes before the message.
    flush_program_output();
    std::fprintf(stderr, "REcompile() - panic:  %s\n", message);
    std::fflush(stderr);
    std::exit(regex_panic_status);
}

// A machine too large for the engine is error 5; memory that runs out is the run's end.
void* regex_alloc(size_t bytes) {
    // malloc(0) may return null, which the next line would take for exhausted memory.
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) report_out_of_memory();
    return p;
}

void* regex_resize(void* block, size_t bytes) {
    // Resizing to zero bytes could free the block and return null, hence at least one byte.
    void* p = std::realloc(block, bytes ? bytes : 1);
    if (!p) report_out_of_memory();
    return p;
}

// The state's operand starts as a null text; callers then store the text, bitmap or offset that
// the kind needs.
RegexFragment fragment_of_kind(int kind) {
    RegexState* s = new_states(2);
    s[0].kind = static_cast<uint8_t>(kind);
    s[0].length = 0;
    s[0].guard = 0;
    s[0].text = nullptr;
    set_accept(&s[1]);
    return {s, s + 1};
}

// The length is kept in one byte, so a text may have at most 255 bytes. It must come from malloc,
// since fragment_free releases it, and needs a NUL after it, since fragment_copy copies length + 1
// bytes.
RegexFragment fragment_string(const char* text, size_t length) {
    RegexFragment f = fragment_of_kind(st_string);
    f.first->length = static_cast<uint8_t>(length);
    f.first->text = text;
    return f;
}

// The bitmap is borrowed: freeing the fragment leaves it alone.
RegexFragment fragment_class(const uint8_t* bitmap) {
    RegexFragment f = fragment_of_kind(st_class);
    f.first->bitmap = bitmap;
    return f;
}

RegexFragment fragment_empty() {
    RegexFragment f = fragment_of_kind(st_jump);
    f.first->offset = 1;
    return f;
}

// The first state of b lands on the accept of a, so jumps in a that led to its accept now enter b.
// Offsets are relative, so neither part needs adjusting. On failure both fragments are untouched
// and still belong to the caller.
void fragment_concat(RegexFragment* a, RegexFragment* b) {
    size_t n = states_in(a), m = states_in(b);
    if (n + m + 1 > regex_max_states) regex_fail(RegexError::too_large);
    auto* s = grow_states(a->first, n + m + 1);
    std::memcpy(s + n, b->first, (m + 1) * sizeof(RegexState));
    // Only the array goes; the texts it pointed to now belong to the joined fragment.
    std::free(b->first);
    *b = {nullptr, nullptr};
    *a = {s, s + n + m};
}

// Layout: fork, a, jump, b, accept. With one state in each, the fork at 0 goes to 1 or 3, and the
// jump at 2 skips b to the accept at 4.
void fragment_alternate(RegexFragment* a, RegexFragment* b) {
    size_t n = states_in(a), m = states_in(b);
    RegexState* s = new_states(n + m + 3);
    set_branch(&s[0], st_fork_next, static_cast<long>(n + 2));
    // This also copies the accept of a, which the jump then overwrites.
    std::memcpy(s + 1, a->first, (n + 1) * sizeof(RegexState));
    set_branch(&s[n + 1], st_jump, static_cast<long>(m + 1));
    std::memcpy(s + n + 2, b->first, (m + 1) * sizeof(RegexState));
    std::free(a->first);
    std::free(b->first);
    *b = {nullptr, nullptr};
    *a = {s, s + n + m + 2};
}

// Layout: fork, body, back fork, accept. For a one-state body the fork at 0 leads to 1 or to the
// accept at 3, and the fork at 2 returns to 1 or falls through to 3.
void fragment_star(RegexFragment* a) {
    size_t n = states_in(a);
    bool guard = fragment_can_be_empty(a);
    RegexState* s = new_states(n + 3);
    set_branch(&s[0], st_fork_next, static_cast<long>(n + 2));
    std::memcpy(s + 1, a->first, n * sizeof(RegexState));
    set_branch(&s[n + 1], st_fork_target, -static_cast<long>(n));
    s[n + 1].guard = guard;
    set_accept(&s[n + 2]);
    std::free(a->first);
    *a = {s, s + n + 2};
}

// The body stays at the front and a back fork replaces its accept, so the body is passed once
// before the choice to repeat.
void fragment_plus(RegexFragment* a) {
    size_t n = states_in(a);
    if (n + 2 > regex_max_states) regex_fail(RegexError::too_large);
    // Must be asked before the array changes: the walk looks for the old accept, and growing may
    // move the block.
    bool guard = fragment_can_be_empty(a);
    auto* s = grow_states(a->first, n + 2);
    set_branch(&s[n], st_fork_target, -static_cast<long>(n));
    s[n].guard = guard;
    set_accept(&s[n + 1]);
    *a = {s, s + n + 1};
}

// One fork in front leads either into the body or straight to its accept, n + 1 states ahead.
void fragment_optional(RegexFragment* a) {
    size_t n = states_in(a);
    RegexState* s = new_states(n + 2);
    set_branch(&s[0], st_fork_target, static_cast<long>(n + 1));
    std::memcpy(s + 1, a->first, (n + 1) * sizeof(RegexState));
    std::free(a->first);
    *a = {s, s + n + 1};
}

namespace {

// An independent copy: string states get their own texts, bitmaps stay shared.
RegexFragment fragment_copy(const RegexFragment* a) {
    const size_t n = states_in(a);
    RegexState* s = new_states(n + 1);
    // The copied string states still point to the texts of a until the loop replaces them.
    std::memcpy(s, a->first, (n + 1) * sizeof(RegexState));
    size_t i = 0;
    try {
        for (; i < n; ++i) {
            if (!is_string_kind(s[i].kind)) continue;
            auto* text = static_cast<char*>(regex_alloc(s[i].length + 1u));
            std::memcpy(text, a->first[i].text, s[i].length + 1u);
            s[i].text = text;
        }
    } catch (...) {
        // Only the states before i own their texts; the later ones still share those of a, which
        // must survive.
        for (size_t k = 0; k < i; ++k)
            if (is_string_kind(s[k].kind)) std::free(const_cast<char*>(s[k].text));
        std::free(s);
        throw;
    }
    return {s, s + n};
}

}  // namespace

// a{min,max} as min copies of a, then either a closure (max unbounded) or max - min nested
// optional copies, a(a(a)?)?, which try each further copy only after the one before matched.
// The size is checked before anything is built: the copies multiply it.
void fragment_repeat(RegexFragment* a, int min, int max) {
    // min and max must not be negative, apart from repeat_unbounded, and a bounded max must not be
    // below min, or the size below wraps around.
    const size_t n = states_in(a);
    const size_t k = static_cast<size_t>(min);
    size_t states;
    if (max == repeat_unbounded)
        states = min == 0 ? n + 2 : k * n + 1;
    else
        states = k * n + static_cast<size_t>(max - min) * (n + 1);
    if (max == 0) states = 1;
    if (states + 1 > regex_max_states) regex_fail(RegexError::too_large);

    if (max == repeat_unbounded && min == 0) {
        fragment_star(a);
        return;
    }
    if (max == 0) {   // matches the empty text
        RegexFragment empty = fragment_empty();
        fragment_free(a);
        *a = empty;
        return;
    }
    // Holders free the partial copies if a later step throws; a itself stays with the caller
    // throughout.
    FragmentHolder rest;   // what follows the min required copies
    int required = min;
    if (max == repeat_unbounded) {
        rest.f = fragment_copy(a);
        fragment_plus(&rest.f);
        // The closure already matches one required copy, so a{3,} becomes a, a, a+.
        --required;
    } else if (max > min) {
        rest.f = fragment_copy(a);
        fragment_optional(&rest.f);
        // Builds from the inside out: for two optional copies, a? is appended to a fresh a and the
        // whole made optional, giving (a(a)?)?.
        for (int i = max - min; i > 1; --i) {
            FragmentHolder outer(fragment_copy(a));
            fragment_concat(&outer.f, &rest.f);
            fragment_optional(&outer.f);
            rest.f = outer.release();
        }
    }
    // Nothing is required before the rest, as in a{0,3} or a{1,}, so the rest replaces a.
    if (required == 0) {
        fragment_free(a);
        *a = rest.release();
        return;
    }
    if (required > 1) {
        // An untouched unit is kept because a grows in the loop and copying it would multiply the
        // count. For three copies the loop adds one and the unit itself is the last.
        FragmentHolder unit(fragment_copy(a));
        for (int i = required; i > 2; --i) {
            FragmentHolder copy(fragment_copy(&unit.f));
            fragment_concat(a, &copy.f);
        }
        fragment_concat(a, &unit.f);
    }
    // An exact count such as a{2} has no rest, and its holder is still null.
    if (rest.f.first) fragment_concat(a, &rest.f);
}

// Does nothing on a fragment that was moved away or already freed, since both are left null. Class
// bitmaps are shared and are not released.
void fragment_free(RegexFragment* f) {
    if (!f->first) return;
    for (RegexState* s = f->first; s < f->final; ++s)
        if (is_string_kind(s->kind)) std::free(const_cast<char*>(s->text));
    std::free(f->first);
    *f = {nullptr, nullptr};
}

// A loop over a body that can match the empty string could go round forever without consuming;
// the matchers stop such a round when its back edge is marked.
bool fragment_can_be_empty(const RegexFragment* f) {
    // Follows the paths that consume nothing and asks whether one reaches the accept. Assertions
    // count as passable, so the answer can be true for a body that matches the empty text only in
    // some places.
    const size_t count = states_in(f) + 1;
    std::vector<uint8_t> seen(count, 0);
    std::vector<size_t> work{0};
    while (!work.empty()) {
        size_t i = work.back();
        work.pop_back();
        // A state is expanded once, so loops inside the body cannot keep the walk going.
        if (i >= count || seen[i]) continue;
        seen[i] = 1;
        const RegexState& s = f->first[i];
        switch (s.kind) {
        case st_accept:
            return true;
        case st_start: case st_end: case st_skip: case st_start_end:
        case st_word_boundary: case st_not_word_boundary: case st_word_start: case st_word_end:
        case st_save:
            work.push_back(i + 1);
            break;
        case st_jump:
            work.push_back(i + s.offset);
            break;
        case st_fork_next: case st_fork_target:
            work.push_back(i + 1);
            // A negative offset wraps in size_t arithmetic and still gives the right earlier
            // index.
            work.push_back(i + s.offset);
            break;
        default:
            break;   // consumes a character
        }
    }
    return false;
}

namespace {

// The alternatives of a|b|c|... wait in the slot of the first one until the alternation is
// complete, and are then laid out once: a fork to the next alternative before each one but the
// last, and a jump to the common end after it.  Joining them one "|" at a time would copy the
// whole alternation at each, quadratic in its length.
class Alternations {
public:
    Alternations() = default;
    Alternations(const Alternations&) = delete;
    Alternations& operator=(const Alternations&) = delete;
    // After a failed compilation the alternatives still waiting here are on no operand stack, so
    // they are released here.
    ~Alternations() {
        if (!rest_) return;
        for (size_t i = 0; i < regex_stack_size; ++i)
            for (RegexFragment& f : rest_[i]) fragment_free(&f);
    }

    // b joins the alternatives of the slot below it, with those pending in its own slot.
    void add(RegexFragment* a, RegexFragment* b, size_t a_slot) {
        if (!rest_) rest_ = std::make_unique<std::vector<RegexFragment>[]>(regex_stack_size);
        auto& rest = rest_[a_slot];
        // The fragment goes in before those pending in its own slot, which keeps the written
        // order: in a|(b|c) slot 0 ends up with b, then c.
        rest.push_back(*b);
        *b = {nullptr, nullptr};
        auto& b_rest = rest_[a_slot + 1];
        rest.insert(rest.end(), b_rest.begin(), b_rest.end());
        b_rest.clear();
        (void)a;
    }

    // The slot's fragment as one machine of all its alternatives.
    void finish(RegexFragment* a, size_t slot) {
        if (!rest_ || rest_[slot].empty()) return;
        auto& rest = rest_[slot];
        // The first alternative is counted with the final accept, each other one with a fork and a
        // jump. For a|b|c with one state each: 2 + 3 + 3 = 8.
        size_t total = states_in(a) + 1;
        for (const RegexFragment& f : rest) total += states_in(&f) + 2;
        RegexState* s = new_states(total);
        RegexState* out = s;
        RegexState* last = s + total - 1;   // the accept
        auto place = [&](RegexFragment* f, bool more) {
            size_t n = states_in(f);
            if (more) set_branch(out++, st_fork_next, static_cast<long>(n + 2));
            // Only the last alternative brings its accept, which becomes that of the whole
            // machine.
            std::memcpy(out, f->first, (n + (more ? 0 : 1)) * sizeof(RegexState));
            out += n;
            if (more) {
                // In a|b|c the jump after a is state 2 and the accept is state 7, so its offset is
                // 5.
                set_branch(out, st_jump, static_cast<long>(last - out));
                ++out;
            }
            std::free(f->first);
            *f = {nullptr, nullptr};
        };
        place(a, true);
        for (size_t i = 0; i < rest.size(); ++i) place(&rest[i], i + 1 < rest.size());
        rest.clear();
        *a = {s, last};
    }

private:
    std::unique_ptr<std::vector<RegexFragment>[]> rest_;   // made at the first "|"
};

}  // namespace

namespace {

// Read by REcompile at each "("; set only for the length of a call to REcompile_with_groups.
bool with_groups;    // of the compilation under way
int group_count;

// Group n around a: save 2n, a, save 2n + 1.
void fragment_group(RegexFragment* a, int n) {
    RegexFragment open = fragment_of_kind(st_save);
    open.first->offset = 2 * n;
    try {
        fragment_concat(&open, a);
    } catch (...) {
        // The new fragment is not on the operand stack, so REcompile would not free it; a is, and
        // is left to it.
        fragment_free(&open);
        throw;
    }
    *a = open;
    RegexFragment close = fragment_of_kind(st_save);
    close.first->offset = 2 * n + 1;
    try {
        fragment_concat(a, &close);
    } catch (...) {
        fragment_free(&close);
        throw;
    }
}

}  // namespace

RegexMachine* REcompile_with_groups(const char* pattern, size_t length, int* groups) {
    with_groups = true;
    // REcompile numbers groups whether or not they are wanted and never resets the count, so it is
    // zeroed here.
    group_count = 0;
    RegexMachine* m = REcompile(pattern, length);
    // Reached after a pattern error too, since REcompile returns null instead of throwing.
    with_groups = false;
    *groups = group_count;
    return m;
}

RegexMachine* REcompile(const char* pattern, size_t length) {
    RegexFragment operands[regex_stack_size];
    int operand_count = 0;
    Alternations alternations;
    try {
        lex_start(pattern, length);
        // An empty pattern gives no operand to reduce, so its machine is made directly: a lone
        // accept.
        if (length == 0) {
            RegexState* s = new_states(1);
            set_accept(s);
            return machine_at(s);
        }
        OperatorEntry operators[regex_stack_size];
        int top = 0;
        // The bottom entry keeps relation 0 while operators lie above it, which stops a run of
        // reductions there.
        operators[0] = {tok_end, 0, {}};
        for (;;) {
            // The lexer builds an operand in the next free slot; it joins the stack only when the
            // count is raised below.
            int t = RE_lex(&operands[operand_count]);
            switch (t) {
            case tok_start: case tok_dollar: case tok_any: case tok_class: case tok_string:
            case tok_skip: case tok_empty: case tok_assertion:
                // Counted before the test, so the operand just read is also freed on failure. The
                // stack therefore holds at most 63, leaving a slot for the lexer.
                if (++operand_count == regex_stack_size) regex_fail(RegexError::too_large);
                continue;
            default:
                break;
            }
            for (;;) {
                if (t == tok_end && top == 0) {
                    if (operand_count != 1) regex_panic("values still on machine stack");
                    // A top-level alternation may still be pending, as no later operator called
                    // for it.
                    alternations.finish(&operands[0], 0);
                    return machine_at(operands[0].first);
                }
                int v = precedence[precedence_index(operators[top].token)][precedence_index(t)];
                operators[top].relation = static_cast<int16_t>(v);
                if (v == 2) {
                    for (;;) {
                        int op = operators[top].token;
                        bool binary = op == tok_or || op == tok_cat;
                        // Checked before the stack is indexed, so too few operands are an error in
                        // the pattern and not a read below the stack.
                        if (operand_count < (binary ? 2 : 1)) regex_fail(RegexError::missing_operand);
                        RegexFragment* topf = &operands[operand_count - 1];
                        const size_t top_slot = static_cast<size_t>(operand_count - 1);
                        // Or only queues its right side, and parentheses leave the queue open.
                        // Other operators need whole machines: in (a|b)* the slot holds just a
                        // until finish adds b, and the star would otherwise repeat a alone.
                        if (op == tok_or) {
                            alternations.add(topf - 1, topf, top_slot - 1);
                        } else if (op != tok_lparen && op != tok_rparen) {
                            alternations.finish(topf, top_slot);
                            if (binary) alternations.finish(topf - 1, top_slot - 1);
                        }
                        switch (op) {
                        case tok_or:
                            --operand_count;
                            break;
                        case tok_cat:
                            fragment_concat(topf - 1, topf);
                            --operand_count;
                            break;
                        case tok_star: fragment_star(topf); break;
                        case tok_plus: fragment_plus(topf); break;
                        case tok_query: fragment_optional(topf); break;
                        case tok_interval:
                            fragment_repeat(topf, operators[top].counts.min, operators[top].counts.max);
                            break;
                        case tok_lparen:
                            if (with_groups) {
                                // The save states must enclose the whole alternation, so it cannot
                                // stay pending beyond its group.
                                alternations.finish(topf, top_slot);
                                fragment_group(topf, operators[top].counts.min);
                            }
                            break;
                        default: break;   // ")"
                        }
                        --top;
                        // For a|b* the star is reduced and the or below has relation 0, so the
                        // token is looked up again. A "(" below its ")" has relation 1 and is
                        // reduced in the same run.
                        if (operators[top].relation == 0) break;
                    }
                    continue;   // examine t again against the new top
                }
                // Tested before the general case, where 7 would be reported as interval_order.
                if (v == -7) regex_panic("parser returns E7");
                if (v < 0) regex_fail(static_cast<RegexError>(-v));
                if (top + 1 == regex_stack_size) regex_fail(RegexError::too_large);
                // The interval is copied now, before the lexer goes on to later tokens; it has
                // meaning only for tok_interval.
                operators[++top] = {static_cast<int16_t>(t), 0, lex_interval};
                // Numbered when shifted, so an outer group gets a lower number than the groups
                // inside it.
                if (t == tok_lparen) operators[top].counts.min = ++group_count;   // its group's number
                break;
            }
        }
    } catch (const RegexFailure&) {
        // Operands already merged away are no longer counted; pending alternatives are freed by
        // the destructor of alternations.
        for (int i = 0; i < operand_count; ++i) fragment_free(&operands[i]);
        return nullptr;
    }
}

// m must not be null, so a failed compilation's result cannot be passed here.
void REfree(RegexMachine* m) {
    RegexState* first = first_state(m);
    RegexFragment f{first, first + regex_state_count(m) - 1};
    fragment_free(&f);
}

// Scans for the first st_accept. That is the end because each join drops or overwrites the inner
// accepts, a rule new fragment operations must keep.
size_t regex_state_count(const RegexMachine* m) {
    const RegexState* s = m;
    while (s->kind != st_accept) ++s;
    return static_cast<size_t>(s - static_cast<const RegexState*>(m)) + 1;
}

std::string regex_dump(RegexMachine* m) {
    static const char* const names[] = {"st_string", "st_class", "st_any", "st_start", "st_end",
                                        "st_skip", "st_jump", "st_fork_next", "st_fork_target",
                                        "st_accept"};
    static const char* const assertion_names[] = {"st_word_boundary", "st_not_word_boundary",
                                                  "st_word_start", "st_word_end", "st_save"};
    std::string out;
    size_t count = regex_state_count(m);
    const RegexState* states = m;
    char line[64];
    for (size_t i = 0; i < count; ++i) {
        const RegexState& s = states[i];
        // End variants lie 20 above their plain kinds, so they share the plain name and operand
        // format and get the suffix "_end".
        int base = is_end_variant(s.kind) ? s.kind - st_end_variant : s.kind;
        const char* name = base <= st_accept ? names[base]
                           : is_word_assertion(base) || base == st_save ? assertion_names[base - st_word_boundary]
                                                     : "?";
        std::snprintf(line, sizeof line, "%zu %s%s", i, name, is_end_variant(s.kind) ? "_end" : "");
        out += line;
        switch (base) {
        case st_string:
            out += ' ';
            for (size_t k = 0; k < s.length; ++k) {
                unsigned char c = static_cast<unsigned char>(s.text[k]);
                // Backslash is written as \x5c, so an escape in the dump cannot be mistaken for
                // literal text.
                if (c >= 32 && c < 127 && c != '\\') {
                    out += static_cast<char>(c);
                } else {
                    std::snprintf(line, sizeof line, "\\x%02x", c);
                    out += line;
                }
            }
            break;
        case st_class:
            out += ' ';
            for (unsigned c = 0; c < 256; ++c) {
                if (!class_has(s.bitmap, static_cast<unsigned char>(c))) continue;
                // Unlike in strings, a space is escaped here, as \x20, to stay visible among the
                // members.
                if (c >= 33 && c < 127 && c != '\\') {
                    out += static_cast<char>(c);
                } else {
                    std::snprintf(line, sizeof line, "\\x%02x", c);
                    out += line;
                }
            }
            break;
        case st_jump: case st_fork_next: case st_fork_target:
            std::snprintf(line, sizeof line, " %+d", s.offset);
            out += line;
            break;
        default:
            break;
        }
        out += '\n';
    }
    return out;
}
