// The built-in functions: the table the compiler checks calls against, and every body except
// sprintf (with print).  Each body finds its arguments below the
// stack top it is given, leaves its result where its first argument was and returns that slot.
#include "builtins/builtins.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <string>

#include "data/record.h"
#include "builtins/print.h"
#include "data/vars.h"
#include "data/array.h"
#include "data/array_sort.h"
#include "values/fpe.h"
#include "values/diagnostics.h"
#include "data/symbols.h"
#include "io/files.h"
#include "io/input.h"
#include "data/re_cache.h"
#include "regex/re_find_text.h"
#include "regex/re_match.h"
#include "regex/re_groups.h"
#include "data/split.h"
#include "values/convert.h"
#include "values/utf8.h"
#include "values/profile.h"

const BuiltinRow builtin_table[] = {
    {"index", bi_index, 2, 2},     {"substr", bi_substr, 2, 3},   {"length", bi_length, 0, 1},
    {"sprintf", bi_sprintf, 1, 255}, {"sin", bi_sin, 1, 1},       {"cos", bi_cos, 1, 1},
    {"atan2", bi_atan2, 2, 2},     {"exp", bi_exp, 1, 1},         {"log", bi_log, 1, 1},
    {"int", bi_int, 1, 1},         {"sqrt", bi_sqrt, 1, 1},       {"rand", bi_rand, 0, 0},
    {"srand", bi_srand, 0, 1},     {"close", bi_close, 1, 1},     {"system", bi_system, 1, 1},
    {"toupper", bi_toupper, 1, 1}, {"tolower", bi_tolower, 1, 1}, {"fflush", bi_fflush, 0, 1},
    {"and", bi_and, 2, 255, true},     {"or", bi_or, 2, 255, true},       {"xor", bi_xor, 2, 255, true},
    {"lshift", bi_lshift, 2, 2, true}, {"rshift", bi_rshift, 2, 2, true}, {"compl", bi_compl, 1, 1, true},
    {"systime", bi_systime, 0, 0, true}, {"strftime", bi_strftime, 0, 3, true},
    {"mktime", bi_mktime, 1, 2, true},
    {nullptr, nullptr, 0, 0},
};

Cell seed_cell;
int32_t rand_state = 1;
uint32_t replacement_count;

namespace {

// The built-ins the grammar gives their arguments; modern: a name only that profile has.
struct KeywordBuiltin {
    Cell* (*function)(Cell* sp);
    const char* name;
    bool modern = false;
};
const KeywordBuiltin keyword_builtins[] = {
    {bi_split, "split"}, {bi_match, "match"}, {bi_getline, "getline"},
    {bi_sub, "sub"},     {bi_gsub, "gsub"},   {bi_array_length, "length"},
    {bi_match_groups, "match"}, {bi_gensub, "gensub", true}, {bi_asort, "asort", true},
    {bi_asorti, "asorti", true}, {nullptr, nullptr},
};

constexpr int32_t rand_modulus = 2147483647;

String* string_arg(Cell* c) {
    if (!holds_string(c)) cast_to_string(c);
    return string_of(c);
}

double number_arg(Cell* c) {
    if (c->type != CELL_NUMBER) cast_to_number(c);
    return c->num;
}

void set_result_number(Cell* c, double d) {
    release_value(c);
    set_number(c, d);
}

// A double taken toward zero into [lo, hi]; NaN counts as 0 and out-of-range values saturate (a
// start position is a whole number of any size, unlike the 16-bit length).
int64_t truncate_clamped(double d, int64_t lo, int64_t hi) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    if (d <= static_cast<double>(lo)) return lo;
    if (d >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(d);
}

// substr's length argument when there is none.
constexpr double substr_rest = HUGE_VAL;

// The dialect's substr: n is 16 bits (without one the window is 32767 bytes, or the whole length
// of a longer text, so that substr(s, m) keeps the rest of any String), and a start before the
// first byte (0-based start below 0) shortens the window by as much.
int64_t substr_count_16(size_t length, int64_t start, double n) {
    int64_t count = n == substr_rest ? std::max<int64_t>(32767, static_cast<int64_t>(length)) : to_int16(n);
    return start < 0 ? count + start : count;
}

// The modern substr, as other AWKs count: n of any size, a start before the first byte counts
// from the first byte.
int64_t substr_count_64(size_t length, int64_t, double n) {
    return n == substr_rest ? static_cast<int64_t>(length) : truncate_clamped(n, INT64_MIN / 2, INT64_MAX / 2);
}

int64_t (*substr_count)(size_t length, int64_t start, double n) = substr_count_16;


// ---- the random generator

void advance_rand() {
    int32_t s = 16807 * (rand_state % 127773) - 2836 * (rand_state / 127773);
    if (s <= 0) s += rand_modulus;
    rand_state = s;
}

// The timer reading: milliseconds since local midnight (finer than the 18.2 Hz tick it stands for).
double clock_reading() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    long seconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
    return static_cast<double>(seconds * 1000L + now.tv_nsec / 1000000L);
}

