// The record of explored configurations (the rules are in re_visited.h).
#include "regex/re_visited.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "regex/re_compile.h"

// Keeps one bit per pair of machine state and subject position, in several planes, so that a
// backtracking walk can skip what it has already explored. start_walk comes first, since start
// reads the state and subject it stores. start clears the bits only once enough backtracks are
// spent to pay for it; seen and unexplored_exit then find their bits through index. Pairs outside
// the recorded window count as unexplored.
size_t record_after_backtracks = 256;

void Visited::start_walk(const RegexState* first, const char* subject) {
    first_ = first;
    subject_ = subject;
    spent_ = countdown_ = std::max<size_t>(record_after_backtracks, 1);
}

bool Visited::start(const char* s, const char* end) {
    size_t states = regex_state_count(machine_at(const_cast<RegexState*>(first_)));
    size_t positions = static_cast<size_t>(end - subject_) + 1;
    width_ = std::min(positions, max_bits / (plane_count * states));
    stride_ = (states * width_ + 63) / 64;
    size_t words = plane_count * stride_;
    // A backtrack costs some tens of instructions, clearing a word about one.
    size_t worth = words / 16;
    // Stays at this value when no record can be made, which puts off another try.
    countdown_ = SIZE_MAX;
    if (width_ == 0) return false;
    // With 16000 words, worth is 1000: after 256 backtracks the countdown gets the other 744, and
    // the next call passes this test.
    if (spent_ < worth) {
        countdown_ = worth - spent_;
        spent_ = worth;
        return false;
    }
    if (words > capacity_) {
        auto* grown = static_cast<uint64_t*>(std::malloc(words * sizeof(uint64_t)));
        if (!grown) return false;
        std::free(bits_);
        bits_ = grown;
        capacity_ = words;
    }
    std::memset(bits_, 0, words * sizeof(uint64_t));
    // A long subject gets a window from where the walk is, as far as the bits reach.
    low_ = width_ == positions ? subject_ : std::max(subject_, std::min(s, end + 1 - width_));
    bound_ = nullptr;
    return true;
}

template <bool longest>
bool Visited::seen(const RegexState* m, const char* s, int flag, const char* attempt) {
    size_t at;
    if (!index(m, s, &at)) return false;
    size_t plane = flag ? begun_searching : begun;
    if (longest && !attempt) return test(begun_searching, at) || test_and_set(not_begun, at);
    if (test(plane, at)) {
        // bound_ is no earlier than any attempt marked in these planes, so a mark prunes only
        // attempts starting there or later.
        if (!longest || attempt >= bound_) return true;
        forget_begun(attempt);
    }
    set(plane, at);
    if (longest) bound_ = std::max(bound_, attempt);
    return false;
}

// Returns the highest position from high down to low whose exit is unmarked, and marks it. A
// state's positions are adjacent bits, so whole words are scanned: with top 130 and bits 130 and
// 129 set, bit 128 gives high - 2.
template <bool longest>
const char* Visited::unexplored_exit(const RegexState* state, const char* low, const char* high,
                                     const char* attempt) {
    size_t top;
    if (!index(state, high, &top)) return high;   // not recorded
    if (longest) {
        if (attempt < bound_) forget_begun(attempt);
        bound_ = std::max(bound_, attempt);
    }
    size_t bottom = top - static_cast<size_t>(high - std::max(low, low_));
    uint64_t* plane = bits_ + exits * stride_;
    for (size_t w = top / 64;; --w) {
        uint64_t open = ~plane[w];
        // A shift by 64 would be undefined, hence the test for 63.
        if (w == top / 64 && top % 64 != 63) open &= (uint64_t{1} << (top % 64 + 1)) - 1;
        if (w == bottom / 64) open &= ~((uint64_t{1} << (bottom % 64)) - 1);
        if (open) {
            size_t at = w * 64 + 63 - static_cast<size_t>(std::countl_zero(open));
            plane[w] |= uint64_t{1} << (at % 64);
            return high - (top - at);
        }
        if (w == bottom / 64) break;
    }
    // Exits before the recorded positions are not recorded.
    return low < low_ ? low_ - 1 : nullptr;
}

template bool Visited::seen<false>(const RegexState*, const char*, int, const char*);
template bool Visited::seen<true>(const RegexState*, const char*, int, const char*);
template const char* Visited::unexplored_exit<false>(const RegexState*, const char*, const char*, const char*);
template const char* Visited::unexplored_exit<true>(const RegexState*, const char*, const char*, const char*);

bool Visited::index(const RegexState* m, const char* s, size_t* at) const {
    if (s < low_ || static_cast<size_t>(s - low_) >= width_) return false;
    *at = static_cast<size_t>(m - first_) * width_ + static_cast<size_t>(s - low_);
    return true;
}

// The walk has turned back to an earlier attempt: what later ones explored cannot prune it.
void Visited::forget_begun(const char* attempt) {
    // Only planes numbered below not_begun are cleared; marks made without an attempt stay valid.
    std::memset(bits_, 0, not_begun * stride_ * sizeof(uint64_t));
    bound_ = attempt;
}
