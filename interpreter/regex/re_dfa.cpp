// The lazy automaton: the places where a thread of a machine waits ("items"), the closure of a
// state over jumps, forks and anchors, and the subset states built from them on demand.
//
// "^" holds only where the search begins at the text's start, so it is settled when a start
// state is made.  "$" holds only at the subject's end, which the automaton sees only when it
// gets there: an item waiting for the end carries the state to go on with, and a subset state
// is asked at the end whether one of its waiting items leads to an accept.
//
// A word assertion (\y \B \< \>) looks at the byte before a position and the byte at it.  The
// byte before is part of a subset state (whether it is a word character), so an assertion is
// settled when the next byte is read: it waits as an item, and the step on that byte first
// follows the assertions it satisfies; a state also knows, per kind of next byte, whether such an
// assertion leads to an accept before that byte.  Machines without assertions build the same
// states as before and run loops that never look at any of this.
#include "regex/re_dfa.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "regex/re_compile.h"
#include "regex/re_lex.h"
#include "regex/re_find_text.h"
#include "regex/re_match.h"
#include "values/diagnostics.h"

extern bool regex_simulate_matches;

namespace {

constexpr uint32_t none = UINT32_MAX;
constexpr size_t max_items = size_t{1} << 22;   // a larger machine is left to the walk
// Bytes of states one automaton may hold; beyond it its table starts again.
constexpr size_t max_automaton_bytes = size_t{16} << 20;
constexpr int max_restarts = 8;       // a machine whose table keeps filling is left to the walk
// Bytes of the states of all automata together: beyond it the least recently used automaton
// forgets its states, which bounds the memory of a program with many patterns.
constexpr size_t max_live_bytes = size_t{64} << 20;
size_t live_bytes;

class Dfa;
// Automata that hold states, most recently used first.
Dfa* lru_newest;
Dfa* lru_oldest;

struct Item {
    enum Type : uint8_t { byte, klass, any, skip, end, accept, word } type;
    uint8_t ch;                   // byte; word: the assertion's kind
    const uint8_t* bitmap;        // klass
    uint32_t then_item;           // after the byte: this item (the rest of a text, a wait) ...
    uint32_t then_state;          // ... else the closure of this state; end: once the end holds
};

// A subset state.  Its successors, one per byte class of the machine, follow it in the same
// allocation.
struct DState {
    std::vector<uint32_t> items;  // sorted; a search state leaves out those of the search itself
    bool accepting;               // an accept is among the items: a match ends here
    bool dead;                    // no items and no search: nothing can match from here on
    bool at_start;                // made where "^" held
    bool search;                  // the start state joins it after every byte: the search goes on
    int8_t end_accepting;         // a match ends here if this is the subject's end; -1 unknown
    bool behind;                  // word machines: the byte before is a word character
    bool waits;                   // word assertions are among the items (or the search's) ...
    bool accept_ahead[2];         // ... and lead to an accept before a next byte that is not/is one

    DState** next() { return reinterpret_cast<DState**>(this + 1); }   // null: not built yet
};
static_assert(sizeof(DState) % alignof(DState*) == 0);

struct StateHash {
    size_t operator()(const DState* d) const {
        size_t h = d->at_start * 2u + d->search + d->behind * 4u;
        for (uint32_t it : d->items) h = h * 1000003u ^ it;
        return h;
    }
};
struct StateEqual {
    bool operator()(const DState* a, const DState* b) const {
        return a->at_start == b->at_start && a->search == b->search && a->behind == b->behind &&
               a->items == b->items;
    }
};

class Dfa {
public:
    Dfa() = default;
    Dfa(const Dfa&) = delete;
    Dfa& operator=(const Dfa&) = delete;
    ~Dfa() { forget_states(); }

    // False when the machine is too large for the automaton.
    bool build(const RegexState* first);
    // How the machine is run: by the plain loops, by those that settle word assertions, or not
    // at all (the walk does it).  One test per call chooses.
    enum class Runner : uint8_t { plain, words, disabled };
    Runner runner() const { return runner_; }
    // Frees every state; the table is built again as it is used.
    void forget_states();
    void touch();

    DfaAnswer test_plain(const char* subject, const char* end);
    DfaAnswer match_plain(const char* text_start, const char* subject, const char* end,
                          const char** start, size_t* length);
    [[gnu::noinline]] DfaAnswer test_words(const char* subject, const char* end);
    [[gnu::noinline]] DfaAnswer match_words(const char* text_start, const char* subject,
                                            const char* end, const char** start, size_t* length);

private:
    template <bool words> DfaAnswer test_with(const char* subject, const char* end);
    template <bool words>
    DfaAnswer match_with(const char* text_start, const char* subject, const char* end,
                         const char** start, size_t* length);
    DState* initial(bool at_start, bool search, bool behind = false) {
        DState* d = initial_[at_start][search][behind];
        return d ? d : make_initial(at_start, search, behind);
    }
    DState* make_initial(bool at_start, bool search, bool behind);
    DState* step(DState* d, unsigned char c);
    DState* step_words(DState* d, unsigned char c);
    bool end_accepting(DState* d);
    template <bool words> const char* run_to_accept(DState* d, const char* s, const char* end, bool* full);
    DState* anchored_start(bool behind = false);
    DfaAnswer simulate(const char* text_start, const char* from, const char* end, const char** start,
                       size_t* length);
    // Whether a waiting assertion of d lets a match end before the byte at p (at the end, a NUL:
    // no word character, as the end counts).
    static bool accepts_before(const DState* d, const unsigned char* p) {
        return d->waits && d->accept_ahead[is_word_byte(*p)];
    }
    // Adds the closures past the word assertions of d (its own and, in a search, the search's)
    // that hold when the next byte is (ahead) or is not a word character; at_end: it is the end.
    void follow_assertions(const DState* d, bool ahead, bool at_end);

