// Record reading: separators of every kind, also where they straddle a 4096-byte block boundary,
// buffer growth, NUL bytes, the end of data, and the record-length limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pty.h>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/record.h"
#include "data/separators.h"
#include "io/input.h"
#include "data/re_cache.h"
#include "values/cell.h"

namespace {

using Records = std::vector<std::string>;

// A file holding the given bytes, removed when the test is done with it. Made by the test
// itself, not inside a death test's child, which ends without running destructors.
class TempFile {
public:
    explicit TempFile(const std::string& data) {
        int fd = mkstemp(name_);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
    }
    ~TempFile() { unlink(name_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* name() const { return name_; }

private:
    char name_[32] = "/tmp/zelk-input-test-XXXXXX";
};

Records read_file(const char* name) {
    InputFile* in = input_open(name, false);
    EXPECT_NE(in, nullptr);
    Records records;
    size_t length = 0;
    while (char* text = input_read_record(in, &length)) {
        EXPECT_EQ(text[length], '\0');
        records.emplace_back(text, length);
    }
    EXPECT_EQ(length, 0u);
    // End of input stays end of input.
    EXPECT_EQ(input_read_record(in, &length), nullptr);
    input_free(in);
    return records;
}

Records read_all(const std::string& data) {
    TempFile file(data);
    return read_file(file.name());
}

void use_char_rs(char c) { rs_shadow = {RsKind::rs_char, static_cast<uint8_t>(c), nullptr}; }
void use_string_rs(const char* text) { rs_shadow = {RsKind::rs_string, 0, make_string(text)}; }
void use_regex_rs(const char* text, RsKind kind = RsKind::rs_regex) {
    String* s = make_string(text);
    rs_shadow = {kind, 0, compile_regex_cached(s)};
    release_string(s);
}

class InputTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (rs_shadow.kind == RsKind::rs_string) release_string(static_cast<String*>(rs_shadow.pointer));
        use_char_rs('\n');
    }
};

// Records of a newline-separated text, with a final newline.
Records lines_of(const std::string& data) {
    Records r;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] == '\n') {
            r.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    if (start < data.size()) r.push_back(data.substr(start));
    return r;
}

TEST_F(InputTest, NewlineRecordsAcrossManyBlocks) {
    std::string data;
    for (int i = 0; data.size() < 5 * 4096; ++i) data += std::string(static_cast<size_t>(i % 97), 'a' + i % 26) + "\n";
    use_char_rs('\n');
    EXPECT_EQ(read_all(data), lines_of(data));
}

TEST_F(InputTest, SeparatorOnEitherSideOfTheBoundary) {
    for (size_t at : {4094u, 4095u, 4096u, 4097u}) {
        std::string data = std::string(at, 'x') + "\n" + "tail\n";
        use_char_rs('\n');
        EXPECT_EQ(read_all(data), (Records{std::string(at, 'x'), "tail"})) << "separator at " << at;
    }
}

TEST_F(InputTest, EndOfData) {
    struct Case {
        const char* name;
        std::string data;
        Records records;
    } cases[] = {
        {"empty file", "", {}},
        {"no final newline", "a\nlast", {"a", "last"}},
        {"empty lines are records", "\n\nx\n", {"", "", "x"}},
        {"carriage returns are data", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"NUL bytes are data", std::string("a\0b\n\0\nc\0", 8), {std::string("a\0b", 3), std::string("\0", 1), std::string("c\0", 2)}},
    };
    for (const Case& c : cases) {
        use_char_rs('\n');
        EXPECT_EQ(read_all(c.data), c.records) << c.name;
    }
}

TEST_F(InputTest, StringSeparatorStraddlingTheBoundary) {
    // "<>" begins at the last byte of the first block and ends in the second.
    std::string first(4095, 'p');
    std::string data = first + "<>" + "second<>third";
    use_string_rs("<>");
    EXPECT_EQ(read_all(data), (Records{first, "second", "third"}));
}

TEST_F(InputTest, LongRecordsGrowTheBuffer) {
    std::string big(10000, 'r');
    use_char_rs('\n');
    EXPECT_EQ(read_all("short\n" + big + "\nafter\n"), (Records{"short", big, "after"}));

    std::string longest(61439, 'm');   // with its newline it fills the 15-unit buffer exactly
    EXPECT_EQ(read_all(longest + "\n"), (Records{longest}));

    std::string full(61440, 'f');   // fills the first buffer, and the data ends there
    EXPECT_EQ(read_all(full), (Records{full}));
}

TEST_F(InputTest, RecordsOfAnyLengthUnderEverySeparator) {
    std::string huge(300000, 'z');
    use_char_rs('\n');
    EXPECT_EQ(read_all("a\n" + huge + "\n" + huge), (Records{"a", huge, huge}));
    use_string_rs("<>");
    EXPECT_EQ(read_all(huge + "<>b<>" + huge), (Records{huge, "b", huge}));
}

TEST_F(InputTest, RegexSeparatorExtendedAcrossTheBoundary) {
    // The run of newlines starts just before the boundary and goes on after it: one separator.
    std::string first(4093, 'a');
    std::string data = first + "\n\n\n" + "\n\n\n" + "b\n\nc";
    use_regex_rs("\n\n+");
    EXPECT_EQ(read_all(data), (Records{first, "b", "c"}));
}

TEST_F(InputTest, RegexSeparatorAtTheEndOfData) {
    use_regex_rs("x+");
    EXPECT_EQ(read_all("1x2xx3xxx"), (Records{"1", "2", "3"}));
    EXPECT_EQ(read_all("1x2xx3"), (Records{"1", "2", "3"}));
}

