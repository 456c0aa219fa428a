#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/vars.h"
#include "data/array.h"
#include "values/cell.h"

namespace {

Cell number_cell(double d) {
    Cell c{};
    set_number(&c, d);
    return c;
}

Cell text_cell(const char* text) {
    Cell c{};
    set_string(&c, make_string(text));
    return c;
}

// An element by subscript; the subscript Cell is released here, as the interpreter does.
Cell* element(ArrayTable* t, Cell subscript, int mode = lookup_create) {
    Cell* e = lookup_element(t, &subscript, mode);
    release_value(&subscript);
    return e;
}

void remove(ArrayTable* t, Cell subscript) {
    delete_element(t, &subscript);
    release_value(&subscript);
}

std::vector<std::string> scan_keys(ArrayTable* t) {
    Cell variable{};
    ArrayScan scan{&variable, t, -1, nullptr};
    std::vector<std::string> keys;
    while (scan_next(&scan)) keys.emplace_back(text_of(&variable), string_of(&variable)->len);
    release_value(&variable);
    return keys;
}

// Stores pieces "p1".."pN" as split() does, from the highest subscript down.
void fake_split(ArrayTable* t, int count) {
    for (int k = count; k >= 1; --k) {
        char text[16];
        std::snprintf(text, sizeof text, "p%d", k);
        store_split_piece(t, k, make_string(text));
    }
}

// The chain rules spelled out plainly: a bucket is its text chain, "" standing for a hole; a new
// key takes the first hole of its bucket, else goes in front.
struct ChainModel {
    std::deque<std::string> buckets[array_buckets];

