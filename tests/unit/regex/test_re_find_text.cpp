/*
 * Checks find_text on byte ranges given by two pointers and on keys given with a length, so
 * neither side depends on a terminating NUL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "regex/re_find_text.h"

namespace {

TEST(FindText, FirstOccurrenceAtOrAfterThePosition) {
    const char* s = "abcabd aab";
    const char* e = s + std::strlen(s);
    EXPECT_EQ(find_text(s, e, "abd", 3), s + 3);
    EXPECT_EQ(find_text(s, e, "ab", 2), s);
    EXPECT_EQ(find_text(s + 1, e, "ab", 2), s + 3);
    EXPECT_EQ(find_text(s, e, "b", 1), s + 1);
    EXPECT_EQ(find_text(s, e, "x", 1), nullptr);
    EXPECT_EQ(find_text(s, e, "", 0), nullptr);
    EXPECT_EQ(find_text(s, e, "abx", 3), nullptr);
    EXPECT_EQ(find_text(s, e, "b\0", 2), nullptr);   // the NUL after the end is not part of it
    // The range holds only "abca", so the key starts inside it at 3 but would run past its end.
    EXPECT_EQ(find_text(s, s + 4, "abd", 3), nullptr);
    // Many false starts before the key.
    std::string hay(5000, 'a');
    hay += "ab";
    const char* hay_end = hay.c_str() + hay.size();
    // The 'a's fill 0 to 5000 and the 'b' is at 5001, so "aab" first fits at 4999.
    EXPECT_EQ(find_text(hay.c_str(), hay_end, "aab", 3), hay.c_str() + 4999);
    EXPECT_EQ(find_text(hay.c_str(), hay_end, "aac", 3), nullptr);
}

TEST(FindText, NulBytesAreData) {
    const char z[] = "a\0b\0\0c";
    EXPECT_EQ(find_text(z, z + 6, "\0", 1), z + 1);
    EXPECT_EQ(find_text(z, z + 6, "\0\0c", 3), z + 3);
    EXPECT_EQ(find_text(z, z + 6, "b\0\0", 3), z + 2);
}

}  // namespace
