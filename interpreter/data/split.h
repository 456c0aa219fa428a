// Cutting text into pieces: on runs of blanks, at the non-empty matches of an expression, or into
// single characters (bytes, or UTF-8 characters in the character mode).
//
// The splitters hand each piece to a sink the caller passes in, sink(start, length), in order;
// start points into the text, which must be NUL-terminated at its end.  A sink that returns false
// stops the split after that piece.  Each splitter returns where a later call continues the same
// split, or null once the text is used up.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regex/re_match.h"
#include "values/cell.h"
#include "values/chars.h"
#include "values/utf8.h"

namespace split_detail {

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

}  // namespace split_detail

// Pieces are the runs of non-blanks: leading and trailing blanks make none.
template <class Sink> const char* split_on_blanks(const char* from, const char* end, Sink&& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(from);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    for (;;) {
        while (p < stop && is_blank_char(*p)) ++p;
        if (p == stop) return nullptr;
        const unsigned char* start = p++;
        for (;;) {
            p = split_detail::next_low_byte(p, stop);
            if (p == stop || is_blank_char(*p)) break;
            ++p;   // a control byte that is not a blank
        }
        if (!sink(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)))
            return reinterpret_cast<const char*>(p);
    }
}

// The first non-empty match at or after position and before end, in a text beginning at
// text_start where alone "^" can match (see REmatch_at); null if there is none.  Inline: record
// reading calls it once a record under a regular-expression RS.
inline const char* next_nonempty_match_at(const char* text_start, const char* position, const char* end,
                                          RegexMachine* m, size_t* length) {
    for (;;) {
        size_t n;
        const char* p = REmatch_at(text_start, position, end, m, &n);
        if (!p) return nullptr;
        if (n > 0) {
            *length = n;
            return p;
        }
        if (p == end) return nullptr;
        position = p + 1;
    }
}
inline const char* next_nonempty_match(const char* position, const char* end, RegexMachine* m, size_t* length) {
    return next_nonempty_match_at(position, position, end, m, length);
}

// Pieces are the texts between non-empty matches, possibly empty, and the rest after the last
// match.  text_start is where the whole text begins.
template <class Sink>
const char* split_on_regex(const char* text_start, const char* from, const char* end, RegexMachine* m,
                           Sink&& sink) {
    const char* position = from;
    for (;;) {
        size_t n;
        const char* p = next_nonempty_match_at(text_start, position, end, m, &n);
        if (!p) {
            sink(position, static_cast<size_t>(end - position));
            return nullptr;
        }
        if (!sink(position, static_cast<size_t>(p - position))) return p + n;
        position = p + n;
    }
}

// Each character is a piece of its own: each byte, or each UTF-8 character in the character mode.
template <class Sink> const char* split_into_chars(const char* from, const char* end, Sink&& sink) {
    for (const char* p = from; p < end;) {
        size_t n = char_bytes_at(p, static_cast<size_t>(end - p));
        if (!sink(p, n)) return p + n < end ? p + n : nullptr;
        p += n;
    }
    return nullptr;
}

// CSV (--csv): fields are separated by commas.  A field that begins with a quote is quoted: it
// runs to the next quote that is not doubled, "" inside stands for one quote, commas and line
// breaks inside belong to it, and a CR LF inside reads as LF; a quote still open at the end takes
// the rest.  A quote anywhere else is an ordinary byte, and so are blanks.  A trailing comma ends
// the text with an empty field.

inline bool csv_needs_decoding(const char* text, size_t length) { return std::memchr(text, '"', length) != nullptr; }

// Text that holds no quote: the pieces are the stretches between commas, where they lie.
template <class Sink> const char* split_on_commas(const char* from, const char* end, Sink&& sink) {
    for (const char* p = from;;) {
        const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        if (!comma) {
            sink(p, static_cast<size_t>(end - p));
            return nullptr;
        }
        if (!sink(p, static_cast<size_t>(comma - p))) return comma + 1;
        p = comma + 1;
    }
}

// Any text: every field is decoded into `out`, which has room for end - from bytes, and the
// pieces point there.  The whole text is split, whatever the sink returns.
template <class Sink> void split_csv_decoding(const char* from, const char* end, char* out, Sink&& sink) {
    const char* p = from;
    for (;;) {
        char* piece = out;
        if (p < end && *p == '"') {
            for (++p; p < end; ) {
                char c = *p;
                if (c == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        *out++ = '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                if (c == '\r' && p + 1 < end && p[1] == '\n') ++p;   // CR LF inside quotes: LF
                *out++ = *p++;
            }
        }
        while (p < end && *p != ',') *out++ = *p++;   // a field, or what follows a closing quote
        sink(piece, static_cast<size_t>(out - piece));
        if (p == end) return;
        ++p;   // the comma
        if (p == end) {
            sink(out, 0);
            return;
        }
    }
}

// Splits the text [text, end) from `from` on (text itself, or where an earlier call stopped) by a
// separator Cell: CELL_REGEX, CELL_SPLIT_SPACE, CELL_SPLIT_NULL, the empty separator, which cuts
// between every two characters, or CELL_SPLIT_CSV for a text without quotes (csv_needs_decoding: else
// split_csv_decoding).  Returns as the splitters do.
template <class Sink>
const char* split_by_separator_from(const char* text, const char* from, const char* end, const Cell* separator,
                                    Sink&& sink) {
    switch (separator->type) {
    case CELL_REGEX:
        return split_on_regex(text, from, end, static_cast<RegexMachine*>(separator->ref), sink);
    case CELL_SPLIT_SPACE:
        return split_on_blanks(from, end, sink);
    case CELL_SPLIT_CSV:
        return split_on_commas(from, end, sink);
    default:   // CELL_SPLIT_NULL: the callers check the kind
        return split_into_chars(from, end, sink);
    }
}
template <class Sink>
const char* split_by_separator(const char* text, size_t length, const Cell* separator, Sink&& sink) {
    return split_by_separator_from(text, text, text + length, separator, sink);
}

// The whole text by a separator Cell of any kind, CSV with quotes included (its pieces then lie in
// a buffer of the call's own).  split() and the header of -H go through here.
template <class Sink> void split_whole_text(const char* text, size_t length, const Cell* separator, Sink&& sink) {
    if (separator->type == CELL_SPLIT_CSV && csv_needs_decoding(text, length)) {
        size_t units = units_for_bytes(length);
        char* decoded = static_cast<char*>(pool_alloc(units));
        split_csv_decoding(text, text + length, decoded, sink);
        pool_free(decoded, units);
    } else if (length > 0) {
        split_by_separator(text, length, separator, sink);
    }
}
