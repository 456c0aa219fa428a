// Caches of compiled patterns and replacements, keyed by their text, and the casts into them.
//
// Patterns of the program and replacement Cells live for the whole run.  Patterns computed while
// the program runs are a bounded set, least recently used out: a machine handed out stays valid
// until the next pattern is compiled, or for as long as a separator holds it.  The hash maps
// replace the walk of a most-recently-used list: a text has at most one entry.
#include "data/re_cache.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "values/diagnostics.h"
#include "values/profile.h"
#include "regex/re_compile.h"
#include "regex/re_dfa.h"
#include "regex/re_lex.h"
#include "data/symbols.h"
#include "data/separators.h"
#include "data/record.h"
#include "regex/re_match.h"
#include "values/convert.h"

namespace {

// Patterns of the program text, and those in use as FS or RS, stay; the others computed while
// the program runs are dropped least recently used first beyond this many, so a program that
// makes patterns from its data keeps a bounded set of machines and automata.
constexpr size_t dynamic_regex_limit = 1024;

inline std::string_view pattern_key(const String* s) { return std::string_view(s->text, s->len); }

struct RegexEntry {
    String* text;   // one reference held; the key views its text
    RegexMachine* machine;
    bool permanent;
    uint32_t holds;   // separators in use (FS, RS): not dropped while nonzero
    RegexEntry* newer = nullptr;   // the list of dynamic entries, most recently used first
    RegexEntry* older = nullptr;
    RegexMachine* grouped = nullptr;   // with its groups, made when they are first asked for
    int groups = 0;
    RegexMachine* folded = nullptr;    // its case-folded twin (IGNORECASE), held
};

struct RegexCache {
    std::unordered_map<std::string_view, RegexEntry*> by_text;
    std::unordered_map<const RegexMachine*, RegexEntry*> by_machine;
    RegexEntry* newest = nullptr;
    RegexEntry* oldest = nullptr;
    size_t dynamic_count = 0;
    // The most recently used entry: a pattern used in a loop costs one comparison.
    RegexEntry* recent = nullptr;