void seed_from_cell() {
    int32_t state;
    switch (seed_cell.type) {
    case CELL_UNSET:
        state = 1;   // the number 0
        break;
    case CELL_NUMBER: {
        int32_t v = to_int16(seed_cell.num);   // sign-extended
        state = (v & 0x7fffffff) % rand_modulus + 1;
        break;
    }
    default:
        state = static_cast<int32_t>(string_hash(text_of(&seed_cell)) % rand_modulus) + 1;
        break;
    }
    rand_state = state;
    advance_rand();
}

// ---- replacements

// Growing output text for gsub: on the host stack while it is short, then from the pool; never
// longer than a String may be.
class TextBuilder {
public:
    TextBuilder() = default;
    ~TextBuilder() {
        if (data_ != local_) pool_free(data_, units_for_bytes(capacity_));
    }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    void append(const char* text, size_t n) {
        if (n == 0) return;
        size_t needed = size_ + n;
        if (needed > capacity_ || needed > max_string_length) grow(needed);
        std::memcpy(data_ + size_, text, n);
        size_ = needed;
    }
    String* make() const { return make_string_n(data_, size_); }

private:
    void grow(size_t needed) {
        if (needed > max_string_length) report_string_too_long(needed);
        size_t grown = capacity_;
        while (grown < needed) grown *= 2;
        if (grown > max_string_length) grown = max_string_length;
        grown = units_for_bytes(grown) * pool_unit;
        char* bigger = static_cast<char*>(pool_alloc(units_for_bytes(grown)));
        std::memcpy(bigger, data_, size_);
        if (data_ != local_) pool_free(data_, units_for_bytes(capacity_));
        data_ = bigger;
        capacity_ = grown;
    }

    char local_[256];
    size_t capacity_ = sizeof local_;
    size_t size_ = 0;
    char* data_ = local_;
};

void append_replacement(TextBuilder& out, const Cell* replacement, const char* match, size_t length) {
    emit_replacement(replacement, match, length, [&](const char* text, size_t n) { out.append(text, n); });
}

void prepare_replacement_args(Cell* regex, Cell* replacement) {
    if (regex->type != CELL_REGEX) cast_to_regex(regex);
    if (replacement->type != CELL_REPLACEMENT && replacement->type != CELL_REPLACEMENT_VECTOR)
        cast_to_replacement(replacement);
}

// A string copy of the value sub or gsub works on: a field above NF is the empty string.
void copy_target_text(Cell* copy, Cell* target) {
    if (is_field_cell(target)) {
        target = field_value_at(target);
        if (!target) {
            set_string(copy, retain_string(empty_string));
            return;
        }
    }
    cellcpy(copy, target);
    if (!holds_string(copy)) cast_to_string(copy);
}

void assign_string(Cell* target, String* s) {   // takes over the reference
    Cell value;
    set_string(&value, s);
    assign_to_cell(target, &value);
    release_string(s);
}

// ---- getline

void assign_record(Cell* target, const char* text, size_t length) {
    Cell value;
    if (length == 0) {
        set_string(&value, retain_string(empty_string));
    } else {
        value.type = CELL_MAYBENUM;
        value.ref = make_string_n(text, length);
    }
    assign_to_cell(target, &value);
    release_value(&value);
}

// Reads one record from a redirected input into target: 1, 0 at its end, -1 when it cannot be
// opened.  At the end the input is closed but keeps its table entry, so reads go on giving 0
// until the program closes it.
int read_redirected(Cell* name_cell, Cell* target, RedirectionKind kind) {
    String* name = string_arg(name_cell);
    auto* in = static_cast<InputFile*>(file_table_get(name, kind));
    release_string(name);
    if (!in) return -1;
    size_t length;
    const char* record = input_read_record(in, &length);
    if (!record) {
        input_close(in);
        return 0;
    }
    assign_record(target, record, length);
    return 1;
}

// A record read from a command counts in NR (not FNR) as in other AWKs: the modern profile.
bool command_input_counts = false;

void count_record(Cell* c) {
    if (c->type != CELL_NUMBER) cast_to_number(c);
    c->num += 1;
}

// ---- mathematics

double host_sin(double x) { return std::sin(x); }
double host_cos(double x) { return std::cos(x); }
double host_exp(double x) { return std::exp(x); }
double host_log(double x) { return std::log(x); }
double host_sqrt(double x) { return std::sqrt(x); }
double host_atan2(double y, double x) { return std::atan2(y, x); }
double host_trunc(double x) { return std::trunc(x); }

Cell* math1(Cell* sp, const char* name, double (*fn)(double)) {
    double x = number_arg(sp);
    sp->num = checked_math(name, fn, x);
    return sp;
}

Cell* map_case(Cell* sp, char from, char to) {
    String* s = string_arg(sp);
    String* r = make_string_of_length(s->len);
    for (size_t i = 0; i < s->len; ++i) {
        char c = s->text[i];
        r->text[i] = c >= from && c <= from + 25 ? static_cast<char>(c - from + to) : c;
    }
    release_string(s);
    set_string(sp, r);
    return sp;
}

