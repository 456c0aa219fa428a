#include "regex/re_utf8.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>

#include "regex/re_lex.h"
#include "values/utf8.h"

bool regex_utf8 = false;

namespace {

struct ByteRange {
    uint8_t low;
    uint8_t high;
    bool operator==(const ByteRange& o) const { return low == o.low && high == o.high; }
    bool operator<(const ByteRange& o) const { return low != o.low ? low < o.low : high < o.high; }
};
using Sequence = std::vector<ByteRange>;

// A run of code points of one encoded length as byte-range sequences: each sequence is every
// combination of its byte ranges, and the sequences together are exactly the run.
void split_run(uint32_t low, uint32_t high, std::vector<Sequence>& out) {
    static constexpr uint32_t last_of_length[] = {0x7f, 0x7ff, 0xffff, 0x10ffff};
    for (uint32_t last : last_of_length) {
        if (low <= last && high > last) {
            split_run(low, last, out);
            split_run(last + 1, high, out);
            return;
        }
    }
    if (high < 0x80) return;   // ASCII goes into the bitmap
    for (int i = 1; i < 4; ++i) {
        uint32_t m = (1u << (6 * i)) - 1;   // the bits of the last i bytes
        if ((low & ~m) != (high & ~m)) {
            if ((low & m) != 0) {
                split_run(low, low | m, out);
                split_run((low | m) + 1, high, out);
                return;
            }
            if ((high & m) != m) {
                split_run(low, (high & ~m) - 1, out);
                split_run(high & ~m, high, out);
                return;
            }
        }
    }
    char a[4], b[4];
    size_t n = encode_char(low, a);
    encode_char(high, b);
    Sequence s;
    for (size_t k = 0; k < n; ++k) s.push_back({static_cast<uint8_t>(a[k]), static_cast<uint8_t>(b[k])});
    out.push_back(s);
}

void add_alternative(FragmentHolder& alternatives, FragmentHolder& f) {
    if (alternatives.f.first) fragment_alternate(&alternatives.f, &f.f);
    else alternatives.f = f.release();
}

const uint8_t* bitmap_of_set(const uint8_t* set) {
    auto* bitmap = static_cast<uint8_t*>(regex_alloc(class_bitmap_bytes));
    std::memcpy(bitmap, set, class_bitmap_bytes);
    return class_intern(bitmap);
}

// The sequences from byte `depth` on, as few states as the byte sets allow: every sequence that
// ends at this byte goes into one class, and the heads of the others that continue alike (the
// same tails) into one class each, so that a named class of a few hundred runs stays small.
RegexFragment trie_of(const std::vector<Sequence>& sequences, size_t depth) {
    uint8_t last_bytes[class_bitmap_bytes] = {};
    bool any_last = false;
    // Tails by what they are, each with the heads that lead to them.
    std::map<std::vector<Sequence>, std::array<uint8_t, class_bitmap_bytes>> heads_of_tails;
    for (size_t i = 0; i < sequences.size();) {
        const ByteRange head = sequences[i][depth];
        std::vector<Sequence> tails;
        size_t j = i;
        for (; j < sequences.size() && sequences[j][depth] == head; ++j) {
            if (sequences[j].size() == depth + 1) {
                for (unsigned c = head.low; c <= head.high; ++c) last_bytes[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
                any_last = true;
            } else {
                tails.emplace_back(sequences[j].begin() + static_cast<long>(depth) + 1, sequences[j].end());
            }
        }
        if (!tails.empty()) {
            auto& heads = heads_of_tails.try_emplace(tails).first->second;
            for (unsigned c = head.low; c <= head.high; ++c) heads[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
        }
        i = j;
    }
    FragmentHolder alternatives;
    if (any_last) alternatives.f = fragment_class(bitmap_of_set(last_bytes));
    for (const auto& [tails, heads] : heads_of_tails) {
        FragmentHolder f(fragment_class(bitmap_of_set(heads.data())));
        FragmentHolder tail(trie_of(tails, 0));
        fragment_concat(&f.f, &tail.f);
        add_alternative(alternatives, f);
    }
    return alternatives.release();
}

std::vector<CodeRange> normalized(std::vector<CodeRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const CodeRange& a, const CodeRange& b) { return a.low < b.low; });
    std::vector<CodeRange> out;
    for (CodeRange r : ranges) {
        if (r.low > r.high) continue;
        if (r.high > 0x10ffff) r.high = 0x10ffff;
        if (!out.empty() && r.low <= out.back().high + 1) out.back().high = std::max(out.back().high, r.high);
        else out.push_back(r);
    }
    // Surrogates are no characters.
    std::vector<CodeRange> cut;
    for (CodeRange r : out) {
        if (r.high < 0xd800 || r.low > 0xdfff) {
            cut.push_back(r);
            continue;
        }
        if (r.low < 0xd800) cut.push_back({r.low, 0xd7ff});
        if (r.high > 0xdfff) cut.push_back({0xe000, r.high});
    }
    return cut;
}

}  // namespace

