// The separators in the form the readers use: RS as the input module cuts records by it, FS as
// the splitters take it, the blanks that follow from RS, and -W binmode.
#include "data/separators.h"

#include <algorithm>
#include <cmath>

#include "data/re_cache.h"
#include "data/record.h"
#include "data/vars.h"
#include "regex/re_match.h"
#include "values/chars.h"
#include "values/convert.h"
#include "values/diagnostics.h"
#include "values/profile.h"

#include <cstring>
#include <string>

RsShadow rs_shadow = {RsKind::rs_char, '\n', nullptr};
Cell fs_shadow = {CELL_SPLIT_SPACE, 0, nullptr, 0.0};
int16_t blank_excludes_newline = 0;
bool csv_input = false;

namespace {
// Paragraph mode always splits fields at newlines; otherwise -W posix_space keeps them apart.
bool newline_is_blank() { return !blank_excludes_newline || rs_shadow.kind == RsKind::rs_paragraph; }

bool fs_warned = false;
bool rs_warned = false;
void warn_ignored_in_csv(bool& warned, const char* name) {
    if (warned) return;
    warned = true;
    report_message(0, "warning: %s is ignored with --csv", name);
}
// A separator holds the machine it uses, so that patterns compiled later never drop it.
void let_go_fs_machine() {
    if (fs_shadow.type == CELL_REGEX && fs_shadow.ref) let_go_regex(static_cast<RegexMachine*>(fs_shadow.ref));
}

void hold_fs_machine() {
    if (fs_shadow.type == CELL_REGEX && fs_shadow.ref) hold_regex(static_cast<RegexMachine*>(fs_shadow.ref));
}

void let_go_rs_machine() {
    if ((rs_shadow.kind == RsKind::rs_regex || rs_shadow.kind == RsKind::rs_paragraph) && rs_shadow.pointer)
        let_go_regex(static_cast<RegexMachine*>(rs_shadow.pointer));
}

}  // namespace

void start_csv_input() {
    if (csv_input) return;
    csv_input = true;
    if (!(holds_string(fs_cell) && string_of(fs_cell)->len == 1 && text_of(fs_cell)[0] == ' '))
        warn_ignored_in_csv(fs_warned, "FS");
    let_go_fs_machine();
    fs_shadow.type = CELL_SPLIT_CSV;
    fs_shadow.ref = nullptr;
    let_go_rs_machine();
    if (rs_shadow.kind == RsKind::rs_string) release_string(static_cast<String*>(rs_shadow.pointer));
    rs_shadow = {RsKind::rs_csv, '\n', nullptr};
}

void set_fs_shadow(const Cell* fs) {
    if (csv_input) {
        warn_ignored_in_csv(fs_warned, "FS");
        return;
    }
    let_go_fs_machine();
    cellcpy(&fs_shadow, fs);
    cast_to_split_separator(&fs_shadow);
    join_newline_to_fs();
    hold_fs_machine();
}

void join_newline_to_fs() {
    // In the modern profile a newline separates fields in paragraph mode whatever FS is, as in
    // other AWKs; the blank splitter has it already.  Assignments only: never on a hot path.
    if (profile != Profile::modern || rs_shadow.kind != RsKind::rs_paragraph || fs_shadow.type != CELL_REGEX) return;
    if (!holds_string(fs_cell)) return;
    const String* fs = string_of(fs_cell);
    std::string pattern = "(";
    if (fs->len == 1 && fs->text[0] && std::strchr("^$.*+?|[]()", fs->text[0])) pattern += '\\';
    pattern.append(fs->text, fs->len);
    pattern += ")|\n";
    String* text = make_string_n(pattern.data(), pattern.size());
    fs_shadow.ref = compile_regex_cached(text);
    release_string(text);
}

void set_rs_shadow(const Cell* rs) {
    if (csv_input) {
        warn_ignored_in_csv(rs_warned, "RS");
        return;
    }
    if (rs_shadow.kind == RsKind::rs_string) release_string(static_cast<String*>(rs_shadow.pointer));
    let_go_rs_machine();
    rs_shadow.pointer = nullptr;

    Cell separator;
    cellcpy(&separator, rs);
    cast_to_split_separator(&separator);
    switch (separator.type) {
    case CELL_REGEX: {
        RegexMachine* m = static_cast<RegexMachine*>(separator.ref);
        if (!m) {
            // A pattern that failed to compile during compilation: the error is counted and the
            // program will not run, so any harmless separator serves until it ends.
            rs_shadow.kind = RsKind::rs_char;
            rs_shadow.character = '\n';
            break;
        }
        size_t length = 0;
        const char* fixed = fixed_text_of_regex(m, &length);
        // Under IGNORECASE a text with letters is matched as the pattern it is, in either case.
        if (fixed && regex_case_hook &&
            std::any_of(fixed, fixed + length, [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
            fixed = nullptr;
        if (fixed && length == 1) {
            rs_shadow.kind = RsKind::rs_char;
            rs_shadow.character = static_cast<uint8_t>(fixed[0]);
        } else if (fixed && length > 1) {
            rs_shadow.kind = RsKind::rs_string;
            rs_shadow.pointer = make_string_n(fixed, length);
        } else {
            rs_shadow.kind = RsKind::rs_regex;
            rs_shadow.pointer = m;
            hold_regex(m);
        }
        break;
    }
    case CELL_SPLIT_SPACE:
        rs_shadow.kind = RsKind::rs_char;
        rs_shadow.character = ' ';
        break;
    case CELL_SPLIT_NULL: {
        String* paragraph = make_string("\n\n+");
        rs_shadow.kind = RsKind::rs_paragraph;
        rs_shadow.pointer = compile_regex_cached(paragraph);
        release_string(paragraph);
        hold_regex(static_cast<RegexMachine*>(rs_shadow.pointer));
        break;
    }
    default:
        report_internal_error("bad cell in set_rs_shadow");
    }
    if (profile == Profile::modern && holds_string(fs_cell) && !csv_input) set_fs_shadow(fs_cell);
    // The blanks of compilation stay until execution begins; from then on RS keeps newline's entry.
    if (run_phase == 1) set_newline_blank(newline_is_blank());
}

void start_execution_blanks() { set_execution_blanks(newline_is_blank()); }

int binmode_flags() {
    Cell value;
    cellcpy(&value, binmode_cell);
    cast_to_number(&value);
    double d = std::trunc(value.num);
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return 0;
    return static_cast<int>(d);
}

void apply_binmode(int flags) {
    Cell separator;
    set_string(&separator, make_string(flags & 1 ? "\r\n" : "\n"));
    assign_field(rs_cell, &separator);
    release_string(string_of(&separator));

    release_value(ors_cell);
    set_string(ors_cell, make_string(flags & 2 ? "\r\n" : "\n"));

    release_value(binmode_cell);
    set_number(binmode_cell, flags);
}