    static unsigned bucket_of(const std::string& k) {
        uint16_t h = 0;
        for (unsigned char c : k) h = static_cast<uint16_t>(2 * h + c);
        return h % array_buckets;
    }
    void add(const std::string& k) {
        auto& b = buckets[bucket_of(k)];
        for (auto& slot : b)
            if (slot == k) return;
        for (auto& slot : b)
            if (slot.empty()) {
                slot = k;
                return;
            }
        b.push_front(k);
    }
    void remove(const std::string& k) {
        for (auto& slot : buckets[bucket_of(k)])
            if (slot == k) slot.clear();
    }
    void clear() {
        for (auto& b : buckets)
            for (auto& slot : b) slot.clear();
    }
    std::vector<std::string> scan() const {
        std::vector<std::string> keys;
        for (const auto& b : buckets)
            for (const auto& slot : b)
                if (!slot.empty()) keys.push_back(slot);
        return keys;
    }
};

std::string value_text(Cell* c) { return holds_string(c) ? text_of(c) : "<not a string>"; }

TEST(Array, NumericAndTextSubscriptsShareOneElementByText) {
    ArrayTable* t = new_array();
    set_number(element(t, number_cell(1)), 10);
    EXPECT_EQ(element(t, text_cell("1")), element(t, number_cell(1)));
    EXPECT_EQ(element(t, number_cell(1.0)), element(t, number_cell(1)));
    EXPECT_NE(element(t, text_cell("01")), element(t, number_cell(1)));
    EXPECT_EQ(element(t, number_cell(-1)), element(t, text_cell("-1")));
    EXPECT_EQ(element(t, number_cell(0.5)), element(t, text_cell("0.5")));
    EXPECT_EQ(element(t, number_cell(40000)), element(t, text_cell("40000")));
    EXPECT_EQ(element(t, number_cell(1000000)), element(t, text_cell("1000000")));
    EXPECT_EQ(element(t, number_cell(-0.0)), element(t, text_cell("0")));
    EXPECT_EQ(element(t, number_cell(9007199254740991.0)), element(t, text_cell("9007199254740991")));
    EXPECT_EQ(element(t, number_cell(9007199254740992.0)), element(t, text_cell("9.0072e+15")));
    EXPECT_EQ(element(t, Cell{}), element(t, text_cell("")));
    EXPECT_EQ(element(t, text_cell("1"))->num, 10);
    free_array(t);
}

TEST(Array, FindModeCreatesNothing) {
    ArrayTable* t = new_array();
    EXPECT_EQ(element(t, text_cell("x"), lookup_find), nullptr);
    EXPECT_EQ(element(t, number_cell(7), lookup_find), nullptr);
    EXPECT_TRUE(scan_keys(t).empty());
    Cell* e = element(t, number_cell(7));
    EXPECT_EQ(e->type, CELL_UNSET);
    EXPECT_EQ(element(t, text_cell("7"), lookup_find), e);
    free_array(t);
}

TEST(Array, SplitIntoThirteenScansInBucketOrder) {
    ArrayTable* t = new_array();
    fake_split(t, 13);
    std::vector<std::string> expected = {"12", "13", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
    EXPECT_EQ(scan_keys(t), expected);
    Cell* e = element(t, number_cell(12), lookup_find);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, CELL_MAYBENUM);
    EXPECT_EQ(value_text(e), "p12");
    free_array(t);
}

TEST(Array, SplitReplacesOldValuesAndKeepsOtherElements) {
    ArrayTable* t = new_array();
    set_string(element(t, number_cell(2)), make_string("old"));
    set_number(element(t, text_cell("keep")), 1);
    fake_split(t, 3);
    EXPECT_EQ(value_text(element(t, number_cell(2))), "p2");
    EXPECT_NE(element(t, text_cell("keep"), lookup_find), nullptr);
    free_array(t);
}

TEST(Array, SplitOverflowPiecesBecomeElementsAbove255) {
    ArrayTable* t = new_array();
    fake_split(t, 300);
    for (int k : {1, 255, 256, 300})
        EXPECT_EQ(value_text(element(t, number_cell(k))), std::string("p") += std::to_string(k)) << k;
    EXPECT_EQ(scan_keys(t).size(), 300u);
    free_array(t);
}

TEST(Array, DeletedElementsAreHolesNeverVisitedAndReused) {
    ArrayTable* t = new_array();
    for (int k = 0; k < 100; ++k) set_number(element(t, number_cell(k)), k);
    std::vector<std::string> original = scan_keys(t);
    remove(t, number_cell(5));
    remove(t, text_cell("42"));       // integer-keyed element deleted through its text
    remove(t, text_cell("missing"));  // nothing happens
    EXPECT_EQ(element(t, number_cell(5), lookup_find), nullptr);
    EXPECT_EQ(element(t, text_cell("42"), lookup_find), nullptr);
    std::vector<std::string> keys = scan_keys(t);
    EXPECT_EQ(keys.size(), 98u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).count("42"), 0u);

    // Re-adding takes the holes back, so the scan order is the original one.
    set_number(element(t, text_cell("42")), 1);
    set_number(element(t, number_cell(5)), 2);
    EXPECT_EQ(scan_keys(t), original);
    EXPECT_EQ(element(t, number_cell(42))->num, 1);
    EXPECT_EQ(element(t, text_cell("5"))->num, 2);
    free_array(t);
}

TEST(Array, DeletingDuringAScanSkipsTheDeleted) {
    ArrayTable* t = new_array();
    for (int k = 1; k <= 200; ++k) set_number(element(t, number_cell(k)), k);
    Cell variable{};
    ArrayScan scan{&variable, t, -1, nullptr};
    std::set<std::string> seen, deleted;
    while (scan_next(&scan)) {
        std::string key = text_of(&variable);
        EXPECT_EQ(deleted.count(key), 0u) << key;
        seen.insert(key);
        // The element being visited, and its partner, which may lie ahead.
        Cell copy;
        cellcpy(&copy, &variable);
        delete_element(t, &copy);
        release_value(&copy);
        std::string partner = std::to_string(201 - std::stoi(key));
        remove(t, text_cell(partner.c_str()));
        deleted.insert(key);
        deleted.insert(partner);
    }
    release_value(&variable);
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_TRUE(scan_keys(t).empty());
    free_array(t);
}