std::vector<CodeRange> utf8_complement(std::vector<CodeRange> ranges) {
    std::vector<CodeRange> out;
    uint32_t next = 0;
    for (CodeRange r : normalized(std::move(ranges))) {
        if (r.low > next) out.push_back({next, r.low - 1});
        next = r.high + 1;
    }
    if (next <= 0x10ffff) out.push_back({next, 0x10ffff});
    return normalized(out);
}

RegexFragment utf8_class_fragment(std::vector<CodeRange> ranges, bool stray_bytes, const uint8_t* bytes) {
    ranges = normalized(std::move(ranges));
    uint8_t set[class_bitmap_bytes] = {};
    auto add = [&set](unsigned c) { set[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); };
    std::vector<Sequence> sequences;
    for (CodeRange r : ranges) {
        for (uint32_t c = r.low; c <= r.high && c < 0x80; ++c) add(c);
        split_run(r.low, r.high, sequences);
    }
    if (stray_bytes) {
        add(0xc0);
        add(0xc1);
        for (unsigned c = 0xf5; c <= 0xff; ++c) add(c);
    }
    if (bytes)
        for (unsigned c = 0; c < 256; ++c)
            if (class_has(bytes, static_cast<unsigned char>(c))) add(c);
    std::sort(sequences.begin(), sequences.end());

    // The single bytes come first, so that a class of ASCII alone stays one state; with nothing
    // at all in it, that one state is a class no byte is in.
    FragmentHolder alternatives;
    bool single_bytes = std::any_of(std::begin(set), std::end(set), [](uint8_t b) { return b != 0; });
    if (single_bytes || sequences.empty()) {
        auto* bitmap = static_cast<uint8_t*>(regex_alloc(class_bitmap_bytes));
        std::memcpy(bitmap, set, class_bitmap_bytes);
        alternatives.f = fragment_class(class_intern(bitmap));
    }
    if (!sequences.empty()) {
        FragmentHolder tree(trie_of(sequences, 0));
        add_alternative(alternatives, tree);
    }
    return alternatives.release();
}

RegexFragment utf8_any_fragment() { return utf8_class_fragment({{0, 0x10ffff}}, true, nullptr); }

const std::vector<CodeRange>& utf8_named_class(const char* name) {
    static std::map<std::string, std::vector<CodeRange>> computed;
    auto found = computed.find(name);
    if (found != computed.end()) return found->second;
    std::vector<CodeRange> ranges;
    wctype_t type = std::wctype(name);
    for (uint32_t c = 0; c <= 0x10ffff; ++c) {
        // Surrogates are no characters, and planes 4 to 13 hold none yet: 40% of the work.
        if (c == 0xd800) c = 0xe000;
        if (c == 0x40000) c = 0xe0000;
        if (!std::iswctype(static_cast<wint_t>(c), type)) continue;
        if (!ranges.empty() && ranges.back().high + 1 == c) ranges.back().high = c;
        else ranges.push_back({c, c});
    }
    return computed[name] = ranges;
}

int utf8_decode_at(const char* p, const char* end, uint32_t* code_point) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    size_t n = utf8_sequence_length(u, static_cast<size_t>(end - p));
    if (!n) return 0;
    uint32_t cp = u[0] & (0x7fu >> n);
    for (size_t i = 1; i < n; ++i) cp = cp << 6 | (u[i] & 0x3f);
    *code_point = cp;
    return static_cast<int>(n);
}
