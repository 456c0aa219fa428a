// The interpreter's entry and exit path: start-up, the command line, ARGV, the version report.
#include "startup/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "data/csv.h"
#include "data/header.h"
#include "data/record.h"
#include "data/separators.h"
#include "builtins/print.h"
#include "data/vars.h"
#include "data/array.h"
#include "values/fpe.h"
#include "engine/interp.h"
#include "engine/compare.h"
#include "engine/program.h"
#include "compiler/code.h"
#include "values/diagnostics.h"
#include "compiler/parse.h"
#include "compiler/scanner.h"
#include "data/symbols.h"
#include "io/files.h"
#include "io/output.h"
#include "io/input.h"
#include "data/re_cache.h"
#include "regex/re_lex.h"
#include "regex/re_match.h"
#include "engine/compare.h"
#include "data/array_sort.h"
#include "values/chars.h"
#include "values/convert.h"
#include "values/pool.h"
#include "values/profile.h"
#include "values/utf8.h"
#include "regex/re_utf8.h"
#include "regex/re_compile.h"
#include "version.h"

namespace {

constexpr const char* patch_level = "";
constexpr const char* build_tag = "LMDOS";
constexpr const char* maker_notice = "Copyright (c) 2026 The Zelk Developers";

[[noreturn]] void fail(const char* format, const char* text) {
    report_message(0, format, text);
    program_exit(fatal_status);
}

// The number after the first "=" of a -W value, 0 without one.
int16_t option_number(const char* value) {
    const char* eq = std::strchr(value, '=');
    return eq ? decimal_to_int16(eq + 1) : 0;
}

// The escapes are processed in place, so the argument itself changes. The length is passed on
// because an escape may yield a null byte. The old string is released before the cell is
// overwritten, and the shadow is set last, from the new value.
void set_field_separator(char* value) {
    size_t length = process_escapes(value);
    if (holds_string(fs_cell)) release_string(string_of(fs_cell));
    set_string(fs_cell, make_string_n(value, length));
    set_fs_shadow(fs_cell);
}

// Only the first letter counts, in either case, so "version" and "V" do the same. It is raised in
// place, so an unknown "foo" is reported as "Foo".
void w_option(char* value) {
    if (*value >= 'a' && *value <= 'z') *value = static_cast<char>(*value - 'a' + 'A');
    switch (*value) {
    case 'V':
        // Does not return, so control cannot fall into the dump case.
        show_version();
    case 'D':
        dump_flag = 1;
        break;
    case 'S':   // the sprintf buffer grows as it must; -W sprintf=n stays accepted for old scripts
        break;
    case 'B':
        apply_binmode(option_number(value));
        break;
    case 'P':
        blank_excludes_newline = 1;
        break;
    case 'M':   // the profile was chosen before the command line was read
        break;
    case 'C':
        start_csv_input();
        break;
    default:
        report_message(0, "vacuous option: -W %s", value);
        break;
    }
}

// Options that take no value.
bool is_flag_letter(char letter) { return letter == 'H'; }

// This is a printf format whose two %s take the program name; a literal percent sign added here
// must be doubled.
constexpr const char* usage_text =
    "usage: %s [options] 'program text' [operand ...]\n"
    "       %s [options] -f progfile [-f progfile ...] [operand ...]\n"
    "options:\n"
    "  -f progfile      read the program from progfile (- for standard input)\n"
    "  -v name=value    assign before the BEGIN code runs\n"
    "  -F sep           set the field separator FS\n"
    "  -W version       print the version and the compiled limits (also --version)\n"
    "  -W dump          list the compiled code on standard error, then run\n"
    "  -W sprintf=n     accepted for old scripts; sprintf has no fixed buffer\n"
    "  -W binmode=n     1: binary input, 2: binary output, 3: both\n"
    "  -W posix_space   newline is not a blank for field splitting\n"
    "  -W modern        the modern profile (also --modern, or ZELKMODE=modern)\n"
    "  --csv            read records and fields as CSV (also -W csv)\n"
    "  -H, --header     the first record of each file names the columns: @\"name\", FIELDS\n"
    "  --csv-output     print several values, and a rebuilt $0, as CSV (OFS is \",\")\n"
    "  --help           this text\n"
    "  --               end of options\n";

[[noreturn]] void show_help() {
    std::printf(usage_text, program_name, program_name);
    std::fflush(stdout);
    std::exit(0);
}

// A long option other than "--": each is a word of its own, without a value.
void long_option(char* arg) {
    const char* name = arg + 2;
    if (std::strcmp(name, "modern") == 0) return;   // chosen before the command line was read
    if (std::strcmp(name, "version") == 0) show_version();
    if (std::strcmp(name, "help") == 0) show_help();
    if (std::strcmp(name, "csv") == 0) return start_csv_input();
    if (std::strcmp(name, "header") == 0) return start_header_mode();
    if (std::strcmp(name, "csv-output") == 0) return start_csv_output();
    reject_option(arg);
}

}  // namespace

