#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "regex/re_compile.h"
#include "regex/re_visited.h"

namespace {

// A record over a machine of a few states and a subject of 200 bytes, started: positions and
// states are given as offsets, an attempt of -1 is none begun.
class VisitedRecord : public ::testing::Test {
protected:
    void SetUp() override {
        machine_ = REcompile("(ab|cd)*e");
        ASSERT_NE(machine_, nullptr);
        ASSERT_GE(regex_state_count(machine_), 4u);
        visited_.start_walk(first_state(machine_), subject_.c_str());
        ASSERT_TRUE(visited_.start(subject_.c_str(), subject_.c_str() + subject_.size()));
    }
    const RegexState* state(int k) { return first_state(machine_) + k; }
    const char* at(int offset) { return offset < 0 ? nullptr : subject_.c_str() + offset; }

    std::string subject_ = std::string(200, 'a');
    RegexMachine* machine_ = nullptr;
    Visited visited_;
};

struct SeenStep {
    bool longest;
    int state, position, flag, attempt;
    bool seen;
    const char* why;
};

TEST_F(VisitedRecord, SeenPrunesRevisitsAsTheRulesSay) {
    const SeenStep steps[] = {
        {false, 0, 5, 0, -1, false, "first visit"},
        {false, 0, 5, 0, -1, true, "a test prunes every revisit"},
        {false, 0, 5, 10, -1, false, "searching is another configuration"},
        {false, 1, 5, 0, -1, false, "so is another state"},
        {false, 0, 6, 0, -1, false, "and another position"},
        {true, 2, 9, 0, 3, false, "longest: first visit for attempt 3"},
        {true, 2, 9, 0, 3, true, "same attempt"},
        {true, 2, 9, 0, 7, true, "a later attempt finds nothing better"},
        {true, 2, 9, 0, 2, false, "an earlier attempt must go on"},
        {true, 2, 9, 0, 3, true, "attempt 2 is the bound now: 3 is pruned again"},
        {true, 3, 20, 0, -1, false, "not begun: first visit"},
        {true, 3, 20, 10, -1, true, "not begun: the flag does not count"},
        {true, 3, 30, 10, 30, false, "begun searching"},
        {true, 3, 30, 0, -1, true, "prunes the configuration not begun"},
    };
    for (const SeenStep& s : steps) {
        bool seen = s.longest ? visited_.seen<true>(state(s.state), at(s.position), s.flag, at(s.attempt))
                              : visited_.seen<false>(state(s.state), at(s.position), s.flag, at(s.attempt));
        EXPECT_EQ(seen, s.seen) << s.why;
    }
}

TEST_F(VisitedRecord, AnEarlierAttemptForgetsWhatLaterOnesExplored) {
    EXPECT_FALSE(visited_.seen<true>(state(0), at(50), 0, nullptr));
    EXPECT_FALSE(visited_.seen<true>(state(1), at(40), 0, at(12)));
    EXPECT_FALSE(visited_.seen<true>(state(1), at(41), 0, at(12)));
    EXPECT_EQ(visited_.unexplored_exit<true>(state(2), at(60), at(61), at(12)), at(61));
    EXPECT_FALSE(visited_.seen<true>(state(1), at(40), 0, at(10)));   // clears the begun planes
    EXPECT_FALSE(visited_.seen<true>(state(1), at(41), 0, at(12)));   // so this one is new again
    EXPECT_EQ(visited_.unexplored_exit<true>(state(2), at(60), at(61), at(12)), at(61));   // and the exits
    EXPECT_TRUE(visited_.seen<true>(state(0), at(50), 0, nullptr));   // what no attempt began is kept
}

struct ExitStep {
    int low, high;
    int expected;   // -1: none left
};

TEST_F(VisitedRecord, ExitsOfARunAreHandedOutOnceFromTheTop) {
    const ExitStep steps[] = {
        {4, 4, 4},  {2, 5, 5}, {2, 5, 3},  // 4 was explored by the first run
        {2, 5, 2},  {2, 5, -1},
        {60, 130, 130},                    // a run across word boundaries
    };
    for (const ExitStep& e : steps)
        EXPECT_EQ(visited_.unexplored_exit<false>(state(1), at(e.low), at(e.high), nullptr), at(e.expected))
            << e.low << ".." << e.high;
    int handed = 1;
    while (visited_.unexplored_exit<false>(state(1), at(60), at(130), nullptr)) ++handed;
    EXPECT_EQ(handed, 71);
    // Another state's exits are its own.
    EXPECT_EQ(visited_.unexplored_exit<false>(state(2), at(60), at(130), nullptr), at(130));
}

TEST(Visited, RecordingWaitsUntilBacktracksOutweighClearingTheBits) {
    RegexMachine* m = REcompile("(ab|cd)*e");
    ASSERT_NE(m, nullptr);
    size_t saved = record_after_backtracks;
    record_after_backtracks = 1;
    // 4 planes of states x positions bits: a long subject costs many words to clear, and beyond
    // max_bits the record keeps a window from where the walk is.
    size_t states = regex_state_count(m);
    size_t width = Visited::max_bits / (4 * states);
    std::string subject(width + 1000, 'a');
    const char* s = subject.c_str();
    const char* end = s + subject.size();
    Visited v;
    v.start_walk(first_state(m), s);
    EXPECT_FALSE(v.start(s, end));
    size_t ticks = 1;
    while (!v.tick()) ++ticks;
    size_t words = 4 * ((states * width + 63) / 64);
    EXPECT_EQ(ticks, words / 16 - 1);
    ASSERT_TRUE(v.start(s + 500, end));
    // The window begins where the walk is: positions before it, and beyond its width, go
    // unrecorded and are explored again.
    EXPECT_FALSE(v.seen<false>(first_state(m), s + 10, 0, nullptr));
    EXPECT_FALSE(v.seen<false>(first_state(m), s + 10, 0, nullptr));
    EXPECT_FALSE(v.seen<false>(first_state(m), s + 500, 0, nullptr));
    EXPECT_TRUE(v.seen<false>(first_state(m), s + 500, 0, nullptr));
    EXPECT_FALSE(v.seen<false>(first_state(m), s + 500 + width, 0, nullptr));
    EXPECT_FALSE(v.seen<false>(first_state(m), s + 500 + width, 0, nullptr));
    record_after_backtracks = saved;
}

}  // namespace
