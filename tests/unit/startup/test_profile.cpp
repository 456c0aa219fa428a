/*
 * Checks which profile a command line selects, from one table of program names, ZELKMODE values
 * and options. For each row the test builds an argument vector, sets or clears the variable in its
 * own environment and compares the result of profile_of_command_line. The environment is shared by
 * the whole process, so the test sets it afresh for each row and leaves it clear.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "startup/startup.h"
#include "values/profile.h"

namespace {

// args holds the words after the program name; the test puts invoked_as in front of them as
// argv[0].
struct ProfileCase {
    const char* invoked_as;
    const char* zelkmode;   // nullptr: unset
    std::vector<const char*> args;
    Profile expected;
};

// The profile comes from the name, ZELKMODE and the options; the command line wins.
const ProfileCase cases[] = {
    {"zelk", nullptr, {"{ print }"}, Profile::dos},
    {"/usr/bin/zelk", "modern", {"{ print }"}, Profile::modern},
    {"zelk", "Modern", {"{ print }"}, Profile::dos},   // only the exact word chooses
    {"zelk", "", {"{ print }"}, Profile::dos},
    {"/usr/bin/awk", nullptr, {"{ print }"}, Profile::modern},
    {"awk", "dos", {"{ print }"}, Profile::dos},
    {"awk", "other", {"{ print }"}, Profile::modern},
    {"gawkish", nullptr, {"{ print }"}, Profile::dos},
    {"zelk", nullptr, {"--modern", "{ print }"}, Profile::modern},
    {"zelk", "dos", {"-F:", "--modern", "{ print }"}, Profile::modern},
    {"zelk", nullptr, {"-W", "modern", "{ print }"}, Profile::modern},
    {"zelk", nullptr, {"-WM", "{ print }"}, Profile::modern},
    {"zelk", nullptr, {"-v", "x=1", "-Wmodern", "{ print }"}, Profile::modern},
    {"zelk", nullptr, {"-H", "--modern", "{ print }"}, Profile::modern},   // -H takes no value
    // Not options: an option's value, words after "--", "-" or the program text.
    {"zelk", nullptr, {"-F", "--modern", "{ print }"}, Profile::dos},
    {"zelk", nullptr, {"-v", "-Wm", "{ print }"}, Profile::dos},
    {"zelk", nullptr, {"--", "--modern"}, Profile::dos},
    {"zelk", nullptr, {"{ print }", "--modern"}, Profile::dos},
    {"zelk", nullptr, {"-f", "prog", "-", "--modern"}, Profile::dos},
    {"zelk", nullptr, {"-W"}, Profile::dos},
};

TEST(Profile, ChosenFromNameEnvironmentAndOptions) {
    for (const ProfileCase& c : cases) {
        // The casts give the char* array that main would receive; the vector has no closing null,
        // so the count alone bounds it.
        std::vector<char*> argv{const_cast<char*>(c.invoked_as)};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // Both branches are needed: without the unset, a value from the row before would decide
        // this one.
        if (c.zelkmode)
            setenv("ZELKMODE", c.zelkmode, 1);
        else
            unsetenv("ZELKMODE");
        EXPECT_EQ(profile_of_command_line(static_cast<int>(argv.size()), argv.data()), c.expected)
            << c.invoked_as << " ZELKMODE=" << (c.zelkmode ? c.zelkmode : "(unset)") << " first option "
            << (c.args.empty() ? "" : c.args[0]);
    }
    // Clears the last row's setting so that later tests do not inherit it.
    unsetenv("ZELKMODE");
}

}  // namespace