Cell* map_case_bytes(Cell* sp, bool upper) { return upper ? map_case(sp, 'a', 'A') : map_case(sp, 'A', 'a'); }

// The character mode: the C library's simple case mapping of each character; a byte that is not
// UTF-8 stays as it is.
Cell* map_case_chars(Cell* sp, bool upper) {
    if (!holds_string(sp)) cast_to_string(sp);
    const String* s = string_of(sp);
    if (is_ascii_text(s->text, s->len)) return map_case_bytes(sp, upper);
    std::string out;
    out.reserve(s->len);
    for (size_t i = 0; i < s->len;) {
        size_t n;
        int32_t cp = decode_char(s->text + i, s->len - i, &n);
        if (cp < 0) {
            out.push_back(s->text[i]);
        } else {
            char bytes[4];
            auto mapped = static_cast<uint32_t>(upper ? std::towupper(static_cast<wint_t>(cp))
                                                      : std::towlower(static_cast<wint_t>(cp)));
            out.append(bytes, encode_char(mapped, bytes));
        }
        i += n;
    }
    release_value(sp);
    set_string(sp, make_string_n(out.data(), out.size()));
    return sp;
}

Cell* (*case_mapping)(Cell* sp, bool upper) = map_case_bytes;

// The pieces of one split(), held until the text is cut: the elements are then created from the
// highest subscript down (those above 255 first, in order), the order the for-in walk of a bucket
// has always shown.
class SplitPieces {
public:
    SplitPieces() = default;
    SplitPieces(const SplitPieces&) = delete;
    SplitPieces& operator=(const SplitPieces&) = delete;
    ~SplitPieces() {
        if (more_) pool_free(more_, units_for_bytes(more_capacity_ * sizeof(String*)));
    }
    bool operator()(const char* text, size_t length) {
        String* piece = make_string_n(text, length);
        if (count_ < local_count) {
            local_[count_++] = piece;
            return true;
        }
        size_t k = static_cast<size_t>(count_++ - local_count);
        if (k == more_capacity_) {
            size_t bigger = more_capacity_ ? 2 * more_capacity_ : 256;
            more_ = static_cast<String**>(more_ ? pool_resize(more_, more_capacity_ * sizeof(String*),
                                                              bigger * sizeof(String*))
                                                : pool_alloc(units_for_bytes(bigger * sizeof(String*))));
            more_capacity_ = bigger;
        }
        more_[k] = piece;
        return true;
    }
    int count() const { return count_; }
    // The pieces' references pass to the elements.
    void store(ArrayTable* t) {
        for (int k = local_count + 1; k <= count_; ++k) store_split_piece(t, k, more_[k - local_count - 1]);
        for (int k = count_ < local_count ? count_ : local_count; k >= 1; --k) store_split_piece(t, k, local_[k - 1]);
    }

private:
    static constexpr int local_count = 255;
    String* local_[local_count];
    String** more_ = nullptr;
    size_t more_capacity_ = 0;
    int count_ = 0;
};

}  // namespace

void init_builtins() {
    if (profile == Profile::modern) {
        substr_count = substr_count_64;
        command_input_counts = true;
    }
    if (char_mode) case_mapping = map_case_chars;
    for (const BuiltinRow* row = builtin_table; row->name; ++row) {
        if (row->modern && profile != Profile::modern) continue;
        Symbol* s = insert_symbol(row->name);
        s->kind = kind_builtin;
        s->payload.builtin = row;
    }
    Cell slot;
    set_count(&slot, 0);
    release_value(bi_srand(&slot));
}

bool is_modern_builtin_name(const char* name) {
    for (const BuiltinRow* row = builtin_table; row->name; ++row)
        if (row->modern && std::strcmp(row->name, name) == 0) return true;
    for (const KeywordBuiltin* k = keyword_builtins; k->name; ++k)
        if (k->modern && std::strcmp(k->name, name) == 0) return true;
    return false;
}

const char* builtin_name_of(Cell* (*f)(Cell* sp)) {
    for (const BuiltinRow* row = builtin_table; row->name; ++row)
        if (row->function == f) return row->name;
    for (const KeywordBuiltin* k = keyword_builtins; k->name; ++k)
        if (k->function == f) return k->name;
    return "unknown builtin";
}

// length(A) of an array: the array's address and the count slot become the number of elements.
Cell* bi_array_length(Cell* sp) {
    Cell* array = sp - 1;
    set_number(array, static_cast<double>(array_length(static_cast<ArrayTable*>(array->ref))));
    return array;
}

Cell* bi_length(Cell* sp) {
    Cell* value;
    if (count_of(sp) == 0) {
        cellcpy(sp, record_cell());
        value = sp;
    } else {
        value = sp - 1;
    }
    String* s = string_arg(value);
    size_t n = char_count(s->text, s->len);
    release_string(s);
    set_number(value, static_cast<double>(n));
    return value;
}

