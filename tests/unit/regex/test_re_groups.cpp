// The group walk: where the groups of a match lie, for the span the matcher found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_groups.h"
#include "regex/re_lex.h"
#include "regex/re_match.h"
#include "regex/re_dfa.h"

namespace {

// The groups of the leftmost-longest match of pattern in subject, as "text@start" (start from 0)
// or "-" for a group that took no part; empty when nothing matches.
std::vector<std::string> groups_of(const char* pattern, const std::string& subject) {
    RegexMachine* m = REcompile(pattern);
    int count = 0;
    RegexMachine* grouped = REcompile_with_groups(pattern, std::char_traits<char>::length(pattern), &count);
    EXPECT_TRUE(m && grouped) << pattern;
    if (!m || !grouped) return {};
    size_t length = 0;
    const char* text = subject.c_str();
    const char* p = REmatch(text, subject.size(), m, &length);
    std::vector<std::string> out;
    if (p) {
        std::vector<RegexGroup> groups(static_cast<size_t>(count) + 1);
        EXPECT_TRUE(RE_groups(grouped, text, text, p, p + length, text + subject.size(), groups.data(),
                              count + 1));
        for (const RegexGroup& g : groups)
            out.push_back(g.start ? std::string(g.start, g.end) + "@" + std::to_string(g.start - text) : "-");
    }
    dfa_forget(m);   // its address may come again
    REfree(m);
    REfree(grouped);
    return out;
}

using Groups = std::vector<std::string>;

TEST(RegexGroups, WhereTheGroupsOfAMatchLie) {
    struct Case {
        const char* pattern;
        std::string subject;
        Groups want;
    } cases[] = {
        {"(a+)(b*)", "xaabbb", {"aabbb@1", "aa@1", "bbb@3"}},
        {"(a|ab)(c|bcd)", "abcd", {"abcd@0", "a@0", "bcd@1"}},
        {"(x)?(a)(y)?", "ab", {"a@0", "-", "a@0", "-"}},
        // A group inside a repeat holds its last round.
        {"(a(b)c)+", "abcabc", {"abcabc@0", "abc@3", "b@4"}},
        {"((a)|(b))+", "ab", {"ab@0", "b@1", "a@0", "b@1"}},
        {"(a*)*", "aa", {"aa@0", "aa@0"}},
        {"(a?)(a?)", "a", {"a@0", "a@0", "@1"}},
        {"()b", "ab", {"b@1", "@1"}},
        {"x(.*)y(.*)", "xaybyc", {"xaybyc@0", "ayb@1", "c@5"}},
        {"^(a)|(b)$", "b", {"b@0", "-", "b@0"}},
        {"(a){2}", "aaa", {"aa@0", "a@1"}},
        {"(q)", "zz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(groups_of(c.pattern, c.subject), c.want) << c.pattern << " on " << c.subject;
}

TEST(RegexGroups, WordAssertionsLookAroundTheSpan) {
    regex_set_dialect(RegexDialect::gnu);
    EXPECT_EQ(groups_of("\\<(\\w+)\\>", "  foo_1 "), (Groups{"foo_1@2", "foo_1@2"}));
    EXPECT_EQ(groups_of("(\\w)\\B(\\w*)", "ab"), (Groups{"ab@0", "a@0", "b@1"}));
    regex_set_dialect(RegexDialect::dos);
}

}  // namespace
