/*
 * These tests drive the dos layer against real directories on the host, with small shell scripts
 * standing in for started programs. The fixture builds a scratch tree, and each fixture test maps
 * drive letters onto parts of it, constructs a dos::Dos from those roots and a starting directory,
 * then checks both the returned values and what changed on disk. The current directory and
 * environment belong to the whole process, so the fixture has to reset them around each test. The
 * plain TEST cases need no tree, as they check pure conversions: drive settings, free-space
 * figures, shell quoting and key sequences.
 */
#include "dos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch tree whose directories serve as drives; the host's current
// directory and the environment settings it touches come back afterwards.
class DosTest : public ::testing::Test {
protected:
    // The root is made canonical because tests compare its text with fs::current_path() and with
    // the output of pwd, and a symbolic link in the temporary path would make equal directories
    // look different. The two settings are cleared so that the caller's environment can't change
    // what a test sees.
    void SetUp() override {
        char pattern[] = "/tmp/dos_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);
        saved_cwd_ = fs::current_path();
        for (const char* name : {"COMSPEC", "DOS_FREE_BYTES_C"}) ::unsetenv(name);
    }
    // The working directory is restored before the tree is deleted; otherwise the process would be
    // left standing in a directory that no longer exists.
    void TearDown() override {
        fs::current_path(saved_cwd_);
        fs::remove_all(root_);
        for (const char* name : {"COMSPEC", "DOS_FREE_BYTES_C"}) ::unsetenv(name);
    }
    fs::path make_dir(const std::string& relative) {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }
    void write_file(const std::string& relative, const std::string& text, bool executable = false) {
        std::ofstream(root_ / relative) << text;
        if (executable) fs::permissions(root_ / relative, fs::perms::owner_all);
    }
    // Letters must be upper case, since the slot is letter - 'A': 'C' goes to index 2. Slots not
    // listed keep their default, and the directory named need not exist yet.
    dos::DriveRoots roots(std::initializer_list<std::pair<char, std::string>> entries) {
        dos::DriveRoots result;
        for (const auto& [letter, relative] : entries) result[letter - 'A'] = (root_ / relative).string();
        return result;
    }
    std::string host(const std::string& relative) { return (root_ / relative).string(); }

    fs::path root_;
    fs::path saved_cwd_;
};

// The empty item between two semicolons is skipped without being reported, while the malformed
// ones come back whole and in input order. Lower-case "c" fills slot 2 just as "C" does, which is
// why the later entry replaces it.
TEST(ParseDriveRoots, ReadsEntriesAndRejectsMalformedOnes) {
    std::vector<std::string> rejected;
    dos::DriveRoots roots = dos::parse_drive_roots("A=/media/disk;;c=/home/me/dos;1=/x;AB;D=;C=/last", &rejected);
    EXPECT_EQ(roots[0], "/media/disk");
    EXPECT_EQ(roots[2], "/last");  // a letter given twice keeps its last directory
    EXPECT_EQ(roots[3], "");
    EXPECT_EQ(rejected, (std::vector<std::string>{"1=/x", "AB", "D="}));
}

// Sectors are 512 bytes and the cluster count must fit 16 bits. 65536 sectors don't fit at one
// sector per cluster, so they become 32768 clusters of 2. At 64 sectors per cluster the count is
// held at 65535, which gives 65535 * 64 * 512 / 1024 = 2097120 kilobytes however large the input.
TEST(DiskFree, BytesBecomeSixteenBitSectorsAndClusters) {
    struct Case {
        std::uint64_t bytes;
        std::uint16_t clusters, sectors_per_cluster;
        std::uint32_t kilobytes;
    } cases[] = {
        {0, 0, 1, 0},
        {1023, 1, 1, 0},  // half a kilobyte is not one
        {1024, 2, 1, 1},
        {65535ull * 512, 65535, 1, 32767},
        {65536ull * 512, 32768, 2, 32768},
        {65535ull * 64 * 512, 65535, 64, 2097120},
        {std::uint64_t{1} << 40, 65535, 64, 2097120},  // a huge drive reads as about 2 GB
        {UINT64_MAX, 65535, 64, 2097120},
    };
    for (const Case& c : cases) {
        dos::DiskFree free = dos::disk_free_from_bytes(c.bytes);
        EXPECT_EQ(free.available_clusters, c.clusters) << c.bytes;
        EXPECT_EQ(free.sectors_per_cluster, c.sectors_per_cluster) << c.bytes;
        EXPECT_EQ(free.bytes_per_sector, 512) << c.bytes;
        EXPECT_EQ(dos::free_kilobytes(free), c.kilobytes) << c.bytes;
    }
}