    void add_item(uint32_t item);
    void closure(uint32_t state, bool at_start, bool at_end);
    void follow(const Item& item);
    void follow_byte(uint32_t it, unsigned char c);
    const std::vector<uint32_t>& search_successors(unsigned klass);
    void make_classes();
    void note_search_set();
    DState* intern(bool at_start, bool search, bool behind);
    void next_generation();
    void restart();
    void unlink_lru();

    const RegexState* first_ = nullptr;
    std::vector<Item> items_;
    std::vector<uint32_t> entry_;   // per machine state: its first item, or none
    uint32_t accept_item_ = none;
    const char* prefix_ = nullptr;  // a text every match begins with
    size_t prefix_length_ = 0;
    // A machine that is an alternation of texts (at least two bytes long each): a bit for each
    // pair of bytes one of them begins with, and their first bytes when there are at most three.
    // The subject is read for those bytes sixteen at a time, or else pair by pair, each pair
    // tested on its own, so the search runs at the speed the processor reads instead of waiting on
    // one table load after another as the automaton does.  Where the pairs are common in the text
    // (many starts tried and lost), the filter costs more than it saves and is dropped.
    std::vector<uint8_t> heads_;
    unsigned char first_bytes_[3] = {};
    int first_byte_count_ = 0;   // 0: more than three
    mutable size_t filter_read_ = 0;       // bytes the filter has passed over ...
    mutable size_t filter_candidates_ = 0; // ... and the starts it gave
    bool note_texts(const RegexState* first, size_t accept);
    bool head_at(const unsigned char* p) const {
        unsigned pair = static_cast<unsigned>(p[0]) << 8 | p[1];
        return heads_[pair >> 3] >> (pair & 7) & 1;
    }
    const char* next_text_start(const char* s, const char* end) const {
        if (end - s < 2) return nullptr;
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        const auto* last = reinterpret_cast<const unsigned char*>(end) - 1;   // the last pair's first byte
        const unsigned char* found = nullptr;
#if defined(__SSE2__)
        if (first_byte_count_) {
            const __m128i a = _mm_set1_epi8(static_cast<char>(first_bytes_[0]));
            const __m128i b = _mm_set1_epi8(static_cast<char>(first_bytes_[first_byte_count_ > 1]));
            const __m128i c = _mm_set1_epi8(static_cast<char>(first_bytes_[first_byte_count_ - 1]));
            auto hits = [&](const unsigned char* at) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)), _mm_cmpeq_epi8(v, c));
                return static_cast<unsigned>(_mm_movemask_epi8(hit));
            };
            for (; !found && last - p >= 32; p += 32) {
                for (uint32_t mask = hits(p) | hits(p + 16) << 16; mask; mask &= mask - 1) {
                    const unsigned char* q = p + std::countr_zero(mask);
                    if (head_at(q)) {
                        found = q;
                        break;
                    }
                }
                if (found) break;
            }
            for (; !found && last - p >= 16; p += 16) {
                for (unsigned mask = hits(p); mask; mask &= mask - 1) {
                    const unsigned char* q = p + std::countr_zero(mask);
                    if (head_at(q)) {
                        found = q;
                        break;
                    }
                }
                if (found) break;
            }
        }
#endif
        if (!found)
            for (; p < last; ++p)
                if (head_at(p)) {
                    found = p;
                    break;
                }
        filter_read_ += static_cast<size_t>((found ? found : last) - reinterpret_cast<const unsigned char*>(s));
        if (!found) return nullptr;
        ++filter_candidates_;
        return reinterpret_cast<const char*>(found);
    }
    // Checked now and then: a start every 32 bytes or more often is too many.
    void judge_filter() {
        if (filter_read_ < 65536) return;
        if (filter_candidates_ * 32 > filter_read_) heads_.clear();
        filter_read_ = filter_candidates_ = 0;
    }
    bool has_filter() const { return prefix_ || !heads_.empty(); }
    // The next start at or after s that the fixed prefix or the texts allow, or null.
    const char* next_candidate(const char* s, const char* end) const {
        return prefix_ ? find_text(s, end, prefix_, prefix_length_) : next_text_start(s, end);
    }

    // Bytes no item tells apart share a class, and a state keeps one successor per class; the
    // end of the subject (NUL) is a class of its own, whose successor is never built.
    uint8_t class_of_[256] = {};
    unsigned class_count_ = 1;
    unsigned char class_byte_[256] = {};   // a byte of each class

    // The items of the search itself (the start state's closure), which every search state
    // holds: they are left out of its list and stand implied, and what a byte makes of them is
    // worked out once per class, so a large machine's search costs only what is under way.
    std::vector<uint8_t> in_search_item_;
    std::vector<uint8_t> in_search_state_;
    std::vector<uint32_t> search_items_;
    std::vector<uint32_t> search_ends_;    // its items that wait for the end
    bool search_accepts_ = false;          // the machine matches the empty text
    std::vector<std::vector<uint32_t>> search_next_;   // per class
    std::vector<uint8_t> search_next_made_;
    bool implied_ = false;   // the subset being made is a search state's

    // Scratch of one subset computation: the items collected, and marks by generation.
    std::vector<uint32_t> out_;
    std::vector<uint32_t> stack_;
    std::vector<uint32_t> state_mark_;
    std::vector<uint32_t> item_mark_;
    uint32_t generation_ = 0;
    bool words_ = false;            // the machine has word assertions
    bool behind_ = false;           // of the closure under way: the byte before is a word character,
    int ahead_ = -1;                // and the next one is (1), is not (0) or is not read yet (-1)
    std::vector<uint32_t> settled_; // scratch of a step: the items and what settled assertions add

    std::unordered_set<DState*, StateHash, StateEqual> table_;
    std::vector<DState*> states_;
    size_t bytes_ = 0;              // of the states held
    DState probe_{};                // the key of a lookup
    DState* initial_[2][2][2] = {}; // [at_start][search][behind]
    bool built_all_[2] = {};        // every successor of the anchored start is built ...
    bool can_start_[2][256] = {};   // ... and these bytes do not lead it to the dead state
    int restarts_ = 0;
    Runner runner_ = Runner::plain;
    Dfa* lru_newer_ = nullptr;      // on the list while it holds states
    Dfa* lru_older_ = nullptr;
    bool on_lru_ = false;
};

