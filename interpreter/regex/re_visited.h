// The record of the configurations a backtracking walk has explored (bit-state backtracking).
//
// A configuration is a state, the searching flag and a position, one bit each: a walk that comes
// back to one prunes it, so each is explored at most once and no expression takes exponential
// time.  A test may prune every revisit.
//
// A longest walk must also heed the attempt start.  A configuration explored for attempt a has
// given every match (a, e) it leads to, so a revisit for an attempt at or after a can only find
// matches that are no better, but one for an earlier attempt must go on.  The configurations of
// begun attempts share planes with `bound`, the latest attempt that marked them: a revisit for an
// attempt before `bound` clears those planes and starts them again.  Attempts are explored one
// after another (every choice pushed while one runs carries it), so that happens only where the
// walk turns back to an earlier start.  Configurations before any attempt has begun have a plane
// of their own; an explored begun configuration prunes them too, since every match they lead to
// starts at their position or later.
//
// The exits of one-character loops, pushed as runs, have a plane too, so that a popped run skips
// the exits explored before, a word of positions at a time (its last exit goes unrecorded).
//
// The bits must be cleared before use, so a walk starts recording only once its backtracking has
// outweighed that; positions beyond the largest set go unrecorded and are simply explored again.
// The walk's count of backtracks lives here, in memory, to keep the walk's registers for itself.
#pragma once
#include <cstddef>
#include <cstdint>

struct RegexState;

// Backtracks after which a walk starts recording; tests lower it to check the record on small
// cases.
extern size_t record_after_backtracks;

class Visited {
public:
    static constexpr size_t max_bits = size_t{1} << 25;   // 4 MiB: 64 states over 64K positions

    // A walk of the machine whose first state is `first` begins at subject.
    void start_walk(const RegexState* first, const char* subject);
    const char* subject() const { return subject_; }
    // Counts a backtrack; true when it is time to try to start recording.
    bool tick() { return --countdown_ == 0; }

    // Starts recording if clearing the bits has become worth it (true), else waits for more
    // backtracks.  s is where the walk is, end the subject's end.
    [[gnu::noinline]] bool start(const char* s, const char* end);

    // Whether the configuration was explored before; marks it if not.  attempt is the start of the
    // attempt under way, null before one has begun (longest walks only).
    template <bool longest>
    [[gnu::noinline]] bool seen(const RegexState* m, const char* s, int flag, const char* attempt);

    // The last of the exits low .. high into state not explored before, marked explored; null
    // when there is none.
    template <bool longest>
    [[gnu::noinline]] const char* unexplored_exit(const RegexState* state, const char* low, const char* high,
                                                  const char* attempt);

private:
    enum Plane : size_t { begun, begun_searching, exits, not_begun, plane_count };

    bool index(const RegexState* m, const char* s, size_t* at) const;
    bool test(size_t plane, size_t at) const { return (bits_[plane * stride_ + at / 64] >> (at % 64)) & 1; }
    void set(size_t plane, size_t at) { bits_[plane * stride_ + at / 64] |= uint64_t{1} << (at % 64); }
    bool test_and_set(size_t plane, size_t at) {
        if (test(plane, at)) return true;
        set(plane, at);
        return false;
    }
    void forget_begun(const char* attempt);

    size_t countdown_ = 0;   // backtracks until the next try to start
    size_t spent_ = 0;       // backtracks counted so far
    uint64_t* bits_ = nullptr;
    size_t capacity_ = 0;    // in words
    const RegexState* first_ = nullptr;
    const char* subject_ = nullptr;
    const char* low_ = nullptr;     // the first recorded position
    const char* bound_ = nullptr;   // the latest attempt whose configurations are marked
    size_t width_ = 0;              // recorded positions
    size_t stride_ = 0;             // words per plane
};