namespace {

// index under IGNORECASE: the first place where t occurs with ASCII letters of either case alike.
const char* find_text_any_case(const String* s, const String* t) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i + t->len <= s->len; ++i) {
        size_t k = 0;
        while (k < t->len && lower(s->text[i + k]) == lower(t->text[k])) ++k;
        if (k == t->len) return s->text + i;
    }
    return nullptr;
}

}  // namespace

Cell* bi_index(Cell* sp) {
    Cell* s_cell = sp - 1;
    String* s = string_arg(s_cell);
    String* t = string_arg(sp);
    double position = 1;
    if (t->len > 0) {
        const char* p = regex_case_hook && ignoring_case() ? find_text_any_case(s, t)
                                                           : find_text(s->text, s->text + s->len, t->text, t->len);
        position = p ? static_cast<double>(char_count(s->text, static_cast<size_t>(p - s->text)) + 1) : 0;
    }
    release_string(s);
    release_string(t);
    set_number(s_cell, position);
    return s_cell;
}


Cell* bi_substr(Cell* sp) {
    const int count = count_of(sp);
    Cell* s_cell = sp - count;
    Cell* m_cell = s_cell + 1;
    String* s = string_arg(s_cell);
    if (s->len == 0) {
        release_value(m_cell);
        if (count == 3) release_value(m_cell + 1);
        return s_cell;
    }
    // Positions count characters; the window is then cut at their bytes.
    const size_t length = char_count(s->text, s->len);
    int64_t start = truncate_clamped(number_arg(m_cell), INT32_MIN, INT32_MAX) - 1;
    int64_t n = substr_count(length, start, count == 3 ? number_arg(m_cell + 1) : substr_rest);
    if (start < 0) start = 0;
    if (static_cast<int64_t>(length) - start < n) n = static_cast<int64_t>(length) - start;
    String* r;
    if (n <= 0) {
        r = retain_string(empty_string);
    } else {
        size_t from = char_offset(s->text, s->len, static_cast<size_t>(start));
        size_t to = from + char_offset(s->text + from, s->len - from, static_cast<size_t>(n));
        r = make_string_n(s->text + from, to - from);
    }
    release_string(s);
    set_string(s_cell, r);
    return s_cell;
}

Cell* bi_toupper(Cell* sp) { return case_mapping(sp, true); }
Cell* bi_tolower(Cell* sp) { return case_mapping(sp, false); }

Cell* bi_sin(Cell* sp) { return math1(sp, "sin", host_sin); }
Cell* bi_cos(Cell* sp) { return math1(sp, "cos", host_cos); }
Cell* bi_exp(Cell* sp) { return math1(sp, "exp", host_exp); }
Cell* bi_log(Cell* sp) { return math1(sp, "log", host_log); }
Cell* bi_sqrt(Cell* sp) { return math1(sp, "sqrt", host_sqrt); }

Cell* bi_atan2(Cell* sp) {
    Cell* y = sp - 1;
    double a = number_arg(y);
    double b = number_arg(sp);
    y->num = checked_math2("atan2", host_atan2, a, b);
    return y;
}

Cell* bi_int(Cell* sp) { return math1(sp, "int", host_trunc); }

Cell* bi_rand(Cell* sp) {
    advance_rand();
    set_number(++sp, rand_state / 2147483647.0);
    return sp;
}

Cell* bi_srand(Cell* sp) {
    Cell* result;
    if (count_of(sp) == 0) {
        *sp = seed_cell;   // the previous seed's reference moves to the result
        set_number(&seed_cell, clock_reading());
        result = sp;
    } else {
        result = sp - 1;
        Cell previous = seed_cell;
        seed_cell = *result;
        *result = previous;
    }
    seed_from_cell();
    return result;
}

Cell* bi_close(Cell* sp) {
    String* name = string_arg(sp);
    int r = file_table_close(name);
    release_string(name);
    set_number(sp, r);
    return sp;
}

Cell* bi_fflush(Cell* sp) {
    if (count_of(sp) == 0) {
        file_table_flush(nullptr);
        set_number(sp, 0);
        return sp;
    }
    Cell* name_cell = sp - 1;
    String* name = string_arg(name_cell);
    int r = file_table_flush(name);
    release_string(name);
    set_number(name_cell, r);
    return name_cell;
}

Cell* bi_system(Cell* sp) {
    String* command = string_arg(sp);
    int status = file_table_run_command(command->text);
    release_string(command);
    set_number(sp, status);
    return sp;
}