    void unlink(RegexEntry* e) {
        (e->newer ? e->newer->older : newest) = e->older;
        (e->older ? e->older->newer : oldest) = e->newer;
        e->newer = e->older = nullptr;
    }
    void push_newest(RegexEntry* e) {
        e->older = newest;
        e->newer = nullptr;
        (newest ? newest->newer : oldest) = e;
        newest = e;
    }
    void touch(RegexEntry* e) {
        if (e->permanent || e == newest) return;
        unlink(e);
        push_newest(e);
    }
    // Drops the least recently used dynamic entries beyond the limit; held ones are passed over,
    // and the newest, just handed out, stays.
    void trim() {
        for (RegexEntry* e = oldest; e != newest && dynamic_count > dynamic_regex_limit;) {
            RegexEntry* newer = e->newer;
            if (!e->holds) drop(e);
            e = newer;
        }
    }
    void drop(RegexEntry* e) {
        unlink(e);
        --dynamic_count;
        by_text.erase(pattern_key(e->text));
        by_machine.erase(e->machine);
        if (recent == e) recent = nullptr;
        dfa_forget(e->machine);
        REfree(e->machine);
        if (e->grouped) REfree(e->grouped);
        if (e->folded && e->folded != e->machine) {   // the twin may go too, at a later trim
            auto twin = by_machine.find(e->folded);
            if (twin != by_machine.end() && twin->second->holds) --twin->second->holds;
        }
        release_string(e->text);
        delete e;
    }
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
inline std::string_view replacement_key(const String* s) { return std::string_view(s->text, s->len); }

const char* const metacharacters = "^$.*+?|[]()";

}  // namespace

namespace {
// The matcher's message at its stack ceiling names the pattern.
[[maybe_unused]] const bool text_lookup_set = (regex_text_lookup = regex_text_of, true);
}  // namespace

// The DOS dialect reads \s \w \y ... as plain letters where other AWKs read operators: a pattern
// of the program that has one says so, once (the pattern is compiled once).
void warn_plain_gnu_letter(const String* text, char letter) {
    struct Reading {
        char letter;
        const char* meaning;
    };
    static constexpr Reading readings[] = {
        {'s', "a blank"}, {'S', "a non-blank"}, {'w', "a word character"},
        {'W', "a non-word character"}, {'y', "a word boundary"}, {'B', "a place that is no word boundary"},
        {'<', "the start of a word"}, {'>', "the end of a word"},
    };
    const char* meaning = "";
    for (const Reading& r : readings)
        if (r.letter == letter) meaning = r.meaning;
    const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    const int shown = static_cast<int>(std::min<size_t>(text->len, shown_regex_bytes));
    report_compile_warning("/%.*s%s/: `\\%c` is the %s %c here; other AWKs and --modern read it as %s", shown,
                           text->text, text->len > shown_regex_bytes ? "..." : "", letter,
                           is_letter ? "letter" : "character", letter, meaning);
}

// A long pattern is shown by its head and its length.
void report_compile_failure(const String* text) {
    const char* why = regex_error_text(regex_error_code);
    size_t length = text->len;
    if (length <= shown_regex_bytes)
        report_error("regular expression compile failed (%s)\n%s", why, text->text);
    else
        report_error("regular expression compile failed (%s)\n%.*s... (%zu bytes)", why,
                     static_cast<int>(shown_regex_bytes), text->text, length);
}

RegexMachine* compile_regex_cached(String* text) {
    RegexCache& cache = regex_cache();
    // A variable used as a pattern again and again hands over the very String the entry keeps.
    if (cache.recent && (cache.recent->text == text || pattern_key(cache.recent->text) == pattern_key(text)))
        return cache.recent->machine;
    auto hit = cache.by_text.find(pattern_key(text));
    if (hit != cache.by_text.end()) {
        cache.recent = hit->second;
        cache.touch(hit->second);
        return hit->second->machine;
    }
    RegexMachine* m = REcompile(text->text, text->len);
    if (!m) {
        report_compile_failure(text);
        return nullptr;
    }
    if (regex_gnu_letter_seen && run_phase == 0) warn_plain_gnu_letter(text, regex_gnu_letter_seen);
    auto* e = new RegexEntry{retain_string(text), m, run_phase == 0, 0};
    cache.by_text.emplace(pattern_key(text), e);
    cache.by_machine.emplace(m, e);
    cache.recent = e;
    if (!e->permanent) {
        cache.push_newest(e);
        ++cache.dynamic_count;
        cache.trim();
    }
    return m;
}

void regex_cache_forget_program() {
    RegexCache& cache = regex_cache();
    std::vector<RegexEntry*> gone;
    for (const auto& kv : cache.by_text)
        if (kv.second->permanent && !kv.second->holds) gone.push_back(kv.second);
    for (RegexEntry* e : gone) {   // dropped as a dynamic entry is
        e->permanent = false;
        cache.push_newest(e);
        ++cache.dynamic_count;
        cache.drop(e);
    }
}

const char* regex_text_of(RegexMachine* m) {
    RegexCache& cache = regex_cache();
    auto hit = cache.by_machine.find(m);
    return hit == cache.by_machine.end() ? nullptr : hit->second->text->text;
}

Cell ignorecase_cell;
Symbol* ignorecase_symbol;
bool ignorecase_named;

void init_ignorecase() {
    if (profile != Profile::modern) return;
    set_number(&ignorecase_cell, 0);
    ignorecase_symbol = find_symbol("IGNORECASE");
    ignorecase_symbol->kind = kind_variable;
    ignorecase_symbol->payload.cell = &ignorecase_cell;
}

bool ignoring_case() {
    Cell c;
    cellcpy(&c, &ignorecase_cell);
    if (c.type == CELL_MAYBENUM) resolve_maybe_numeric(&c);
    bool on = c.type == CELL_NUMBER || c.type == CELL_NUMSTR ? c.num != 0
              : holds_string(&c)                               ? string_of(&c)->len != 0
                                                                : false;
    release_value(&c);
    return on;
}

std::string case_folded_pattern(const char* text, size_t length) {
    std::string out;
    const char* p = text;
    const char* end = text + length;
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto other = [&](char c) { return static_cast<char>(is_lower(c) ? c - 'a' + 'A' : c - 'A' + 'a'); };
    while (p < end) {
        char c = *p;
        if (c == '\\' && p + 1 < end) {   // an escape or an operator stays as it is
            out.append(p, 2);
            p += 2;
        } else if (c == '[') {   // the bracket as the lexer reads it, with the other cases added
            const char* q = p + 1;
            if (q < end && *q == '^') ++q;
            if (q < end && *q == ']') ++q;
            std::string extra;
            while (q < end && *q != ']') {
                if (q[0] == '[' && q + 1 < end && q[1] == ':') {
                    const char* close = q + 2;
                    while (close + 1 < end && !(close[0] == ':' && close[1] == ']')) ++close;
                    q = close + 1 < end ? close + 2 : end;
                    continue;
                }
                if (*q == '\\' && q + 1 < end) {
                    q += 2;
                    continue;
                }
                if (q + 2 < end && q[1] == '-' && q[2] != ']') {
                    char a = q[0], b = q[2];
                    if ((is_lower(a) && is_lower(b)) || (is_upper(a) && is_upper(b))) {
                        extra += other(a);
                        extra += '-';
                        extra += other(b);
                    }
                    q += 3;
                    continue;
                }
                if (is_lower(*q) || is_upper(*q)) extra += other(*q);
                ++q;
            }
            if (q >= end) {   // no end: the lexer reports it
                out.append(p, static_cast<size_t>(end - p));
                break;
            }
            out.append(p, static_cast<size_t>(q - p));
            out += extra;
            out += ']';
            p = q + 1;
        } else if (is_lower(c) || is_upper(c)) {
            out += '[';
            out += c;
            out += other(c);
            out += ']';
            ++p;
        } else {
            out += c;
            ++p;
        }
    }
    return out;
}

namespace {

RegexMachine* case_folded_machine(RegexMachine* m) {
    if (!ignoring_case()) return m;
    RegexCache& cache = regex_cache();
    auto hit = cache.by_machine.find(m);
    if (hit == cache.by_machine.end()) return m;   // a twin itself
    RegexEntry* e = hit->second;
    if (!e->folded) {
        regex_case_hook = nullptr;   // the compilation below matches nothing, but keep it plain
        std::string text = case_folded_pattern(e->text->text, e->text->len);
        String* s = make_string_n(text.data(), text.size());
        ++e->holds;   // the compilation below may trim the cache: not this entry
        RegexMachine* f = compile_regex_cached(s);
        --e->holds;
        release_string(s);
        regex_case_hook = case_folded_machine;
        if (!f) return m;
        if (f != m) hold_regex(f);
        e->folded = f;
    }
    return e->folded;
}

}  // namespace

void connect_ignorecase() {
    if (!ignorecase_symbol) return;
    if (!ignorecase_named && !ignoring_case()) return;
    regex_case_hook = case_folded_machine;
    set_rs_shadow(rs_cell);   // a plain-text RS with letters becomes a pattern
}

RegexMachine* grouped_regex_of(RegexMachine* m, int* groups) {
    RegexCache& cache = regex_cache();
    auto hit = cache.by_machine.find(m);
    if (hit == cache.by_machine.end()) return nullptr;
    RegexEntry* e = hit->second;
    if (!e->grouped) e->grouped = REcompile_with_groups(e->text->text, e->text->len, &e->groups);
    *groups = e->groups;
    return e->grouped;
}

void hold_regex(RegexMachine* m) {
    RegexCache& cache = regex_cache();
    auto hit = cache.by_machine.find(m);
    if (hit != cache.by_machine.end()) ++hit->second->holds;
}

void let_go_regex(RegexMachine* m) {
    RegexCache& cache = regex_cache();
    auto hit = cache.by_machine.find(m);
    if (hit == cache.by_machine.end() || hit->second->holds == 0) return;
    --hit->second->holds;
    cache.trim();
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
