#include <gtest/gtest.h>

#include <string>

#include "regex/re_find_text.h"

namespace {

TEST(FindText, FirstOccurrenceAtOrAfterThePosition) {
    const char* s = "abcabd aab";
    EXPECT_EQ(find_text(s, "abd", 3), s + 3);
    EXPECT_EQ(find_text(s, "ab", 2), s);
    EXPECT_EQ(find_text(s + 1, "ab", 2), s + 3);
    EXPECT_EQ(find_text(s, "b", 1), s + 1);
    EXPECT_EQ(find_text(s, "x", 1), nullptr);
    EXPECT_EQ(find_text(s, "", 0), nullptr);
    EXPECT_EQ(find_text(s, "abx", 3), nullptr);
    EXPECT_EQ(find_text(s, "b\0", 2), nullptr);   // a NUL is never part of a subject
    EXPECT_EQ(find_text(s, "\0", 1), nullptr);
    // Many false starts before the key.
    std::string hay(5000, 'a');
    hay += "ab";
    EXPECT_EQ(find_text(hay.c_str(), "aab", 3), hay.c_str() + 4999);
    EXPECT_EQ(find_text(hay.c_str(), "aac", 3), nullptr);
}

}  // namespace