TEST(Array, ManyElementsAllFoundAndScannedOnce) {
    ArrayTable* t = new_array();
    constexpr int n = 100000;
    for (int k = 1; k <= n; ++k) set_number(element(t, number_cell(k)), k);
    for (int k = 1; k <= n; k += 997) {
        Cell* e = element(t, number_cell(k), lookup_find);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->num, k);
    }
    std::vector<std::string> keys = scan_keys(t);
    EXPECT_EQ(keys.size(), static_cast<size_t>(n));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), static_cast<size_t>(n));
    free_array(t);
}

// Small and large arrays (the large ones are indexed) must keep the same chain order under any
// mix of insertions, numeric and text lookups, deletions, clearing and scans.  Keys are texts ("s" and
// digits), whole numbers of the integer chains, negative ones and ones beyond 16 and 32 bits, and
// texts of many lengths (a node keeps the key room it was made with, so a hole may be taken by a
// longer key than it held, and the longest keys are held apart from the node).
TEST(Array, ScanOrderFollowsTheChainRulesAtAnySize) {
    for (int key_space : {20, 300, 5000}) {
        std::mt19937 random(key_space);
        ArrayTable* t = new_array();
        ChainModel model;
        for (int step = 0; step < key_space * 6 + 3000; ++step) {
            if (step % 89 == 88) {
                clear_array(t);
                model.clear();
            }
            long long k = static_cast<long long>(random() % key_space);
            switch (random() % 8) {
            case 0: k = -k; break;
            case 1: k += 40000; break;
            case 2: k = k * 1000003 + (1LL << 33); break;
            default: break;
            }
            std::string text = std::to_string(k);
            if (random() % 4 == 0) text.insert(0, 1, 's');
            if (random() % 6 == 0) {
                static const size_t lengths[] = {1, 6, 7, 8, 9, 23, 240, 248, 300};
                text.insert(0, lengths[random() % std::size(lengths)], 's');
            }
            switch (random() % 5) {
            case 0:
            case 1:
                if (text[0] == 's') element(t, text_cell(text.c_str()));
                else element(t, number_cell(static_cast<double>(k)));
                model.add(text);
                break;
            case 2:
                element(t, text_cell(text.c_str()), lookup_find);
                break;
            default:
                if (text[0] == 's' || random() % 2) remove(t, text_cell(text.c_str()));
                else remove(t, number_cell(static_cast<double>(k)));
                model.remove(text);
                break;
            }
            // Scans along the way leave skips over runs of holes that later steps must not trip on.
            if (step % 211 == 0) {
                ASSERT_EQ(scan_keys(t), model.scan()) << key_space << " step " << step;
            }
        }
        std::vector<std::string> keys = model.scan();
        EXPECT_EQ(scan_keys(t), keys) << key_space;
        EXPECT_EQ(array_length(t), keys.size()) << key_space;
        for (const std::string& k : keys) EXPECT_NE(element(t, text_cell(k.c_str()), lookup_find), nullptr) << k;
        free_array(t);
    }
}

// Loads pieces "p<k>:<round>" as split() does: elements above 255 in order, then 255 down to 1.
void load_split(ArrayTable* t, int count, int round) {
    auto store = [&](int k) {
        // Appended piece by piece: on "p" + std::to_string(k) g++ 12 warns falsely (-Wrestrict).
        std::string text = "p";
        text += std::to_string(k);
        text += ':';
        text += std::to_string(round);
        store_split_piece(t, k, make_string(text.c_str()));
    };
    for (int k = 256; k <= count; ++k) store(k);
    for (int k = count < 255 ? count : 255; k >= 1; --k) store(k);
}

std::vector<std::string> scan_with_values(ArrayTable* t) {
    std::vector<std::string> out;
    for (const std::string& k : scan_keys(t)) out.push_back(k + "=" + value_text(element(t, text_cell(k.c_str()), lookup_find)));
    return out;
}