bool Dfa::build(const RegexState* first) {
    first_ = first;
    size_t count = regex_state_count(machine_at(const_cast<RegexState*>(first)));
    entry_.assign(count, none);
    auto add = [&](Item item) {
        items_.push_back(item);
        return static_cast<uint32_t>(items_.size() - 1);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const RegexState& s = first[i];
        bool at_end = is_end_variant(s.kind);
        switch (s.kind) {
        case st_string:
        case st_string_end: {
            size_t n = s.length;
            uint32_t base = static_cast<uint32_t>(items_.size());
            for (size_t k = 0; k < n; ++k)
                add({Item::byte, static_cast<uint8_t>(s.text[k]), nullptr,
                     k + 1 < n ? base + static_cast<uint32_t>(k) + 1 : none, i + 1});
            if (at_end) {
                uint32_t wait = add({Item::end, 0, nullptr, none, i + 1});
                if (n) items_[base + n - 1].then_item = wait;
            }
            entry_[i] = n || at_end ? base : none;   // the first byte, else the wait for the end
            break;
        }
        case st_class:
        case st_class_end:
        case st_any:
        case st_any_end: {
            bool klass = s.kind == st_class || s.kind == st_class_end;
            uint32_t it = add({klass ? Item::klass : Item::any, 0, klass ? s.bitmap : nullptr, none,
                               i + 1});
            if (at_end) items_[it].then_item = add({Item::end, 0, nullptr, none, i + 1});
            entry_[i] = it;
            break;
        }
        case st_skip:
            entry_[i] = add({Item::skip, 0, nullptr, none, i + 1});
            break;
        case st_end:
        case st_start_end:
            entry_[i] = add({Item::end, 0, nullptr, none, i + 1});
            break;
        case st_accept:
            entry_[i] = accept_item_ = add({Item::accept, 0, nullptr, none, none});
            break;
        case st_word_boundary: case st_not_word_boundary: case st_word_start: case st_word_end:
            entry_[i] = add({Item::word, s.kind, nullptr, none, i + 1});
            words_ = true;
            runner_ = Runner::words;
            break;
        default:
            break;   // jumps, forks and "^" hold no thread
        }
        if (items_.size() > max_items) return false;
    }
    if (first[0].kind == st_string && first[0].length > 0) {
        prefix_ = first[0].text;
        prefix_length_ = first[0].length;
    } else if (runner_ == Runner::plain) {
        note_texts(first, count - 1);
    }
    state_mark_.assign(count, 0);
    item_mark_.assign(items_.size(), 0);
    make_classes();
    note_search_set();
    return true;
}

namespace {

// The texts of states [p, stop) when they are an alternation of texts (a fork to the second
// alternative, the first, a jump past the second; or plain string states one after another).
bool collect_texts(const RegexState* s, size_t p, size_t stop, std::vector<std::string>& out) {
    if (p < stop && s[p].kind == st_fork_next) {
        size_t second = p + static_cast<size_t>(s[p].offset);
        if (second <= p + 1 || second > stop || s[second - 1].kind != st_jump ||
            second - 1 + static_cast<size_t>(s[second - 1].offset) != stop)
            return false;
        return collect_texts(s, p + 1, second - 1, out) && collect_texts(s, second, stop, out);
    }
    std::string text;
    for (size_t k = p; k < stop; ++k) {
        if (s[k].kind != st_string) return false;
        text.append(s[k].text, s[k].length);
    }
    if (text.empty()) return false;
    out.push_back(std::move(text));
    return true;
}

}  // namespace

bool Dfa::note_texts(const RegexState* first, size_t accept) {
    std::vector<std::string> texts;
    if (!collect_texts(first, 0, accept, texts) || texts.size() < 2) return false;
    for (const std::string& t : texts)
        if (t.size() < 2) return false;
    heads_.assign(65536 / 8, 0);
    for (const std::string& t : texts) {
        unsigned pair = static_cast<unsigned char>(t[0]) << 8 | static_cast<unsigned char>(t[1]);
        heads_[pair >> 3] |= static_cast<uint8_t>(1u << (pair & 7));
        auto c = static_cast<unsigned char>(t[0]);
        if (first_byte_count_ >= 0 && std::find(first_bytes_, first_bytes_ + first_byte_count_, c) == first_bytes_ + first_byte_count_) {
            if (first_byte_count_ == 3) first_byte_count_ = -1;
            else first_bytes_[first_byte_count_++] = c;
        }
    }
    if (first_byte_count_ < 0) first_byte_count_ = 0;
    return true;
}