// The product wraps before the division by 1024. For 65535 * 128 * 1024 it wraps to 4294836224,
// giving 4194176 kilobytes where wider arithmetic would give 8388480.
TEST(DiskFree, KilobytesUseThirtyTwoBitArithmetic) {
    // Values DOS never reports from a real drive wrap rather than widen.
    EXPECT_EQ(dos::free_kilobytes({65535, 128, 1024}), (65535u * 128u * 1024u) / 1024u);
    // Here the product wraps to 196607, so the expected result is 191.
    EXPECT_EQ(dos::free_kilobytes({65535, 65535, 65535}), static_cast<std::uint32_t>(65535u * 65535u * 65535u) / 1024u);
}

// DUP and Dup must exist side by side, so the tree has to be on a case-sensitive file system. "U"
// sorts before "u" in byte order, hence "dup" finds DUP. D's directory is created only after the
// object is constructed, so a root that is missing at that time must still keep its mapping.
TEST_F(DosTest, PathsMapBelowTheDriveMatchingExistingNamesCaselessly) {
    make_dir("c/Varn/Sub");
    make_dir("c/DUP");
    make_dir("c/Dup");
    dos::Dos system(roots({{'C', "c"}, {'D', "d"}}), root_.string());
    make_dir("d");
    struct Case {
        const char* dos_path;
        std::optional<std::string> host_path;
    } cases[] = {
        {"C:\\", host("c")},
        {"C:\\VARN", host("c/Varn")},
        {"c:\\varn\\SUB", host("c/Varn/Sub")},
        {"C:\\VARN\\NEW\\Sub", host("c/Varn/NEW/Sub")},  // below a missing name, names stay as typed
        {"C:\\VARN\\.\\SUB\\..", host("c/Varn")},
        {"C:\\..\\..\\VARN", host("c/Varn")},  // never above the drive's directory
        {"C:VARN/SUB", host("c/Varn/Sub")},
        {"C:\\Dup", host("c/Dup")},  // the exact name first
        {"C:\\dup", host("c/DUP")},  // else the first in byte order
        {"D:\\X", host("d/X")},
        {"Q:\\X", std::nullopt},  // no mapping
        {"1:\\X", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(system.host_path(c.dos_path), c.host_path) << c.dos_path;
}

// UP sits inside the drive, yet its target climbs out through "..", so C:\IN\UP\SUB passes one
// permitted link before it meets the forbidden one. Checking only the first link of a path would
// let it through. An accepted path keeps the link's own name, c/IN/X, and is not rewritten to
// c/real/X.
TEST_F(DosTest, SymbolicLinksMayNotLeadOutOfTheDrive) {
    make_dir("c/real");
    make_dir("outside");
    fs::create_directory_symlink(host("c/real"), host("c/IN"));
    fs::create_directory_symlink(host("outside"), host("c/OUT"));
    fs::create_directory_symlink(host("c/real/../../outside"), host("c/real/UP"));
    fs::create_directory_symlink(host("nowhere"), host("c/DANGLING"));
    dos::Dos system(roots({{'C', "c"}}), root_.string());
    struct Case {
        const char* dos_path;
        std::optional<std::string> host_path;
    } cases[] = {
        {"C:\\IN\\X", host("c/IN/X")},  // a link within the drive is followed
        {"C:\\OUT", std::nullopt},         {"C:\\OUT\\SUB", std::nullopt},
        {"C:\\IN\\UP\\SUB", std::nullopt}, {"C:\\DANGLING\\X", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(system.host_path(c.dos_path), c.host_path) << c.dos_path;
    // Operations that change something must obey the same limit as host_path: the refused call may
    // leave nothing behind in the outside directory, while the one through IN has to show up in
    // the link's target.
    EXPECT_FALSE(system.make_directory("C:\\OUT\\SUB"));
    EXPECT_FALSE(system.change_directory("C:\\OUT"));
    EXPECT_FALSE(fs::exists(host("outside/SUB")));
    EXPECT_TRUE(system.make_directory("C:\\IN\\NEW"));
    EXPECT_TRUE(fs::is_directory(host("c/real/NEW")));
}

// Drive numbers count from 1, so 3 is C and 4 is D. The starting directory also becomes the
// current directory of the drive holding it, which is why "sub" resolves below Varn, while D, not
// being current, starts at its own root.
TEST_F(DosTest, HostDirectoryGivesTheCurrentDriveAndDirectory) {
    make_dir("c/Varn/Sub");
    make_dir("c/d");
    // D's directory lies inside C's: the innermost drive holds it.
    dos::Dos system(roots({{'C', "c"}, {'D', "c/d"}}), host("c/Varn"));
    EXPECT_EQ(system.current_drive(), 3);
    EXPECT_EQ(system.host_path("sub"), host("c/Varn/Sub"));
    EXPECT_EQ(system.host_path("D:sub"), host("c/d/sub"));

    dos::Dos inner(roots({{'C', "c"}, {'D', "c/d"}}), host("c/d"));
    EXPECT_EQ(inner.current_drive(), 4);

    dos::Dos outside(roots({{'C', "c"}, {'D', "c/d"}}), "/");
    EXPECT_EQ(outside.current_drive(), 3);  // the first mapped drive
    EXPECT_EQ(outside.host_path("VARN"), host("c/Varn"));
}

// Each drive remembers its own directory, but the host process has just one, which follows the
// current drive. The failed change to C:\MISSING must leave C at VARN, as selecting drive 3 later
// proves, and the failed selection of unmapped drive 2 must leave A current.
TEST_F(DosTest, ChangingDirectoryAndDriveMovesTheHostDirectory) {
    make_dir("a/Disk");
    make_dir("c/Varn");
    fs::current_path(host("a"));
    dos::Dos system(roots({{'A', "a"}, {'C', "c"}}), host("a"));
    ASSERT_EQ(system.current_drive(), 1);

    EXPECT_TRUE(system.change_directory("DISK"));
    EXPECT_EQ(fs::current_path(), host("a/Disk"));

    // Another drive's directory changes without leaving the current one.
    EXPECT_TRUE(system.change_directory("C:\\VARN"));
    EXPECT_EQ(fs::current_path(), host("a/Disk"));
    EXPECT_FALSE(system.change_directory("C:\\MISSING"));

    EXPECT_TRUE(system.select_drive(3));
    EXPECT_EQ(system.current_drive(), 3);
    EXPECT_EQ(fs::current_path(), host("c/Varn"));
    EXPECT_TRUE(system.select_drive(1));
    EXPECT_EQ(fs::current_path(), host("a/Disk"));

    EXPECT_FALSE(system.select_drive(2));
    EXPECT_EQ(system.current_drive(), 1);
}

// Only the last component is created: a missing parent is an error, and so is a parent that is a
// plain file.
TEST_F(DosTest, DirectoriesAreCreatedAsTyped) {
    make_dir("c/Varn");
    write_file("c/FILE", "x");
    dos::Dos system(roots({{'C', "c"}}), root_.string());
    EXPECT_TRUE(system.make_directory("C:\\VARN\\New"));
    EXPECT_TRUE(fs::is_directory(host("c/Varn/New")));
    EXPECT_FALSE(system.make_directory("C:\\varn\\NEW"));  // exists under another case
    EXPECT_FALSE(system.make_directory("C:\\NONE\\X"));
    EXPECT_FALSE(system.make_directory("C:\\FILE\\X"));
    EXPECT_FALSE(system.make_directory("Q:\\X"));
}

// B's root lies inside A's, and the innermost drive wins, so the second name is B:\INSTALL and not
// A:\B\INSTALL.
TEST_F(DosTest, OwnPathIsPresentedAsDosPassesIt) {
    make_dir("a/Setup");
    make_dir("a/b");
    write_file("a/Setup/install", "");
    write_file("a/b/install", "");
    write_file("install", "");
    dos::Dos system(roots({{'A', "a"}, {'B', "a/b"}}), "/");
    EXPECT_EQ(system.dos_name_of(host("a/Setup/install")), "A:\\SETUP\\INSTALL");
    EXPECT_EQ(system.dos_name_of(host("a/b/install")), "B:\\INSTALL");
    EXPECT_EQ(system.dos_name_of(host("install")), "INSTALL");  // on no drive: no directory part
}

// The real amount of free space can't be predicted, so those checks ask only whether a value came
// back. Setting the variable after construction works because it is consulted on each query. 1024
// bytes are two sectors, hence 1 kilobyte.
TEST_F(DosTest, FreeSpaceComesFromTheDriveOrTheFixedSetting) {
    make_dir("c");
    dos::Dos system(roots({{'C', "c"}, {'D', "missing"}}), root_.string());
    EXPECT_FALSE(system.disk_free(4).has_value());  // mapped onto nothing
    EXPECT_FALSE(system.disk_free(17).has_value());
    EXPECT_FALSE(system.disk_free(0).has_value());
    EXPECT_TRUE(system.disk_free(3).has_value());

    ::setenv("DOS_FREE_BYTES_C", "1024", 1);
    auto fixed = system.disk_free(3);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(dos::free_kilobytes(*fixed), 1u);

    ::setenv("DOS_FREE_BYTES_C", "12x", 1);
    EXPECT_TRUE(system.disk_free(3).has_value());  // ignored, with a message
}

// The script records its arguments and working directory beside itself and exits with 3, so the
// test can see that arguments arrive unchanged, that the child runs in the current DOS directory
// and that its exit status is returned. C must be selected before the program starts, or the host
// directory would not be C's. Failed starts are only required to be nonzero.
TEST_F(DosTest, StandInStartsTheProgramTheFirstWordNames) {
    make_dir("a/Setup");
    make_dir("c/Target");
    write_file("a/Setup/install2.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$(pwd)\" > \"$0.out\"\nexit 3\n", true);
    dos::Dos system(roots({{'A', "a"}, {'C', "c"}}), root_.string());
    ASSERT_TRUE(system.select_drive(3));
    ASSERT_TRUE(system.change_directory("C:\\TARGET"));

    EXPECT_EQ(system.run_program("A:\\SETUP\\INSTALL2.EXE", {"-D", "C:\\TARGET"}), 3);
    std::ifstream out(host("a/Setup/install2.exe.out"));
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "-D\nC:\\TARGET\n" + host("c/Target") + "\n");

    EXPECT_NE(system.run_program("A:\\SETUP\\MISSING.EXE", {"-D", "C:\\TARGET"}), 0);
    EXPECT_NE(system.run_program("Q:\\INSTALL2.EXE", {}), 0);
    EXPECT_NE(system.run_program("", {}), 0);
}

// With COMSPEC set, the interpreter gets two arguments: /c and the whole command as a single
// quoted line. A: has no mapping here and the call still returns 0, so the program's name is
// passed on without being resolved to a host path.
TEST_F(DosTest, ComspecReceivesTheLineQuoted) {
    write_file("comspec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.out\"\n", true);
    ::setenv("COMSPEC", host("comspec").c_str(), 1);
    dos::Dos system(roots({{'C', "c"}}), root_.string());
    EXPECT_EQ(system.run_program("A:\\INSTALL2.EXE", {"-D", "C:\\$(X)&Y"}), 0);
    std::ifstream out(host("comspec.out"));
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "/c\n'A:\\INSTALL2.EXE' -D 'C:\\$(X)&Y'\n");
}

// A backslash is enough to make a word quoted, while slash, colon and hyphen are not. Inside
// single quotes a shell changes nothing, so only the single quote itself needs work: it closes the
// quotes, adds an escaped quote and opens them again.
TEST(ShellQuotedLine, QuotesEveryWordAShellWouldChange) {
    struct Case {
        std::vector<std::string> words;
        const char* quoted;
    } cases[] = {
        {{"PROG", "-D", "x/y:z"}, "PROG -D x/y:z"},
        {{"A:\\INSTALL2.EXE", "-D", "C:\\VARN"}, "'A:\\INSTALL2.EXE' -D 'C:\\VARN'"},
        {{"A:\\MY DISK\\INSTALL2.EXE", "-D"}, "'A:\\MY DISK\\INSTALL2.EXE' -D"},  // one word
        {{"C:\\!#$%&()-@^_{}~"}, "'C:\\!#$%&()-@^_{}~'"},
        {{"it's"}, "'it'\\''s'"},
        {{"tab\there"}, "'tab\there'"},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::shell_quoted_line(c.words), c.quoted) << c.quoted;
}

// Sequences are given without their leading escape character. Different spellings may share a
// code, as "[[E" and "[15~" both give 63, and a modifier such as ";5" doesn't alter the result.
// Unknown sequences give 0.
TEST(ExtendedKeys, EscapeSequencesGiveTheSecondCode) {
    struct Case {
        const char* sequence;
        std::uint8_t code;
    } cases[] = {
        {"[A", 72},   {"OB", 80},   {"[1;5C", 77}, {"[D", 75},    {"[H", 71},  {"OF", 79}, {"OP", 59},  {"[[E", 63},
        {"[15~", 63}, {"[21~", 68}, {"[24~", 134}, {"[3;2~", 83}, {"[5~", 73}, {"[Z", 0},  {"[99~", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::extended_code_of(c.sequence), c.code) << c.sequence;
}

}  // namespace