TEST_F(InputTest, RegexSeparatorBeyondNulBytes) {
    use_regex_rs("[;,]");
    EXPECT_EQ(read_all(std::string("a\0b;c", 5)), (Records{std::string("a\0b", 3), "c"}));
}

TEST_F(InputTest, RegexSeparatorAnchorHoldsOnlyAtTheStartOfInput) {
    use_regex_rs("^x|,");
    EXPECT_EQ(read_all("x,x"), (Records{"", "", "x"}));
    // Records that a refill moved to the front of the buffer do not begin the input either.
    std::string data = "x";
    Records want{""};
    for (int i = 0; i < 3000; ++i) {
        data += "xb,";
        want.push_back("xb");
    }
    EXPECT_EQ(read_all(data), want);
}

TEST_F(InputTest, ParagraphMode) {
    struct Case {
        const char* name;
        std::string data;
        Records records;
    } cases[] = {
        {"leading and trailing blank lines", "\n\n\na\nb\n\n\nc\n\n\n", {"a\nb", "c"}},
        {"one final newline dropped", "a\n\nb\n", {"a", "b"}},
        {"no final newline", "a\n\nb", {"a", "b"}},
        {"only newlines", "\n\n\n\n", {}},
        {"leading newlines beyond the first block", std::string(5000, '\n') + "p\n", {"p"}},
    };
    for (const Case& c : cases) {
        use_regex_rs("\n\n+", RsKind::rs_paragraph);
        EXPECT_EQ(read_all(c.data), c.records) << c.name;
    }
}

TEST_F(InputTest, ClosedInputReadsAsEnd) {
    TempFile file("a\nb\n");
    use_char_rs('\n');
    InputFile* in = input_open(file.name(), false);
    size_t length = 0;
    ASSERT_NE(input_read_record(in, &length), nullptr);
    input_close(in);
    input_close(in);   // closing twice does nothing
    EXPECT_EQ(input_read_record(in, &length), nullptr);
    EXPECT_EQ(length, 0u);
    input_free(in);
}

TEST_F(InputTest, TerminalInputIsReadLineByLine) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    use_char_rs('\n');
    InputFile* in = input_open_fd(slave, false);
    ASSERT_NE(in->stream, nullptr);
    // Each line comes as soon as it is ended, long before a block is full.
    const char typed[] = "first\n";
    ASSERT_EQ(write(master, typed, std::strlen(typed)), static_cast<ssize_t>(std::strlen(typed)));
    size_t length = 0;
    char* text = input_read_record(in, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "first");
    input_free(in);   // closes the terminal's slave side
    close(master);
}

TEST_F(InputTest, TerminalLinesStayLinesOfAnyLength) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw: the terminal passes long lines through whole, as a redirected device would.
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    use_char_rs('\n');
    InputFile* in = input_open_fd(slave, false);
    ASSERT_NE(in->stream, nullptr);
    // The mode is chosen at open: a later RS does not cut the lines.
    use_char_rs(';');
    std::string typed = "a;b\n" + std::string(9000, 'x') + "\nlast";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    Records expected = {"a;b", std::string(9000, 'x')};
    size_t length = 0;
    for (const std::string& record : expected) {
        char* text = input_read_record(in, &length);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, length), record);
    }
    close(master);
    char* text = input_read_record(in, &length);   // the unended last line, then the end
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "last");
    input_free(in);
}

TEST_F(InputTest, TerminalInputUnderAnotherSeparatorIsReadInBlocks) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    use_char_rs(';');
    InputFile* in = input_open_fd(slave, false);
    EXPECT_EQ(in->stream, nullptr);
    input_free(in);
    close(master);
}

// A streaming pipe gives each record as soon as its separator has come, under every kind of
// separator; a record a later write completes waits for it, and the end comes with the writer's.
TEST_F(InputTest, StreamingPipeGivesRecordsAsTheyCome) {
    struct Case {
        const char* name;
        void (*use)();
        std::string first_write, second_write;
        Records first, second;
    };
    const Case cases[] = {
        {"char", [] { use_char_rs('\n'); }, "a\nb", "c\nd", {"a"}, {"bc", "d"}},
        {"string", [] { use_string_rs("::"); }, "a::b:", ":c", {"a"}, {"b", "c"}},
        {"regex", [] { use_regex_rs("x+"); }, "axxbx", "xc", {"a"}, {"b", "c"}},
    };
    for (const Case& c : cases) {
        c.use();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        InputFile* in = input_open_fd(fds[0], false);
        in->flags |= streaming;
        ASSERT_EQ(write(fds[1], c.first_write.data(), c.first_write.size()), static_cast<ssize_t>(c.first_write.size()));
        size_t length = 0;
        // With the writer still open, a read that waited for a full block would never return.
        for (const std::string& record : c.first) {
            char* text = input_read_record(in, &length);
            ASSERT_NE(text, nullptr) << c.name;
            EXPECT_EQ(std::string(text, length), record) << c.name;
        }
        ASSERT_EQ(write(fds[1], c.second_write.data(), c.second_write.size()), static_cast<ssize_t>(c.second_write.size()));
        close(fds[1]);
        for (const std::string& record : c.second) {
            char* text = input_read_record(in, &length);
            ASSERT_NE(text, nullptr) << c.name;
            EXPECT_EQ(std::string(text, length), record) << c.name;
        }
        EXPECT_EQ(input_read_record(in, &length), nullptr) << c.name;
        input_free(in);
        TearDown();
    }
}

TEST_F(InputTest, MissingFileIsReported) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_open("/nonexistent/zelk-input", false), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: cannot open /nonexistent/zelk-input (No such file or directory)\n");
}

}  // namespace