// Refines the partition of the bytes by every set an item tests: the NUL first, then each byte
// of a text and each class bitmap (the same bitmap once: they are interned).
void Dfa::make_classes() {
    std::fill(std::begin(class_of_), std::end(class_of_), 1);
    class_of_[0] = 0;
    class_count_ = 2;
    bool byte_seen[256] = {};
    std::vector<const uint8_t*> bitmaps;
    auto refine = [&](auto member) {
        int renamed[256][2];
        for (auto& r : renamed) r[0] = r[1] = -1;
        unsigned count = 0;
        uint8_t fresh[256];
        for (int c = 0; c < 256; ++c) {
            int& id = renamed[class_of_[c]][member(static_cast<unsigned char>(c)) ? 1 : 0];
            if (id < 0) id = static_cast<int>(count++);
            fresh[c] = static_cast<uint8_t>(id);
        }
        std::memcpy(class_of_, fresh, sizeof fresh);
        class_count_ = count;
    };
    // Each byte of a text is a class of its own (refining by it alone would give just that), then
    // each bitmap splits the classes it cuts across.
    for (const Item& item : items_) {
        if (item.type != Item::byte || !item.ch || byte_seen[item.ch]) continue;
        byte_seen[item.ch] = true;
        if (class_count_ == 256) {   // every byte but one is a text's: every byte a class
            for (int c = 0; c < 256; ++c) class_of_[c] = static_cast<uint8_t>(c);
            break;
        }
        class_of_[item.ch] = static_cast<uint8_t>(class_count_++);
    }
    for (const Item& item : items_) {
        if (class_count_ == 256) break;
        if (item.type == Item::klass && std::find(bitmaps.begin(), bitmaps.end(), item.bitmap) == bitmaps.end()) {
            bitmaps.push_back(item.bitmap);
            refine([&](unsigned char c) { return class_has(item.bitmap, c); });
        }
    }
    // Word assertions are settled by whether the next byte is a word character.
    if (words_ && class_count_ < 256) refine([](unsigned char c) { return is_word_byte(c); });
    for (int c = 255; c >= 0; --c) class_byte_[class_of_[c]] = static_cast<unsigned char>(c);
}

void Dfa::note_search_set() {
    next_generation();
    out_.clear();
    ahead_ = -1;
    closure(0, false, false);
    search_items_ = out_;
    std::sort(search_items_.begin(), search_items_.end());
    in_search_item_.assign(items_.size(), 0);
    in_search_state_.assign(state_mark_.size(), 0);
    for (uint32_t it : search_items_) {
        in_search_item_[it] = 1;
        if (items_[it].type == Item::end) search_ends_.push_back(it);
    }
    for (size_t i = 0; i < state_mark_.size(); ++i) in_search_state_[i] = state_mark_[i] == generation_;
    search_accepts_ = accept_item_ != none && in_search_item_[accept_item_];
    search_next_.assign(class_count_, {});
    search_next_made_.assign(class_count_, 0);
}

void Dfa::add_item(uint32_t item) {
    if (item_mark_[item] == generation_ || (implied_ && in_search_item_[item])) return;
    item_mark_[item] = generation_;
    out_.push_back(item);
}

// Adds the items reachable from state without consuming a byte.
void Dfa::closure(uint32_t state, bool at_start, bool at_end) {
    stack_.push_back(state);
    while (!stack_.empty()) {
        uint32_t i = stack_.back();
        stack_.pop_back();
        if (state_mark_[i] == generation_) continue;
        state_mark_[i] = generation_;
        // The closure of a state the search reaches is implied, unless "^" or "$" holds here.
        if (implied_ && !at_start && !at_end && in_search_state_[i]) continue;
        const RegexState& s = first_[i];
        switch (s.kind) {
        case st_string:
            if (s.length == 0) stack_.push_back(i + 1);
            else if (entry_[i] != none) add_item(entry_[i]);
            break;
        case st_string_end:
            if (s.length == 0 && at_end) stack_.push_back(i + 1);
            else if (entry_[i] != none) add_item(entry_[i]);
            break;
        case st_class:
        case st_class_end:
        case st_any:
        case st_any_end:
        case st_accept:
            add_item(entry_[i]);
            break;
        case st_skip:
            add_item(entry_[i]);
            stack_.push_back(i + 1);
            break;
        case st_start:
            if (at_start) stack_.push_back(i + 1);
            break;
        case st_start_end:
            if (!at_start) break;
            [[fallthrough]];
        case st_end:
            if (at_end) stack_.push_back(i + 1);
            else add_item(entry_[i]);
            break;
        case st_jump:
            stack_.push_back(static_cast<uint32_t>(static_cast<int32_t>(i) + s.offset));
            break;
        case st_word_boundary: case st_not_word_boundary: case st_word_start: case st_word_end:
            if (ahead_ < 0) add_item(entry_[i]);
            else if (word_assertion_holds(s.kind, behind_, ahead_ != 0)) stack_.push_back(i + 1);
            break;
        case st_fork_next:
        case st_fork_target:
            stack_.push_back(static_cast<uint32_t>(static_cast<int32_t>(i) + s.offset));
            stack_.push_back(i + 1);
            break;
        default:
            regex_panic("unexpected case in REmatch");
        }
    }
}