// split(text, array, separator): sp is the separator, below it the array, below that the text.
Cell* bi_split(Cell* sp) {
    Cell* separator = sp;
    auto* array = static_cast<ArrayTable*>(sp[-1].ref);
    Cell* text_cell = sp - 2;
    cast_to_split_separator(separator);
    if (!holds_string(text_cell)) cast_to_string(text_cell);
    String* text = string_of(text_cell);
    if ((separator->type < CELL_REGEX || separator->type > CELL_SPLIT_NULL) && separator->type != CELL_SPLIT_CSV)
        report_internal_error("bad splitting cell in bi_split");
    SplitPieces pieces;
    split_whole_text(text->text, text->len, separator, pieces);
    release_string(text);
    int n = pieces.count();
    set_number(text_cell, n);
    // The array holds the pieces and nothing else, even when there are none, as if emptied and
    // loaded.  Splitting lines of one field count into the same array again and again overwrites
    // its elements where they are.
    prepare_split_load(array, n);
    pieces.store(array);
    return text_cell;
}

Cell* bi_match(Cell* sp) {
    Cell* s_cell = sp - 1;
    if (sp->type != CELL_REGEX) cast_to_regex(sp);
    String* s = string_arg(s_cell);
    size_t length = 0;
    const char* p = REmatch(s->text, s->len, static_cast<RegexMachine*>(sp->ref), &length);
    double start = p ? static_cast<double>(char_count(s->text, static_cast<size_t>(p - s->text)) + 1) : 0;
    set_result_number(rstart_cell, start);
    set_result_number(rlength_cell, p ? static_cast<double>(char_count(p, length)) : -1);
    release_string(s);
    set_number(s_cell, start);
    return s_cell;
}

Cell* bi_sub(Cell* sp) {
    Cell* regex = sp - 2;
    Cell* replacement = sp - 1;
    Cell* target = static_cast<Cell*>(sp->ref);
    prepare_replacement_args(regex, replacement);

    Cell copy;
    copy_target_text(&copy, target);
    const String* text = string_of(&copy);
    size_t length = 0;
    const char* p = REmatch(text->text, text->len, static_cast<RegexMachine*>(regex->ref), &length);
    if (p) {
        size_t before = static_cast<size_t>(p - text->text);
        size_t after = text->len - before - length;
        size_t with = 0;
        emit_replacement(replacement, p, length, [&](const char*, size_t n) { with += n; });
        String* r = make_string_of_length(before + with + after);   // a limit report beyond the longest String
        char* out = r->text;
        std::memcpy(out, text->text, before);
        out += before;
        emit_replacement(replacement, p, length, [&](const char* piece, size_t n) {
            std::memcpy(out, piece, n);
            out += n;
        });
        std::memcpy(out, p + length, after);
        assign_string(target, r);
    }
    release_value(&copy);
    set_number(regex, p ? 1 : 0);
    return regex;
}

// gsub_rest unrolled into a loop: each turn is one level of the recursion, with `first` its flag.
// An empty match right where the previous match ended passes one character through instead of
// being replaced, so x* on abc becomes -a-b-c- with 4 replacements.  Each rest is matched knowing
// where the whole target starts, so "^" never matches again after a replacement.
namespace {

// The matches a global substitution replaces, left to right: after a match, an empty match at the
// same place is passed over by one character.  The text before each match goes into out, then
// on_match(match, length) writes what stands for it and says whether to go on.  Returns where the
// rest of the text, which the caller appends, begins.
template <class OnMatch>
const char* each_replaced_match(const char* text, const char* text_end, RegexMachine* m, TextBuilder& out,
                                OnMatch&& on_match) {
    const char* position = text;
    bool first = true;
    for (;;) {
        size_t length = 0;
        const char* p = REmatch_at(text, position, text_end, m, &length);
        if (!p) break;
        if (!first && length == 0 && p == position) {
            if (position == text_end) break;
            size_t step = char_bytes_at(position, static_cast<size_t>(text_end - position));
            out.append(position, step);
            position += step;
            first = true;
            continue;
        }
        out.append(position, static_cast<size_t>(p - position));
        bool go_on = on_match(p, length);
        position = p + length;
        if (p == text_end || !go_on) break;
        first = false;
    }
    return position;
}

}  // namespace

Cell* bi_gsub(Cell* sp) {
    Cell* regex = sp - 2;
    Cell* replacement = sp - 1;
    Cell* target = static_cast<Cell*>(sp->ref);
    prepare_replacement_args(regex, replacement);
    auto* m = static_cast<RegexMachine*>(regex->ref);

    Cell copy;
    copy_target_text(&copy, target);
    const String* text = string_of(&copy);
    const char* text_end = text->text + text->len;

    replacement_count = 0;
    TextBuilder out;
    const char* position = each_replaced_match(text->text, text_end, m, out, [&](const char* p, size_t length) {
        ++replacement_count;
        append_replacement(out, replacement, p, length);
        return true;
    });
    out.append(position, static_cast<size_t>(text_end - position));
    if (replacement_count > 0) assign_string(target, out.make());

    release_value(&copy);
    set_number(regex, replacement_count);
    return regex;
}