// A first walk over the options that looks only for the profile. It must step over arguments just
// as parse_command_line does, or it would take a value for an option or miss one.
Profile profile_of_command_line(int argc, char** argv) {
    // argc may be 0, and then there is no argv[0] to judge by.
    Profile chosen = profile_from_environment(argc > 0 ? argv[0] : nullptr, std::getenv("ZELKMODE"));
    int i = 1;
    while (i < argc && argv[i][0] == '-' && argv[i][1]) {
        const char* arg = argv[i];
        if (arg[1] == '-') {
            if (!arg[2]) break;
            if (std::strcmp(arg, "--modern") == 0) chosen = Profile::modern;
            ++i;
            continue;
        }
        const char* value = arg[2] ? arg + 2 : (i + 1 < argc ? argv[i + 1] : nullptr);
        // The same first-letter rule as in w_option, so "-Wm" and "-W Modern" both choose the
        // modern profile.
        if (arg[1] == 'W' && value && (*value == 'm' || *value == 'M')) chosen = Profile::modern;
        // An option with a separate value takes two words: in "-F --modern" the second word is the
        // separator and does not choose the profile.
        i += arg[2] || is_flag_letter(arg[1]) ? 1 : 2;
    }
    return chosen;
}

void reject_option(const char* arg) { fail("not an option: %s", arg); }

// Handles options up to the first operand, a lone "-" once a program file is known, or "--". Then
// the program comes either from the -f files, with every remaining word an operand, or from the
// next word, with the operands after it.
void parse_command_line(int argc, char** argv) {
    // Points at the link to fill next, so files are appended in order. The first -f goes to
    // program_file_name and only later ones to this list.
    ProgramFileNode** tail = &program_files;
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        char* arg = argv[i];
        char letter = arg[1];
        if (letter == 0) {
            if (program_file_name) break;   // "-" is the first operand: standard input
            fail("%s", "no program");
        }
        char* value;
        int next;
        if (arg[2]) {
            value = arg + 2;
            next = i + 1;
        } else {
            // "--" and -H may come last because they need no value. For them argv[i + 1] is then
            // the null that ends argv, and it is not used.
            if (i + 1 >= argc && letter != '-' && !is_flag_letter(letter)) {
                if (std::strchr("WFvf", letter)) fail("option %s lacks argument", arg);
                reject_option(arg);
            }
            value = argv[i + 1];
            next = i + 2;
        }
        switch (letter) {
        case '-':
            if (arg[2]) {
                long_option(arg);
                break;
            }
            // Steps over the "--" itself; `next` would skip the word after it as well.
            ++i;
            goto options_done;
        case 'F':
            set_field_separator(value);
            break;
        case 'f':
            if (!program_file_name) {
                program_file_name = value;
            } else {
                ProgramFileNode* node = pool_new<ProgramFileNode>();
                node->name = value;
                *tail = node;
                // The new node's link is not set yet: the next -f or the store after options_done
                // fills it, so each way out of the loop must reach that store.
                tail = &node->next;
            }
            break;
        case 'v':
            if (!command_line_assign(value)) fail("improper assignment: -v %s", value);
            break;
        case 'H':
            if (arg[2]) reject_option(arg);
            start_header_mode();
            // With no attached text, `next` was set as if a value followed; -H takes none, so the
            // next word is kept.
            next = i + 1;
            break;
        case 'W':
            w_option(value);
            break;
        default:
            reject_option(arg);
        }
        i = next;
    }
options_done:
    *tail = nullptr;

    if (program_file_name) {
        build_argv(argc, argv, i);
        scanner_open(nullptr);
        return;
    }
    if (i >= argc) fail("%s", "no program");
    char* text = argv[i];
    // The program text is not an operand, so ARGV[1] comes from the word after it.
    build_argv(argc, argv, i + 1);
    // A command line without quoting of its own can still carry string constants (the dialect's
    // rule; in the modern profile "'" is a character as in other AWKs).
    if (profile != Profile::modern)
        for (char* p = text; *p; ++p)
            if (*p == '\'') *p = '"';
    scanner_open(text);
}

// Fills ARGV and ARGC. For "zelk prog a 10", first_operand is 2: ARGV[0] is the program name,
// ARGV[1] is "a", ARGV[2] is "10", and ARGC is 3.
void build_argv(int argc, char** argv, int first_operand) {
    Symbol* s = find_symbol("ARGV");
    s->kind = kind_array;
    s->payload.array = argv_array = new_array();

    Cell* c = lookup_number_element(argv_array, 0, lookup_create);
    // The element's old value is released first, since the stores below overwrite the cell.
    release_value(c);
    set_string(c, make_string(program_name));
    int count = 1;
    for (int i = first_operand; i < argc; ++i, ++count) {
        c = lookup_number_element(argv_array, count, lookup_create);
        release_value(c);
        // An operand may look like a number, so its type stays open until resolve_maybe_numeric
        // settles it as CELL_STRING or CELL_NUMSTR.
        c->type = CELL_MAYBENUM;
        c->ref = make_string(argv[i]);
    }
    release_value(argc_cell);
    set_number(argc_cell, count);
}