void Dfa::follow(const Item& item) {
    if (item.then_item != none) add_item(item.then_item);
    else closure(item.then_state, false, false);
}

DState* Dfa::make_initial(bool at_start, bool search, bool behind) {
    DState*& d = initial_[at_start][search][behind];
    next_generation();
    out_.clear();
    behind_ = behind;
    ahead_ = -1;
    implied_ = search;
    closure(0, at_start, false);
    implied_ = false;
    d = intern(at_start, search, behind);
    return d;
}

void Dfa::follow_assertions(const DState* d, bool ahead, bool at_end) {
    behind_ = d->behind;
    ahead_ = ahead;
    auto settle = [&](uint32_t it) {
        const Item& item = items_[it];
        if (item.type == Item::word && word_assertion_holds(item.ch, d->behind, ahead))
            closure(item.then_state, d->at_start, at_end);
    };
    for (uint32_t it : d->items) settle(it);
    if (d->search)
        for (uint32_t it : search_items_) settle(it);
    ahead_ = -1;
}

void Dfa::follow_byte(uint32_t it, unsigned char c) {
    const Item& item = items_[it];
    switch (item.type) {
    case Item::byte:
        if (item.ch == c) follow(item);
        break;
    case Item::klass:
        if (class_has(item.bitmap, c)) follow(item);
        break;
    case Item::any:
        follow(item);
        break;
    case Item::skip:
        add_item(it);
        closure(item.then_state, false, false);
        break;
    default:
        break;   // waits for the end, or accepts: a byte ends either
    }
}

// What a byte of the class makes of the search's own items, beyond those items themselves.
const std::vector<uint32_t>& Dfa::search_successors(unsigned klass) {
    if (!search_next_made_[klass]) {
        next_generation();
        out_.clear();
        implied_ = true;
        for (uint32_t it : search_items_) follow_byte(it, class_byte_[klass]);
        implied_ = false;
        search_next_[klass] = out_;
        search_next_made_[klass] = 1;
    }
    return search_next_[klass];
}

DState* Dfa::step(DState* d, unsigned char c) {
    if (words_) return step_words(d, c);
    unsigned klass = class_of_[c];
    const std::vector<uint32_t>* from_search = d->search ? &search_successors(klass) : nullptr;
    next_generation();
    out_.clear();
    implied_ = d->search;
    for (uint32_t it : d->items) follow_byte(it, c);
    if (from_search)
        for (uint32_t it : *from_search) add_item(it);
    implied_ = false;
    DState* n = intern(false, d->search, false);
    if (n && klass != 0) d->next()[klass] = n;   // a NUL is looked at each time: it may be the end
    return n;
}

// A step of a machine with word assertions: c settles those waiting (the search's too), and what
// they lead to reads c with the rest.  The search's items are listed, not implied, while they are
// settled.
DState* Dfa::step_words(DState* d, unsigned char c) {
    unsigned klass = class_of_[c];
    next_generation();
    out_.clear();
    for (uint32_t it : d->items) add_item(it);
    if (d->search)
        for (uint32_t it : search_items_) add_item(it);
    if (d->waits) follow_assertions(d, is_word_byte(c), false);
    settled_ = out_;
    next_generation();
    out_.clear();
    behind_ = is_word_byte(c);
    implied_ = d->search;
    for (uint32_t it : settled_) follow_byte(it, c);
    implied_ = false;
    DState* n = intern(false, d->search, is_word_byte(c));
    if (n && klass != 0) d->next()[klass] = n;   // a NUL is looked at each time: it may be the end
    return n;
}

// The subset in out_ as a state: the one already made, or a new one; null when the table is
// full, which starts it again (every state pointer held is then stale).
DState* Dfa::intern(bool at_start, bool search, bool behind) {
    std::sort(out_.begin(), out_.end());
    probe_.at_start = at_start;
    probe_.search = search;
    probe_.behind = behind;
    probe_.items.swap(out_);
    auto found = table_.find(&probe_);
    probe_.items.swap(out_);
    if (found != table_.end()) return *found;
    size_t bytes = sizeof(DState) + class_count_ * sizeof(DState*) + out_.size() * sizeof(uint32_t) +
                   4 * sizeof(void*);   // and the table's node
    if (bytes_ + bytes > max_automaton_bytes) {
        restart();
        return nullptr;
    }
    // The least recently used automata give up their states first; when that is this one, it
    // starts again.
    while (live_bytes + bytes > max_live_bytes && lru_oldest) {
        Dfa* victim = lru_oldest;
        if (victim == this) {
            restart();
            return nullptr;
        }
        victim->forget_states();
    }
    void* memory = ::operator new(sizeof(DState) + class_count_ * sizeof(DState*));
    DState* d = new (memory) DState{};
    std::fill(d->next(), d->next() + class_count_, nullptr);
    try {
        d->items = out_;
        states_.push_back(d);
    } catch (...) {
        d->~DState();
        ::operator delete(memory);
        throw;
    }
    bool accept_here = accept_item_ != none && item_mark_[accept_item_] == generation_;
    d->accepting = accept_here || (search && search_accepts_);
    d->dead = out_.empty() && !search;
    d->at_start = at_start;
    d->search = search;
    d->end_accepting = d->accepting ? 1 : -1;
    d->behind = behind;
    if (words_) {
        auto waiting = [&](uint32_t it) { return items_[it].type == Item::word; };
        d->waits = std::any_of(d->items.begin(), d->items.end(), waiting) ||
                   (search && std::any_of(search_items_.begin(), search_items_.end(), waiting));
        for (int ahead = 0; d->waits && ahead < 2; ++ahead) {
            next_generation();
            out_.clear();
            follow_assertions(d, ahead, false);
            d->accept_ahead[ahead] = accept_item_ != none && item_mark_[accept_item_] == generation_;
        }
    }
    bytes_ += bytes;
    live_bytes += bytes;
    if (!on_lru_) touch();
    table_.insert(d);   // if it throws, the state is in states_ and is freed
    return d;
}

