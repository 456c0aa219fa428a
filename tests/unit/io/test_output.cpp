/*
 * Checks when buffered output reaches its file and how a failed write is remembered. The tests put
 * bytes through an Output with an 8-byte block and, after each step, compare the file's real
 * contents with what should have left the block by then. They cover block mode, writing at the end
 * of each statement, and a device that refuses data.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "io/output.h"

namespace {

// An Output of a small block over a temporary file, and what has reached the file.
class FileOutput {
public:
    explicit FileOutput(bool each_statement = false) {
        stream_ = std::tmpfile();
        output_open(&output, stream_, block_, sizeof block_, each_statement);
    }
    ~FileOutput() { std::fclose(stream_); }
    // Reads through the descriptor with explicit offsets, so it sees only bytes that were really
    // written and leaves the file position where the next write needs it.
    std::string written() const {
        std::string text;
        char buffer[256];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(stream_), buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, n);
        return text;
    }
    Output output;

private:
    FILE* stream_;
    char block_[8];
};

struct PutStep {
    const char* what;
    void (*put)(Output*);
    const char* written;   // what the file holds afterwards: the block keeps the rest
};

TEST(Output, BytesWaitInTheBlockUntilItIsFullOrFlushed) {
    // The steps share one file and build on each other, so their order is fixed. For example,
    // "long1\n" leaves 6 bytes waiting; 12 dashes make 18, of which two blocks of 8 go out and 2
    // dashes wait for the flush.
    const PutStep steps[] = {
        {"a short put waits", [](Output* o) { output_put(o, "abc", 3); }, ""},
        {"one that fills the block exactly waits", [](Output* o) { output_put(o, "defgh", 5); }, ""},
        {"the next byte writes the full block", [](Output* o) { output_put_char(o, 'i'); }, "abcdefgh"},
        {"a put longer than the block goes out with what waits",
         [](Output* o) { output_put(o, "0123456789", 10); }, "abcdefghi0123456789"},
        {"a line that fills the rest waits",
         [](Output* o) {
             output_put(o, "xyz", 3);
             output_put_line(o, "uvw", 3, "\r\n", 2);
         },
         "abcdefghi0123456789"},
        {"a line that does not fit writes the block first",
         [](Output* o) { output_put_line(o, "long1", 5, "\n", 1); }, "abcdefghi0123456789xyzuvw\r\n"},
        {"a repeated byte fills block after block",
         [](Output* o) { output_put_repeated(o, '-', 12); }, "abcdefghi0123456789xyzuvw\r\nlong1\n----------"},
        {"a flush writes the rest", [](Output* o) { EXPECT_TRUE(output_flush(o)); },
         "abcdefghi0123456789xyzuvw\r\nlong1\n------------"},
        {"the end of a statement writes nothing in block mode",
         [](Output* o) {
             output_put(o, "q", 1);
             output_statement_end(o);
         },
         "abcdefghi0123456789xyzuvw\r\nlong1\n------------"},
    };
    FileOutput file;
    for (const PutStep& step : steps) {
        step.put(&file.output);
        EXPECT_EQ(file.written(), step.written) << step.what;
    }
    // Checked once at the end, because an error stays recorded in the Output.
    EXPECT_EQ(file.output.error, 0);
}

TEST(Output, EachStatementIsWrittenAtItsEnd) {
    FileOutput file(true);
    output_put_line(&file.output, "ab", 2, "\n", 1);
    EXPECT_EQ(file.written(), "");
    output_statement_end(&file.output);
    EXPECT_EQ(file.written(), "ab\n");
}

TEST(Output, AWriteTheSystemRefusesIsKeptAsTheFirstError) {
    FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    char block[8];
    Output o;
    output_open(&o, full, block, sizeof block, false);
    output_put(&o, "abc", 3);
    EXPECT_FALSE(output_flush(&o));
    EXPECT_EQ(o.error, ENOSPC);
    EXPECT_EQ(o.next, o.block);   // the bytes are dropped
    // A later failure, of another kind, leaves the first one.
    dup2(open("/dev/null", O_RDONLY), fileno(full));
    // Ten bytes cannot fit the 8-byte block, so this put has to write without a flush. The
    // descriptor is now read-only and refuses with EBADF, which must not replace ENOSPC.
    output_put(&o, "0123456789", 10);
    EXPECT_EQ(o.error, ENOSPC);
    std::fclose(full);
}

}  // namespace