Cell* bi_getline(Cell* sp) {
    switch (count_of(sp)) {
    case 0: {
        Cell* target_slot = sp - 1;
        Cell* target = static_cast<Cell*>(target_slot->ref);
        if (!main_input) open_main_input();
        size_t length;
        const char* record = input_read_record(main_input, &length);
        while (!record && main_file_ended) {   // a file ends, with BEGINFILE or ENDFILE rules about
            next_main_input(false);
            record = input_read_record(main_input, &length);
        }
        if (!record) {
            set_number(target_slot, 0);
            return target_slot;
        }
        count_record(nr_cell);
        count_record(fnr_cell);
        assign_record(target, record, length);
        set_number(target_slot, 1);
        return target_slot;
    }
    case redirection_code(RedirectionKind::from_file): {
        Cell* target_slot = sp - 2;
        int r = read_redirected(sp - 1, static_cast<Cell*>(target_slot->ref), RedirectionKind::from_file);
        set_number(target_slot, r);
        return target_slot;
    }
    case redirection_code(RedirectionKind::from_command): {
        Cell* command = sp - 2;
        int r = read_redirected(command, static_cast<Cell*>(sp[-1].ref), RedirectionKind::from_command);
        if (r > 0 && command_input_counts) count_record(nr_cell);
        set_number(command, r);
        return command;
    }
    default:
        report_internal_error("type in bi_getline");
    }
}

// ---- the modern profile's built-ins --------------------------------------------------------

namespace {

// The groups of the match [p, p + length) of m in text, group 0 the whole match; false when
// they could not be worked out (all but group 0 are then null).  count is the room in groups.
int groups_of_match(RegexMachine* m, const String* text, const char* p, size_t length, RegexGroup* groups,
                    int room) {
    int count = 0;
    if (regex_case_hook) m = regex_case_hook(m);   // the machine that found the match
    RegexMachine* grouped = grouped_regex_of(m, &count);
    int n = grouped ? std::min(count + 1, room) : 1;
    if (!grouped || !RE_groups(grouped, text->text, text->text, p, p + length, text->text + text->len,
                               groups, n)) {
        groups[0] = {p, p + length};
        return 1;
    }
    return n;
}

constexpr int max_groups = 100;

}  // namespace

// match(s, r, A): as match(s, r), and A holds the match (A[0]) and each group that took part in
// it (A[n]), with A[n, "start"] and A[n, "length"] in characters.
Cell* bi_match_groups(Cell* sp) {
    auto* array = static_cast<ArrayTable*>(sp->ref);
    Cell* regex = sp - 1;
    Cell* s_cell = sp - 2;
    if (regex->type != CELL_REGEX) cast_to_regex(regex);
    auto* m = static_cast<RegexMachine*>(regex->ref);
    String* s = string_arg(s_cell);
    size_t length = 0;
    const char* p = REmatch(s->text, s->len, m, &length);
    double start = p ? static_cast<double>(char_count(s->text, static_cast<size_t>(p - s->text)) + 1) : 0;
    set_result_number(rstart_cell, start);
    set_result_number(rlength_cell, p ? static_cast<double>(char_count(p, length)) : -1);
    clear_array(array);
    if (p) {
        RegexGroup groups[max_groups];
        int n = groups_of_match(m, s, p, length, groups, max_groups);
        const String* subsep = string_of(subsep_cell);
        for (int g = 0; g < n; ++g) {
            if (!groups[g].start) continue;
            size_t bytes = static_cast<size_t>(groups[g].end - groups[g].start);
            Cell* element = lookup_number_element(array, g, lookup_create);
            release_value(element);
            set_string(element, make_string_n(groups[g].start, bytes));
            auto store_number = [&](const char* what, double value) {
                std::string key = std::to_string(g);
                key.append(subsep->text, subsep->len);
                key += what;
                String* k = make_string_n(key.data(), key.size());
                Cell* e = lookup_text_element(array, k, lookup_create);
                release_string(k);
                release_value(e);
                set_number(e, value);
            };
            store_number("start", static_cast<double>(char_count(s->text, static_cast<size_t>(groups[g].start - s->text)) + 1));
            store_number("length", static_cast<double>(char_count(groups[g].start, bytes)));
        }
    }
    release_string(s);
    release_value(regex);
    set_number(s_cell, start);
    return s_cell;
}

namespace {

// The text of gensub's replacement for one match: "\0" and "&" the match, "\1" .. "\9" a group
// (empty when it took no part), "\\" a backslash, "\&" an ampersand; any other backslash stays.
void append_gensub_replacement(TextBuilder& out, const String* with, const RegexGroup* groups, int count) {
    const char* r = with->text;
    const char* r_end = r + with->len;
    auto group = [&](int n) {
        if (n < count && groups[n].start) out.append(groups[n].start, static_cast<size_t>(groups[n].end - groups[n].start));
    };
    while (r < r_end) {
        if (*r == '&') {
            group(0);
            ++r;
        } else if (*r == '\\' && r + 1 < r_end && r[1] >= '0' && r[1] <= '9') {
            group(r[1] - '0');
            r += 2;
        } else if (*r == '\\' && r + 1 < r_end && (r[1] == '\\' || r[1] == '&')) {
            out.append(r + 1, 1);
            r += 2;
        } else {
            out.append(r, 1);
            ++r;
        }
    }
}

}  // namespace