bool Dfa::end_accepting(DState* d) {
    if (d->end_accepting < 0) {
        next_generation();
        out_.clear();
        behind_ = d->behind;
        ahead_ = 0;   // the end is no word character
        for (uint32_t it : d->items)
            if (items_[it].type == Item::end) closure(items_[it].then_state, d->at_start, true);
        if (d->search)
            for (uint32_t it : search_ends_) closure(items_[it].then_state, d->at_start, true);
        ahead_ = -1;
        if (d->waits) follow_assertions(d, false, true);
        d->end_accepting = accept_item_ != none && item_mark_[accept_item_] == generation_;
    }
    return d->end_accepting;
}

void Dfa::forget_states() {
    for (DState* d : states_) {
        d->~DState();
        ::operator delete(d);
    }
    live_bytes -= bytes_;
    bytes_ = 0;
    states_.clear();
    table_.clear();
    for (auto& row : initial_)
        for (auto& pair : row) pair[0] = pair[1] = nullptr;
    built_all_[0] = built_all_[1] = false;
    unlink_lru();
}

void Dfa::unlink_lru() {
    if (!on_lru_) return;
    (lru_newer_ ? lru_newer_->lru_older_ : lru_newest) = lru_older_;
    (lru_older_ ? lru_older_->lru_newer_ : lru_oldest) = lru_newer_;
    lru_newer_ = lru_older_ = nullptr;
    on_lru_ = false;
}

// Puts an automaton that holds states first among them.
void Dfa::touch() {
    if (lru_newest == this || (!on_lru_ && states_.empty())) return;
    unlink_lru();
    lru_older_ = lru_newest;
    (lru_newest ? lru_newest->lru_newer_ : lru_oldest) = this;
    lru_newest = this;
    on_lru_ = true;
}

void Dfa::restart() {
    forget_states();
    if (++restarts_ > max_restarts) runner_ = Runner::disabled;
}

// Marks of an earlier generation must never look current, so a wrap clears them.
void Dfa::next_generation() {
    if (++generation_ == 0) {
        std::fill(state_mark_.begin(), state_mark_.end(), 0);
        std::fill(item_mark_.begin(), item_mark_.end(), 0);
        generation_ = 1;
    }
}

// Runs the automaton from d at s until a match ends there: that place, or null when the subject
// ends with none; *full when the table filled on the way.
template <bool words>
const char* Dfa::run_to_accept(DState* d, const char* s, const char* end, bool* full) {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    const uint8_t* classes = class_of_;
    for (;; ++p) {
        if (d->accepting) return reinterpret_cast<const char*>(p);
        if constexpr (words)
            if (accepts_before(d, p)) return reinterpret_cast<const char*>(p);
        DState* n = d->next()[classes[*p]];   // never built for the NUL
        if (!n) {
            if (reinterpret_cast<const char*>(p) == end) return end_accepting(d) ? reinterpret_cast<const char*>(p) : nullptr;
            if (!(n = step(d, *p))) {
                *full = true;
                return nullptr;
            }
        }
        d = n;
    }
}

// The anchored start state away from the text's start, with every byte's successor built and the
// bytes that can begin a match listed.
DState* Dfa::anchored_start(bool behind) {
    DState* d = initial(false, false, behind);
    if (!d || built_all_[behind]) return d;
    for (unsigned k = 1; k < class_count_; ++k)
        if (!d->next()[k] && !step(d, class_byte_[k])) return nullptr;
    for (int c = 1; c < 256; ++c)
        can_start_[behind][c] = !d->next()[class_of_[c]]->dead ||
                                (d->waits && d->accept_ahead[is_word_byte(static_cast<unsigned char>(c))]);
    can_start_[behind][0] = true;   // the end: a match may be empty there
    built_all_[behind] = true;
    return d;
}

// One pass of the searching automaton, stopping at the first accept.  A machine that begins with
// a text is tried by the anchored automaton at each place the text occurs instead, which the
// text search finds faster than the automaton reads; should those tries cost more than a few
// passes, the search goes on from where they are.
// The loops of machines with word assertions stay out of line, apart from the common ones.
DfaAnswer Dfa::test_plain(const char* subject, const char* end) { return test_with<false>(subject, end); }
DfaAnswer Dfa::test_words(const char* subject, const char* end) { return test_with<true>(subject, end); }

