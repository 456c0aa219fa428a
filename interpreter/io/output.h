// "These bytes into this output": every byte print and printf write goes through an Output, the
// block of one stream with its own write pointer.  The bytes are written to the stream (which
// buffers nothing itself) only by output_flush, when the block is full, or at the end of each
// print or printf for a terminal and for standard error.  A write the system refuses is kept as
// the output's error, which the file table reports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct Output {
    char* next;    // where the next byte goes
    char* limit;   // the end of the block
    char* block;
    FILE* stream;
    int error;   // the system error of the first write that failed, 0 while none has
    // What the end of each print or printf must see to, one test for both: the bytes written at
    // once (a terminal, standard error), an error to report.
    uint8_t at_statement_end;
};
constexpr uint8_t write_each_statement = 1;
constexpr uint8_t error_to_report = 2;

// The stream's own buffering is turned off (for a stream with a descriptor): it must not have
// been written to yet.  A terminal is written at each statement whatever is asked.
void output_open(Output* o, FILE* stream, char* block, size_t size, bool each_statement);

// Writes what the block holds; false when the system refused it (the bytes are dropped and
// o->error says why, from the first failure on).
bool output_flush(Output* o);

void output_put_long(Output* o, const char* bytes, size_t n);
inline void output_put(Output* o, const char* bytes, size_t n) {
    if (n <= static_cast<size_t>(o->limit - o->next)) {
        std::memcpy(o->next, bytes, n);
        o->next += n;
    } else {
        output_put_long(o, bytes, n);
    }
}
inline void output_put_char(Output* o, char c) {
    if (o->next == o->limit) output_flush(o);
    *o->next++ = c;
}
void output_put_repeated(Output* o, char c, size_t n);
// A text and the line end after it: the record fast paths.
inline void output_put_line(Output* o, const char* text, size_t n, const char* end, size_t end_n) {
    if (n + end_n <= static_cast<size_t>(o->limit - o->next)) {
        std::memcpy(o->next, text, n);
        char* p = o->next + n;
        if (end_n == 1) *p = *end;
        else std::memcpy(p, end, end_n);
        o->next = p + end_n;
        return;
    }
    output_put(o, text, n);
    output_put(o, end, end_n);
}
// The end of one print or printf: a terminal and standard error are written now.
inline void output_statement_end(Output* o) {
    if (o->at_statement_end & write_each_statement) output_flush(o);
}
// The error is dealt with: none is kept.
void output_clear_error(Output* o);

// Standard output and standard error, made ready by init_standard_outputs before any output;
// whatever they hold is written when the process exits, however it exits.
extern Output standard_output;
extern Output standard_error;
void init_standard_outputs();
// Standard error first: what it holds is the latest (a statement under way), the rest of standard
// output was held back.
void flush_standard_outputs();