// gensub(r, s, h [, t]): t (by default $0) with the matches of r replaced by s, every one when h
// begins with "g" or "G", else only the h-th; t itself is left alone.
Cell* bi_gensub(Cell* sp) {
    Cell* regex = sp - 3;
    Cell* with_cell = sp - 2;
    Cell* how = sp - 1;
    Cell* target = sp;
    if (regex->type != CELL_REGEX) cast_to_regex(regex);
    auto* m = static_cast<RegexMachine*>(regex->ref);
    String* with = string_arg(with_cell);
    bool global = false;
    double which = 1;
    if (holds_string(how) && string_of(how)->len > 0 && (string_of(how)->text[0] == 'g' || string_of(how)->text[0] == 'G')) {
        global = true;
    } else {
        which = std::trunc(number_arg(how));
        if (!(which >= 1)) {
            static bool warned = false;
            if (!warned) report_message(0, "warning: gensub: the third argument %g is taken as 1", which);
            warned = true;
            which = 1;
        }
    }
    String* text = string_arg(target);
    const char* text_end = text->text + text->len;
    TextBuilder out;
    RegexGroup groups[max_groups];
    double seen = 0;
    const char* position = each_replaced_match(text->text, text_end, m, out, [&](const char* p, size_t length) {
        ++seen;
        if (global || seen == which) {
            int n = groups_of_match(m, text, p, length, groups, max_groups);
            append_gensub_replacement(out, with, groups, n);
        } else {
            out.append(p, length);
        }
        return global || seen < which;
    });
    out.append(position, static_cast<size_t>(text_end - position));
    String* result = out.make();
    release_string(text);   // the references of target and with_cell
    release_string(with);
    release_value(how);
    release_value(regex);
    set_string(regex, result);
    return regex;
}

namespace {

// Bitwise operands are whole numbers from 0 to 2^53 - 1, the integers a number holds exactly.
constexpr double bitwise_limit = 9007199254740992.0;   // 2^53
constexpr uint64_t bitwise_mask = (uint64_t{1} << 53) - 1;

uint64_t bitwise_arg(Cell* c, const char* name, int index) {
    double d = std::trunc(number_arg(c));
    if (d < 0) report_runtime_error("%s: argument %d is negative (%g)", name, index, d);
    if (!(d < bitwise_limit)) report_runtime_error("%s: argument %d is above 2^53 - 1 (%g)", name, index, d);
    return static_cast<uint64_t>(d);
}

template <class Op>
Cell* bitwise_fold(Cell* sp, const char* name, Op op) {
    const int count = count_of(sp);
    Cell* first = sp - count;
    uint64_t v = bitwise_arg(first, name, 1);
    for (int i = 1; i < count; ++i) v = op(v, bitwise_arg(first + i, name, i + 1));
    set_result_number(first, static_cast<double>(v));
    return first;
}

uint64_t shift_count(Cell* c, const char* name) { return bitwise_arg(c, name, 2); }

}  // namespace

Cell* bi_and(Cell* sp) { return bitwise_fold(sp, "and", [](uint64_t a, uint64_t b) { return a & b; }); }
Cell* bi_or(Cell* sp) { return bitwise_fold(sp, "or", [](uint64_t a, uint64_t b) { return a | b; }); }
Cell* bi_xor(Cell* sp) { return bitwise_fold(sp, "xor", [](uint64_t a, uint64_t b) { return a ^ b; }); }

Cell* bi_lshift(Cell* sp) {
    Cell* x = sp - 1;
    uint64_t v = bitwise_arg(x, "lshift", 1);
    uint64_t n = shift_count(sp, "lshift");
    set_result_number(x, static_cast<double>(n >= 53 ? 0 : (v << n) & bitwise_mask));
    return x;
}

Cell* bi_rshift(Cell* sp) {
    Cell* x = sp - 1;
    uint64_t v = bitwise_arg(x, "rshift", 1);
    uint64_t n = shift_count(sp, "rshift");
    set_result_number(x, static_cast<double>(n >= 53 ? 0 : v >> n));
    return x;
}

Cell* bi_compl(Cell* sp) {
    set_result_number(sp, static_cast<double>(~bitwise_arg(sp, "compl", 1) & bitwise_mask));
    return sp;
}

namespace {

// The zone comes from TZ, read once.
void ensure_time_zone() {
    static bool done = false;
    if (!done) tzset();
    done = true;
}

}  // namespace

Cell* bi_systime(Cell* sp) {
    set_number(++sp, static_cast<double>(std::time(nullptr)));
    return sp;
}