template <bool words>
DfaAnswer Dfa::test_with(const char* subject, const char* end) {
    auto behind = [subject](const char* at) {
        return words && at > subject && is_word_byte(static_cast<unsigned char>(at[-1]));
    };
    if (!heads_.empty()) judge_filter();
    const char* from = subject;
    if (has_filter()) {
        size_t spent = 0;
        for (from = next_candidate(subject, end); from; from = next_candidate(from + 1, end)) {
            DState* d = initial(from == subject, false, behind(from));
            if (!d) return DfaAnswer::walk;
            for (auto* p = reinterpret_cast<const unsigned char*>(from);; ++p) {
                if (d->accepting) return DfaAnswer::yes;
                if constexpr (words)
                    if (accepts_before(d, p)) return DfaAnswer::yes;
                DState* n = d->next()[class_of_[*p]];
                if (!n) {
                    if (reinterpret_cast<const char*>(p) == end) {
                        if (end_accepting(d)) return DfaAnswer::yes;
                        break;
                    }
                    if (!(n = step(d, *p))) return DfaAnswer::walk;
                }
                d = n;
                if (d->dead) break;
                if (++spent > 1024 + 4 * static_cast<size_t>(reinterpret_cast<const char*>(p) - subject))
                    goto search;
            }
        }
        return DfaAnswer::no;
    }
search:
    DState* d = initial(from == subject, true, behind(from));
    if (!d) return DfaAnswer::walk;
    bool full = false;
    const char* e = run_to_accept<words>(d, from, end, &full);
    return full ? DfaAnswer::walk : e ? DfaAnswer::yes : DfaAnswer::no;
}

// The starts are tried in order, each by the anchored automaton run as far as it can go, the
// last accept being the longest match; the starts no match can take are passed over by one table
// lookup each.  When failing starts have cost a few passes over the subject, one pass of the
// searching automaton tells whether a match remains and where the first one ends, and the
// leftmost start is at or before that end; should the starts up to it cost as much again, the
// walk takes over from where they are.
DfaAnswer Dfa::match_plain(const char* text_start, const char* subject, const char* end,
                           const char** start, size_t* length) {
    if (regex_simulate_matches) [[unlikely]]
        return simulate(text_start, subject, end, start, length);
    return match_with<false>(text_start, subject, end, start, length);
}

DfaAnswer Dfa::match_words(const char* text_start, const char* subject, const char* end,
                           const char** start, size_t* length) {
    return match_with<true>(text_start, subject, end, start, length);
}

// The leftmost-longest match from `from` on, found by running the machine's threads side by side,
// each with the place it started, in one pass: where two threads reach the same item the earlier
// start keeps it (whatever the later one could match, the earlier matches as long and further
// left), no thread starts once a match is known, and those that started after it are dropped.
// Linear in the subject, times the items under way; for a machine without word assertions, where
// trying one start after another would cost more than a few passes.
DfaAnswer Dfa::simulate(const char* text_start, const char* from, const char* end, const char** start,
                        size_t* length) {
    struct Thread {
        uint32_t item;
        const char* start;
    };
    std::vector<Thread> now, next;
    const char* best_start = nullptr;
    const char* best_end = nullptr;
    implied_ = false;
    next_generation();
    out_.clear();
    for (const char* p = from;; ++p) {
        // now holds the items under way before the byte at p, marked in the current generation.
        if (!best_start) {
            size_t before = out_.size();
            closure(0, p == text_start, false);
            for (size_t k = before; k < out_.size(); ++k) now.push_back({out_[k], p});
        }
        if (accept_item_ != none && item_mark_[accept_item_] == generation_) {
            for (const Thread& t : now) {
                if (t.item != accept_item_) continue;
                if (!best_start || t.start < best_start || (t.start == best_start && p > best_end)) {
                    best_start = t.start;
                    best_end = p;
                }
                break;
            }
        }
        if (best_start) {
            size_t kept = 0;
            for (const Thread& t : now)
                if (t.start <= best_start) now[kept++] = t;
            now.resize(kept);
        }
        if (p == end) {
            // Waits for the end, earliest start first: the first to reach the accept is the best
            // of those ending here.
            for (size_t k = 0; k < now.size();) {
                const char* group = now[k].start;
                next_generation();
                out_.clear();
                for (; k < now.size() && now[k].start == group; ++k)
                    if (items_[now[k].item].type == Item::end)
                        closure(items_[now[k].item].then_state, p == text_start, true);
                if (accept_item_ != none && item_mark_[accept_item_] == generation_) {
                    if (!best_start || group < best_start || (group == best_start && p > best_end)) {
                        best_start = group;
                        best_end = p;
                    }
                    break;
                }
            }
            break;
        }
        if (now.empty() && best_start) break;
        next_generation();
        out_.clear();
        next.clear();
        const auto c = static_cast<unsigned char>(*p);
        for (const Thread& t : now) {
            size_t before = out_.size();
            follow_byte(t.item, c);
            for (size_t k = before; k < out_.size(); ++k) next.push_back({out_[k], t.start});
        }
        now.swap(next);
    }
    if (!best_start) return DfaAnswer::no;
    *start = best_start;
    *length = static_cast<size_t>(best_end - best_start);
    return DfaAnswer::yes;
}

