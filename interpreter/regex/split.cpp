// Cutting text into pieces: on runs of blanks, at the non-empty matches of an expression, or not at
// all.  Pieces 1..255 go to split_buffer, later ones to the split_overflow list, in order.
#include "regex/split.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/array.h"
#include "frontend/diagnostics.h"
#include "regex/re_cache.h"
#include "regex/re_match.h"
#include "startup/chars.h"
#include "startup/convert.h"

namespace {

// Its own storage: 255 pointers do not fit in the shared scratch area on this host.
String* split_slots[split_buffer_slots];

// Collects the pieces of one split; the overflow list is published only when it is used.  No
// member points into the sink itself, so it can live in registers.
class PieceSink {
public:
    void add(String* piece) {
        if (count_ < split_buffer_slots) split_slots[count_] = piece;
        else add_to_overflow(piece);
        ++count_;
    }
    int finish() {
        if (count_ > split_buffer_slots) split_overflow = head_;
        return count_;
    }

private:
    void add_to_overflow(String* piece) {
        auto* node = pool_new<SplitOverflowNode>();
        node->next = nullptr;
        node->piece = piece;
        if (tail_) tail_->next = node;
        else head_ = node;
        tail_ = node;
    }
    int count_ = 0;
    SplitOverflowNode* head_ = nullptr;
    SplitOverflowNode* tail_ = nullptr;
};

// The first byte at or after p that is at most a space, or end.  Every byte the blank class can
// hold (space, tab, newline, vertical tab, form feed, carriage return) is one of these, so all
// bytes before it belong to the piece.  Eight bytes at a time where the host allows.
inline const unsigned char* next_low_byte(const unsigned char* p, const unsigned char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u;
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // The high bit of each byte below 0x21; exact for the lowest such byte, which is the
            // only one used (borrows reach only the bytes above it).
            uint64_t low = (word - ones * 0x21) & ~word & (ones * 0x80);
            if (low) return p + (std::countr_zero(low) >> 3);
            p += 8;
        }
    }
    while (p < end && *p > ' ') ++p;
    return p;
}

}  // namespace

String** const split_buffer = split_slots;
SplitOverflowNode* split_overflow;

int split_on_blanks(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    PieceSink sink;
    for (;;) {
        while (p < end && is_blank_char(*p)) ++p;
        if (p == end) break;
        const unsigned char* start = p++;
        for (;;) {
            p = next_low_byte(p, end);
            if (p == end || is_blank_char(*p)) break;
            ++p;   // a control byte that is not a blank
        }
        sink.add(make_string_n(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)));
    }
    return sink.finish();
}

int split_on_regex(const char* text, RegexMachine* m) {
    PieceSink sink;
    const char* position = text;
    for (;;) {
        size_t n;
        const char* p = next_nonempty_match_at(text, position, m, &n);
        if (!p) {
            sink.add(make_string(position));
            return sink.finish();
        }
        sink.add(make_string_n(position, static_cast<size_t>(p - position)));
        position = p + n;
    }
}

int split_by_separator(const char* text, size_t length, const Cell* separator) {
    switch (separator->type) {
    case CELL_REGEX:
        return split_on_regex(text, static_cast<RegexMachine*>(separator->ref));
    case CELL_SPLIT_SPACE:
        return split_on_blanks(text, length);
    case CELL_SPLIT_NULL:
        split_slots[0] = make_string_n(text, length);
        return 1;
    default:
        report_internal_error("bad splitting cell in split_by_separator");
    }
}

// split(text, array, separator): sp is the separator, below it the array, below that the text.
Cell* bi_split(Cell* sp) {
    Cell* separator = sp;
    auto* array = static_cast<ArrayTable*>(sp[-1].ref);
    Cell* text_cell = sp - 2;
    cast_to_split_separator(separator);
    if (!holds_string(text_cell)) cast_to_string(text_cell);
    String* text = string_of(text_cell);
    if (text->len == 0) {
        release_string(text);
        set_number(text_cell, 0);
        return text_cell;
    }
    int n;
    switch (separator->type) {
    case CELL_REGEX:
        n = split_on_regex(text->text, static_cast<RegexMachine*>(separator->ref));
        break;
    case CELL_SPLIT_SPACE:
        n = split_on_blanks(text->text, text->len);
        break;
    case CELL_SPLIT_NULL:
        split_slots[0] = retain_string(text);
        n = 1;
        break;
    default:
        report_internal_error("bad splitting cell in bi_split");
    }
    release_string(text);
    set_number(text_cell, n);
    load_split_into_array(array, n);
    return text_cell;
}