// strftime([format [, time [, utc]]]): time (seconds since the epoch, now by default) as format
// says, in the local zone (TZ) or, with utc nonzero, in UTC.  A time the system cannot break
// down gives "".
Cell* bi_strftime(Cell* sp) {
    const int count = count_of(sp);
    Cell* result = sp - (count > 0 ? count : 0);
    Cell* args = sp - count;
    ensure_time_zone();
    std::string format = "%a %b %e %H:%M:%S %Z %Y";
    if (count >= 1) {
        String* f = string_arg(args);   // released with the arguments
        format.assign(f->text, f->len);
    }
    double when = count >= 2 ? std::trunc(number_arg(args + 1)) : static_cast<double>(std::time(nullptr));
    bool utc = false;
    if (count >= 3) {
        Cell* u = args + 2;
        utc = u->type == CELL_STRING ? string_of(u)->len > 0 : number_arg(u) != 0;
    }
    std::string out;
    struct tm parts {};
    bool known = when >= -67768040609740800.0 && when <= 67768036191676799.0;   // what tm_year can hold
    time_t t = known ? static_cast<time_t>(when) : 0;
    if (known) known = (utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)) != nullptr;
    if (known && !format.empty()) {
        // strftime says 0 both for no room and for an empty result: a marker byte tells them apart.
        format += '\x01';
        for (size_t room = 256; room <= max_string_length + 2; room *= 2) {
            out.resize(room);
            size_t n = std::strftime(out.data(), room, format.c_str(), &parts);
            if (n > 0) {
                out.resize(n - 1);
                break;
            }
            out.clear();
        }
    }
    for (int i = 0; i < count; ++i) release_value(args + i);
    set_string(result, make_string_n(out.data(), out.size()));
    return result;
}

// mktime("YYYY MM DD HH MM SS [DST]" [, utc]): the seconds since the epoch of that local (or UTC)
// time; fields out of range carry over (month 13 is January of the next year); -1 for a text
// that is not six or seven numbers.
Cell* bi_mktime(Cell* sp) {
    const int count = count_of(sp);
    Cell* args = sp - count;
    ensure_time_zone();
    String* datespec = string_arg(args);
    bool utc = count >= 2 && number_arg(args + 1) != 0;
    long long v[7] = {0, 0, 0, 0, 0, 0, -1};
    int fields = 0;
    const char* p = datespec->text;
    const char* e = p + datespec->len;
    bool bad = false;
    while (p < e && !bad) {
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
        if (p == e) break;
        if (fields == 7) {
            bad = true;
            break;
        }
        const char* q = p;
        if (*q == '-' || *q == '+') ++q;
        if (q == e || *q < '0' || *q > '9') {
            bad = true;
            break;
        }
        long long n = 0;
        for (; q < e && *q >= '0' && *q <= '9'; ++q)
            if (n < 100000000000LL) n = n * 10 + (*q - '0');
        v[fields++] = *p == '-' ? -n : n;
        p = q;
    }
    double result = -1;
    const long long int_max = 2147483647LL;
    for (long long x : v)
        if (x > int_max || x < -int_max) bad = true;
    if (!bad && fields >= 6) {
        struct tm parts {};
        parts.tm_year = static_cast<int>(v[0] - 1900);
        parts.tm_mon = static_cast<int>(v[1] - 1);
        parts.tm_mday = static_cast<int>(v[2]);
        parts.tm_hour = static_cast<int>(v[3]);
        parts.tm_min = static_cast<int>(v[4]);
        parts.tm_sec = static_cast<int>(v[5]);
        parts.tm_isdst = utc ? 0 : static_cast<int>(v[6] < 0 ? -1 : v[6] > 0 ? 1 : 0);
        errno = 0;
        time_t t = utc ? timegm(&parts) : std::mktime(&parts);
        if (!(t == static_cast<time_t>(-1) && errno != 0)) result = static_cast<double>(t);
    }
    for (int i = 0; i < count; ++i) release_value(args + i);   // datespec's reference too
    set_number(args, result);
    return args;
}

namespace {

// asort and asorti: src [, dest [, how]] and the count slot; the result replaces src's slot.
Cell* sort_builtin(Cell* sp, bool indices, const char* name) {
    const int count = count_of(sp);
    Cell* args = sp - count;
    auto* src = static_cast<ArrayTable*>(args[0].ref);
    auto* dest = count >= 2 ? static_cast<ArrayTable*>(args[1].ref) : src;
    SortOrder order = indices ? SortOrder::ind_str_asc : SortOrder::val_type_asc;
    if (count == 3) {
        Cell* how = args + 2;
        String* h = string_arg(how);
        bool known = sort_order_named(h, &order);
        if (!known) {
            std::string text(h->text, std::min<size_t>(h->len, 100));
            report_runtime_error("%s: the third argument names no order: \"%s\"", name, text.c_str());
        }
        release_value(how);
    }
    size_t n = sort_into(src, dest, order, indices);
    set_number(args, static_cast<double>(n));   // over an address slot, which holds nothing
    return args;
}

}  // namespace

Cell* bi_asort(Cell* sp) { return sort_builtin(sp, false, "asort"); }
Cell* bi_asorti(Cell* sp) { return sort_builtin(sp, true, "asorti"); }