template <bool words>
DfaAnswer Dfa::match_with(const char* text_start, const char* subject, const char* end,
                          const char** start, size_t* length) {
    // Word assertions look back at most to the text's start, or the subject's when it is not at hand.
    const char* floor = text_start ? text_start : subject;
    auto behind = [floor](const char* at) {
        return words && at > floor && is_word_byte(static_cast<unsigned char>(at[-1]));
    };
    if (!heads_.empty()) judge_filter();
    const char* from = subject;
    if (has_filter()) {
        from = next_candidate(subject, end);
        if (!from) return DfaAnswer::no;
    }
    DState* anchored = anchored_start(behind(from));
    if (!anchored) return DfaAnswer::walk;
    size_t spent = 0;                    // bytes read by starts that failed ...
    const char* counted_from = from;     // ... since here
    const char* first_end = nullptr;     // once it is known
    for (const char* s = from;;) {
        DState* d = anchored;
        if (s == text_start) {
            d = initial(true, false);
        } else if (has_filter()) {
            s = next_candidate(s, end);
            if (!s) return DfaAnswer::no;
            if constexpr (words) d = anchored_start(behind(s));
        } else if constexpr (words) {
            // The anchored start differs with the byte before: each has its own table.  Both are
            // built first (building the second may start the table again), then passed over by
            // lookups alone.
            DState* starts[2] = {anchored_start(false), anchored_start(true)};
            starts[0] = starts[1] ? anchored_start(false) : nullptr;
            if (!starts[0] || !starts[1]) {
                *start = s;
                return DfaAnswer::walk;
            }
            for (;; ++s) {
                bool b = behind(s);
                d = starts[b];
                if (d->accepting || can_start_[b][static_cast<unsigned char>(*s)]) break;
            }
        } else if (!anchored->accepting) {
            while (!can_start_[0][static_cast<unsigned char>(*s)]) ++s;   // stops at any NUL, the end's too
        }
        if (!d) {
            *start = s;
            return DfaAnswer::walk;
        }
        const char* last = d->accepting ? s : nullptr;
        bool costly = false;
        const uint8_t* classes = class_of_;
        for (auto* p = reinterpret_cast<const unsigned char*>(s);; ++p) {
            if constexpr (words)
                if (accepts_before(d, p)) last = reinterpret_cast<const char*>(p);
            DState* n = d->next()[classes[*p]];
            if (!n) {
                if (reinterpret_cast<const char*>(p) == end) {
                    if (end_accepting(d)) last = reinterpret_cast<const char*>(p);
                    break;
                }
                if (!(n = step(d, *p))) {
                    *start = s;
                    return DfaAnswer::walk;
                }
            }
            d = n;
            if (d->dead) break;
            if (d->accepting) last = reinterpret_cast<const char*>(p) + 1;
            // Only starts that have not matched yet count: one that has is the answer.
            if (!last && ++spent > 1024 + 2 * static_cast<size_t>(reinterpret_cast<const char*>(p) -
                                                                  counted_from)) {
                costly = true;
                break;
            }
        }
        if (costly) {
            *start = s;
            if (first_end) {
                if constexpr (words) return DfaAnswer::walk;
                else return simulate(text_start, s, end, start, length);
            }
            DState* search = initial(s == text_start, true, behind(s));
            if (!search) return DfaAnswer::walk;
            bool full = false;
            first_end = run_to_accept<words>(search, s, end, &full);
            if (full) return DfaAnswer::walk;
            if (!first_end) return DfaAnswer::no;
            spent = 0;
            counted_from = s;   // and this start again
        } else if (last) {
            *start = s;
            *length = static_cast<size_t>(last - s);
            return DfaAnswer::yes;
        } else if (s == end) {
            return DfaAnswer::no;
        } else {
            ++s;
        }
        anchored = anchored_start(behind(s));   // the steps above may have started the table again
        if (!anchored) {
            *start = s;
            return DfaAnswer::walk;
        }
    }
}

// The automaton of each machine, made on first use and dropped with the machine.
std::unordered_map<const RegexState*, Dfa*> automata;
const RegexState* last_machine;
Dfa* last_automaton;

Dfa* automaton_of(RegexMachine* machine) {
    const RegexState* first = first_state(machine);
    if (first == last_machine) return last_automaton;
    auto found = automata.find(first);
    Dfa* a = found != automata.end() ? found->second : nullptr;
    if (found == automata.end()) {
        // A machine too large for the automaton is remembered as null.
        auto made = std::make_unique<Dfa>();
        if (!made->build(first)) made.reset();
        automata.emplace(first, made.get());
        a = made.release();
    }
    last_machine = first;
    last_automaton = a;
    if (a) a->touch();
    return a;
}

}  // namespace

// Tests turn it off to compare the automaton with the walk.
bool regex_use_dfa = true;
// Tests set it to settle every match of a machine without word assertions by running its threads.
bool regex_simulate_matches = false;

void dfa_forget(RegexMachine* m) {
    auto found = automata.find(first_state(m));
    if (found == automata.end()) return;
    delete found->second;
    automata.erase(found);
    last_machine = nullptr;
    last_automaton = nullptr;
}

DfaAnswer dfa_test(RegexMachine* m, const char* subject, const char* end) {
    if (!regex_use_dfa || *end != '\0') return DfaAnswer::walk;
    try {
        RecoverableAllocations recoverable;
        Dfa* a = automaton_of(m);
        if (!a) return DfaAnswer::walk;
        switch (a->runner()) {
        case Dfa::Runner::plain: return a->test_plain(subject, end);
        case Dfa::Runner::words: return a->test_words(subject, end);
        default: return DfaAnswer::walk;
        }
    } catch (const std::bad_alloc&) {
        return DfaAnswer::walk;   // the walk needs no more memory than it has
    }
}

DfaAnswer dfa_match(RegexMachine* m, const char* text_start, const char* subject, const char* end,
                    const char** start, size_t* length) {
    *start = subject;
    if (!regex_use_dfa || *end != '\0') return DfaAnswer::walk;
    try {
        RecoverableAllocations recoverable;
        Dfa* a = automaton_of(m);
        if (!a) return DfaAnswer::walk;
        switch (a->runner()) {
        case Dfa::Runner::plain: return a->match_plain(text_start, subject, end, start, length);
        case Dfa::Runner::words: return a->match_words(text_start, subject, end, start, length);
        default: return DfaAnswer::walk;
        }
    } catch (const std::bad_alloc&) {
        *start = subject;
        return DfaAnswer::walk;
    }
}
