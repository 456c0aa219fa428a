// Caches of compiled patterns and replacements, keyed by their text, and the casts into them.
//
// Entries live for the whole run, so machines and replacement Cells handed out stay valid.  The
// hash maps only replace the walk of a most-recently-used list: which entry is found for a text
// is the same either way, because a text has at most one entry.
#include "data/re_cache.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "values/diagnostics.h"
#include "values/profile.h"
#include "regex/re_compile.h"
#include "values/convert.h"

namespace {

// Keys view the text of the String the entry keeps a reference to.
struct RegexCache {
    std::unordered_map<std::string_view, RegexMachine*> by_text;
    std::unordered_map<const RegexMachine*, const String*> by_machine;
    // The most recently used entry: a pattern used in a loop costs one comparison.
    std::string_view recent_text;
    RegexMachine* recent_machine = nullptr;
};
RegexCache& regex_cache() {
    static RegexCache cache;
    return cache;
}

struct ReplacementEntry {
    String* text;
    Cell* compiled;
};
struct ReplacementCache {
    std::unordered_map<std::string_view, ReplacementEntry> by_text;
    std::vector<ReplacementEntry> entries;   // for the reverse lookup of the code listing
};
ReplacementCache& replacement_cache() {
    static ReplacementCache cache;
    return cache;
}

// Patterns and replacements are all of their bytes, NUL ones included.
inline std::string_view pattern_key(const String* s) { return std::string_view(s->text, s->len); }
inline std::string_view replacement_key(const String* s) { return std::string_view(s->text, s->len); }

const char* const metacharacters = "^$.*+?|[]()";

}  // namespace

RegexMachine* compile_regex_cached(String* text) {
    RegexCache& cache = regex_cache();
    if (cache.recent_machine && cache.recent_text == pattern_key(text)) return cache.recent_machine;
    auto hit = cache.by_text.find(pattern_key(text));
    if (hit != cache.by_text.end()) {
        cache.recent_text = hit->first;
        cache.recent_machine = hit->second;
        return hit->second;
    }
    RegexMachine* m = REcompile(text->text, text->len);
    if (!m) {
        const char* why = regex_error_text(regex_error_code);
        report_error("regular expression compile failed (%s)\n%s", why, text->text);
        return nullptr;
    }
    retain_string(text);
    cache.by_text.emplace(pattern_key(text), m);
    cache.by_machine.emplace(m, text);
    cache.recent_text = pattern_key(text);
    cache.recent_machine = m;
    return m;
}

const char* regex_text_of(RegexMachine* m) {
    RegexCache& cache = regex_cache();
    auto hit = cache.by_machine.find(m);
    return hit == cache.by_machine.end() ? nullptr : hit->second->text;
}

void cast_to_regex(Cell* c) {
    if (c->type == CELL_REGEX) return;
    if (c->type == CELL_UNSET || c->type == CELL_NUMBER) cast_to_string(c);
    String* s = string_of(c);
    RegexMachine* m = compile_regex_cached(s);
    release_string(s);
    c->type = CELL_REGEX;
    c->ref = m;
}

void cast_to_split_separator(Cell* c) {
    if (c->type == CELL_REGEX || c->type == CELL_SPLIT_SPACE || c->type == CELL_SPLIT_NULL || c->type == CELL_SPLIT_CSV)
        return;
    if (c->type == CELL_UNSET || c->type == CELL_NUMBER) cast_to_string(c);
    String* s = string_of(c);
    if (s->len == 1) {
        char ch = s->text[0];
        if (ch == ' ') {
            release_string(s);
            c->type = CELL_SPLIT_SPACE;
            return;
        }
        if (ch != '\0' && std::strchr(metacharacters, ch)) {   // strchr would find the NUL
            const char literal[2] = {'\\', ch};
            release_string(s);
            c->ref = make_string_n(literal, 2);
        }
    } else if (s->len == 0) {
        release_string(s);
        c->type = CELL_SPLIT_NULL;
        return;
    }
    cast_to_regex(c);
}

namespace {

Cell* compile_replacement(String* text) {
    // Other AWKs read "\\&" as a backslash before the matched text; the dialect as a backslash
    // before a literal "&".  Replacements are compiled once each: not a hot path.
    const bool two_backslashes = profile == Profile::modern;
    const size_t n = text->len;
    const size_t buffer_units = units_for_bytes(n + 1);
    char* pending = static_cast<char*>(pool_alloc(buffer_units));
    String* pieces[replacement_piece_limit];
    int count = 0;
    size_t pending_length = 0;
    auto add = [&](String* piece) {
        if (count == replacement_piece_limit)
            report_limit_exceeded("replacement pieces", replacement_piece_limit);
        pieces[count++] = piece;
    };
    const char* t = text->text;
    for (size_t i = 0; i < n;) {
        if (two_backslashes && t[i] == '\\' && i + 2 < n && t[i + 1] == '\\' && t[i + 2] == '&') {
            pending[pending_length++] = '\\';   // "\\&": a backslash, then the matched text
            i += 2;
        } else if (t[i] == '\\' && i + 1 < n && t[i + 1] == '&') {
            pending[pending_length++] = '&';
            i += 2;
        } else if (t[i] == '&') {
            if (pending_length) {
                add(make_string_n(pending, pending_length));
                pending_length = 0;
            }
            add(nullptr);
            ++i;
        } else {
            pending[pending_length++] = t[i++];
        }
    }
    if (pending_length || count == 0) add(make_string_n(pending, pending_length));
    pool_free(pending, buffer_units);

    Cell* c = new_cell();
    if (count == 1 && pieces[0]) {
        c->type = CELL_REPLACEMENT;
        c->ref = pieces[0];
    } else {
        auto** vector = static_cast<String**>(pool_alloc(replacement_vector_units(count)));
        std::memcpy(vector, pieces, count * sizeof(String*));
        c->type = CELL_REPLACEMENT_VECTOR;
        c->piece_count = static_cast<uint16_t>(count);
        c->ref = vector;
    }
    return c;
}

}  // namespace

const Cell* compile_replacement_cached(String* text) {
    ReplacementCache& cache = replacement_cache();
    auto hit = cache.by_text.find(replacement_key(text));
    if (hit != cache.by_text.end()) return hit->second.compiled;
    ReplacementEntry entry{retain_string(text), compile_replacement(text)};
    cache.by_text.emplace(replacement_key(text), entry);
    cache.entries.push_back(entry);
    return entry.compiled;
}

void cast_to_replacement(Cell* c) {
    if (c->type == CELL_REPLACEMENT || c->type == CELL_REPLACEMENT_VECTOR) return;
    if (c->type == CELL_UNSET || c->type == CELL_NUMBER) cast_to_string(c);
    String* old = string_of(c);
    cellcpy(c, compile_replacement_cached(old));
    release_string(old);
}

const char* replacement_text_of(const Cell* c) {
    for (const ReplacementEntry& e : replacement_cache().entries)
        if (e.compiled->ref == c->ref) return e.text->text;   // copies share the compiled value
    return nullptr;
}
