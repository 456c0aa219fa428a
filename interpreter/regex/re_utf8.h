// Characters of UTF-8 text for a byte machine: "." and bracket expressions of the character mode
// become alternations of byte sequences, one per run of code points, so that the automaton keeps
// matching bytes at byte speed and the walk needs no mode of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "regex/re_compile.h"

// Set once at start-up: "." and brackets match UTF-8 characters.
extern bool regex_utf8;

struct CodeRange {
    uint32_t low;
    uint32_t high;
};

// One character whose code point lies in the ranges (any order, overlaps allowed), or, when
// `stray_bytes`, a byte that begins no UTF-8 sequence anywhere (C0, C1, F5..FF).  `bytes` adds
// bytes of their own (escapes such as \351), a 32-byte bitmap or null.
RegexFragment utf8_class_fragment(std::vector<CodeRange> ranges, bool stray_bytes, const uint8_t* bytes);
// "." of the character mode.
RegexFragment utf8_any_fragment();
// The ranges of a named class ("alpha", ...) by the C library's wide classes, computed once.
const std::vector<CodeRange>& utf8_named_class(const char* name);
// The code points not in the ranges, surrogates left out.
std::vector<CodeRange> utf8_complement(std::vector<CodeRange> ranges);
// The code point of the UTF-8 character at p within [p, end), and its length; 0 when p begins
// none (the byte is then taken by itself).
int utf8_decode_at(const char* p, const char* end, uint32_t* code_point);