// split()'s preparation must leave what emptying the array and then loading leaves: the same
// elements and values, and the same for-in order under any later insertions and deletions that
// reuse holes.  Both tables see one random history of keys inside and outside 1..n, text keys,
// deletions, clears and splits (repeated counts reach the in-place path), small and indexed.
TEST(Array, SplitLeavesWhatEmptyingThenLoadingLeaves) {
    bool kept = false;
    bool emptied = false;
    for (int key_space : {24, 60, 400, 1500}) {
        std::mt19937 random(key_space + 7);
        ArrayTable* fast = new_array();
        ArrayTable* plain = new_array();
        int last_count = 0;
        for (int step = 0; step < key_space * 8 + 2000; ++step) {
            const unsigned op = random() % 16;
            if (op < 3) {
                int count = random() % 2 ? last_count : static_cast<int>(random() % (key_space + 1));
                if (random() % 16 == 0) count = 0;
                last_count = count;
                if (prepare_split_load(fast, count)) kept = true;
                else emptied = true;
                load_split(fast, count, step);
                clear_array(plain);
                load_split(plain, count, step);
            } else if (op == 3 && random() % 8 == 0) {
                clear_array(fast);
                clear_array(plain);
            } else {
                long long k = static_cast<long long>(random() % (key_space + key_space / 2)) + 1;
                if (random() % 6 == 0) k += 999990;
                std::string text = std::to_string(k);
                if (random() % 5 == 0) text.insert(0, 1, 's');
                for (ArrayTable* t : {fast, plain}) {
                    if (op < 12) {
                        Cell* e = text[0] == 's' || random() % 2 ? element(t, text_cell(text.c_str()))
                                                                 : element(t, number_cell(static_cast<double>(k)));
                        if (e->type == CELL_UNSET) set_string(e, make_string("new"));
                    } else {
                        remove(t, text_cell(text.c_str()));
                    }
                }
            }
            ASSERT_EQ(scan_with_values(fast), scan_with_values(plain)) << key_space << " step " << step;
            ASSERT_EQ(array_length(fast), array_length(plain)) << key_space << " step " << step;
        }
        free_array(fast);
        free_array(plain);
    }
    EXPECT_TRUE(kept);
    EXPECT_TRUE(emptied);
}

TEST(Array, ClearEmptiesTheTableAndKeepsItUsable) {
    for (int n : {10, 5000}) {
        ArrayTable* t = new_array();
        for (int k = 0; k < n; ++k) set_string(element(t, number_cell(k)), make_string("v"));
        Cell* kept = element(t, number_cell(3), lookup_find);   // an address held across the clear
        clear_array(t);
        EXPECT_EQ(array_length(t), 0u);
        EXPECT_TRUE(scan_keys(t).empty());
        EXPECT_EQ(element(t, number_cell(3), lookup_find), nullptr);
        set_number(kept, 1);   // lands in a hole's Cell, never seen again
        EXPECT_EQ(element(t, number_cell(3))->type, CELL_UNSET);
        set_number(element(t, text_cell("x")), 2);
        EXPECT_EQ(array_length(t), 2u);
        clear_array(t);
        clear_array(t);
        EXPECT_EQ(array_length(t), 0u);
        free_array(t);
    }
}

TEST(Array, JoinSubscriptsUsesTheSeparatorGiven) {
    Cell separator = text_cell("::");
    Cell stack[4] = {};
    stack[0] = text_cell("below");
    stack[1] = text_cell("a");
    stack[2] = number_cell(2);
    stack[3] = text_cell("");
    Cell* top = join_subscripts(&stack[3], 3, &separator);
    EXPECT_EQ(top, &stack[1]);
    EXPECT_EQ(top->type, CELL_STRING);
    EXPECT_EQ(std::string(text_of(top)), "a::2::");
    EXPECT_EQ(std::string(text_of(&stack[0])), "below");
    release_value(top);
    release_value(&stack[0]);
    release_value(&separator);
}

}  // namespace
