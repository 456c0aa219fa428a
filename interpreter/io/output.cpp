// The outputs' blocks and their one way to the system.
#include "io/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "values/diagnostics.h"

namespace {

// Every place that must see standard output written flushes it (commands, messages, fflush,
// exit), so the block size only sets how often the system is called.
char standard_output_block[64 * 1024];
// Standard error is written at the end of each statement: its block only gathers a line.
char standard_error_block[1024];

}  // namespace

// Usable before init_standard_outputs too (by the unit tests and the fuzzers, which skip it),
// through the streams' own buffers.
Output standard_output = {standard_output_block, standard_output_block + sizeof standard_output_block,
                          standard_output_block, stdout, 0, 0};
Output standard_error = {standard_error_block, standard_error_block + sizeof standard_error_block,
                         standard_error_block, stderr, 0, write_each_statement};

void output_open(Output* o, FILE* stream, char* block, size_t size, bool each_statement) {
    // A stream without a descriptor (in memory: the unit tests) keeps its buffer: it can take no
    // other.
    int fd = fileno(stream);
    if (fd >= 0) std::setvbuf(stream, nullptr, _IONBF, 0);
    o->next = o->block = block;
    o->limit = block + size;
    o->stream = stream;
    o->error = 0;
    o->at_statement_end = each_statement || (fd >= 0 && isatty(fd)) ? write_each_statement : 0;
}

namespace {

void keep_error(Output* o) {
    if (o->error) return;
    o->error = errno ? errno : EIO;
    o->at_statement_end |= error_to_report;
}

}  // namespace

void output_clear_error(Output* o) {
    o->error = 0;
    o->at_statement_end &= static_cast<uint8_t>(~error_to_report);
}

bool output_flush(Output* o) {
    size_t n = static_cast<size_t>(o->next - o->block);
    o->next = o->block;
    if (n == 0) return true;
    if (fwrite_unlocked(o->block, 1, n, o->stream) == n) return true;
    keep_error(o);
    return false;
}

void output_put_long(Output* o, const char* bytes, size_t n) {
    output_flush(o);
    if (n <= static_cast<size_t>(o->limit - o->next)) {
        std::memcpy(o->next, bytes, n);
        o->next += n;
    } else if (fwrite_unlocked(bytes, 1, n, o->stream) != n) {
        keep_error(o);
    }
}

void output_put_repeated(Output* o, char c, size_t n) {
    while (n > 0) {
        if (o->next == o->limit) output_flush(o);
        size_t piece = std::min(n, static_cast<size_t>(o->limit - o->next));
        std::memset(o->next, c, piece);
        o->next += piece;
        n -= piece;
    }
}

void init_standard_outputs() {
    output_open(&standard_output, stdout, standard_output_block, sizeof standard_output_block, false);
    output_open(&standard_error, stderr, standard_error_block, sizeof standard_error_block, true);
    // Messages come after the output written before them; an exit by any way writes the rest.
    set_output_flush(flush_standard_outputs);
    std::atexit(flush_standard_outputs);
}

void flush_standard_outputs() {
    output_flush(&standard_error);
    output_flush(&standard_output);
}