void show_version() {
    std::printf("%s %s%s%s %s %s\n\n", program_name, version_number, patch_level, build_tag, release_month,
                maker_notice);
    // stdout is buffered, so it is flushed before the limits go to stderr; otherwise the two parts
    // could appear in the wrong order on a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "compiled limits:\n");
    std::fprintf(stderr, "%-14s%10u\n", "largest field", static_cast<unsigned>(max_field_index));
    std::fprintf(stderr, "%-14s%10s\n", "sprintf buffer", "grows");
    std::exit(0);
}

// Goes upward from 0 because open returns the lowest free descriptor: with the lower ones held,
// the placeholder normally lands on fd itself and just stays open. Only if it lands elsewhere is
// it copied to fd and the spare closed.
void hold_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means that the descriptor is closed; after any other failure it is left
        // alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int placeholder = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placeholder < 0 || placeholder == fd) continue;
        dup2(placeholder, fd);
        close(placeholder);
    }
}

namespace {
// "prog.awk:5: " (or "cmd. line:5: " for a program on the command line) of the statement running.
const char* program_position_head() {
    // A negative position means that no statement is running, so the message gets no head.
    if (current_position < 0) return "";
    // Static because the caller receives a pointer to it; the next call overwrites the text.
    // snprintf cuts a long file name to fit.
    static char head[512];
    const ProgramPosition& p = program_positions[current_position];
    std::snprintf(head, sizeof head, "%s:%u: ", p.file ? p.file : "cmd. line", p.line);
    return head;
}
}  // namespace

void connect_error_door() {
    // Compile errors are shown at the scanner's place, also those of a -F regular expression;
    // run-time errors, which a -v assignment can raise already, end with the record position.
    set_compile_position(&program_file_name, &token_line);
    set_runtime_position([] { print_record_position(nr_referenced != 0); });
    if (profile == Profile::modern) set_runtime_head(program_position_head);
}

// The order matters: the profile comes before the steps that test it, and the variables before the
// command line that assigns to them.
void start_up(int argc, char** argv) {
    install_out_of_memory_handler();
    // Must precede anything that opens a file, which could otherwise receive descriptor 0, 1 or 2.
    hold_closed_standard_streams();
    // First, so that every module below can set its tables for the profile as it starts.
    profile = profile_of_command_line(argc, argv);
    if (profile == Profile::modern) fatal_status = regex_panic_status = 2;
    choose_char_mode();
    // Copies char_mode, so it must follow choose_char_mode.
    regex_utf8 = char_mode;
    init_conversions();
    init_comparisons();
    regex_set_dialect(profile == Profile::modern ? RegexDialect::gnu : RegexDialect::dos);
    choose_array_profile();
    init_standard_outputs();
    // Tests the profile, and must come before parse_command_line, whose options can already raise
    // errors.
    connect_error_door();
    init_builtin_variables();
    init_builtins();
    init_print();
    install_keywords();
    init_fields();
    init_procinfo();
    init_record_terminator();
    init_ignorecase();
    // Applied before the command line is read, so a -W binmode comes after it.
    if (const char* mode = std::getenv("ZELKBINMODE")) apply_binmode(decimal_to_int16(mode));
    // -F releases what fs_cell holds and build_argv uses the ARGV symbol without a null test, so
    // both must exist by now.
    parse_command_line(argc, argv);
    init_code();
    install_float_handler();
    init_file_table();
}

// Called once parsing has succeeded. The blanks change only here because the scanner is finished
// with the program text.
Program prepare_execution() {
    scanner_close();
    start_execution_blanks();
    connect_ignorecase();
    // The hook is tested only after connect_ignorecase has run, so that comparisons fold case
    // whenever regular expressions do.
    if (regex_case_hook) fold_case_in_comparisons();
    return finish_code();
}

int zelk_main(int argc, char** argv) {
    // Set first, since the help, the version report and ARGV[0] all use it.
    program_name = "zelk";
    start_up(argc, argv);
    // Either sign of failure stops the run: a nonzero parser result, or errors counted while
    // parsing went on.
    if (parse_program() != 0 || compile_errors != 0) program_exit(fatal_status);
    Program program = prepare_execution();
    // From here heap_alloc reports exhausted memory as a run-time error instead of a compile
    // error.
    run_phase = 1;
    run_program(program);
}
