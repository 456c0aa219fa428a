/*
 * Checks the exact wording of the error reports, which of them count as compile errors and which
 * end the program. Reports that return run under stderr_of, which hands back their text; those
 * that exit run under capture_exit, which also gives the exit status. The reports read shared
 * scanner and run state such as token_line, program_file_name and run_phase, so the fixture resets
 * it around each test. The error count matters within a test too: the fifth counted error exits,
 * so a test with many reports sets the count back to zero midway.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "data/vars.h"
#include "exit_capture.h"
#include "compiler/codegen.h"
#include "values/diagnostics.h"
#include "compiler/scanner.h"
#include "data/symbols.h"
#include "compiler/syntax_error.h"
#include "startup/startup.h"

namespace {

// Start-up hands the door its positions before anything can fail; so do the unit tests, which
// skip start-up.
const bool door_connected = (connect_error_door(), true);

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using zelk_test::capture_exit;

// Scanner state the reports read, reset for every test.
class Diagnostics : public ::testing::Test {
protected:
    // A run_phase of 0 selects the compile-time form of report_limit and report_error, and with
    // nr_referenced at 0 the position trailer shows FILENAME alone. Tests that want the other
    // forms set these themselves.
    void SetUp() override {
        compile_errors = 0;
        program_file_name = nullptr;
        token_line = 1;
        paren_depth = 0;
        brace_depth = 0;
        last_token = -1;
        nr_referenced = 0;
        run_phase = 0;
    }
    // Resets on the way out as well, so that a file name or error count set here does not reach
    // the tests of other suites in the same process.
    void TearDown() override { SetUp(); }

    // The callable must return. A report that exits would end the whole test process before the
    // captured text is fetched, so those go through capture_exit instead.
    template <class F> std::string stderr_of(F f) {
        CaptureStderr();
        f();
        return GetCapturedStderr();
    }
    // The report at a scanner position of the given token; *missing the delimiter it reported
    // missing.
    std::string syntax_error_at(int token, const char* text = "", bool paren_open = false,
                                bool brace_open = false, char* missing = nullptr, int bad_byte = 0) {
        // The line is whatever token_line holds at the call, so a test chooses the reported line
        // by setting token_line first.
        ScanPosition at{token, text, bad_byte, token_line, paren_open, brace_open};
        char reported = 0;
        std::string err = stderr_of([&] { reported = report_syntax_error(at); });
        // Written even when nothing was missing, so a delimiter left by an earlier call is
        // overwritten with 0.
        if (missing) *missing = reported;
        return err;
    }
};

// The first argument is an errno value whose system text follows in parentheses; 0 means there is
// none.
TEST_F(Diagnostics, MessageWithAndWithoutSystemText) {
    EXPECT_EQ(stderr_of([] { report_message(0, "cannot open %s", "x"); }), "zelk: cannot open x\n");
    EXPECT_EQ(stderr_of([] { report_message(ENOENT, "cannot open %s", "x"); }),
              std::string("zelk: cannot open x (") + std::strerror(ENOENT) + ")\n");
    // A number that is no system error adds no parentheses, and the message still comes out whole.
    EXPECT_EQ(stderr_of([] { report_message(100000, "n=%u", 5u); }), "zelk: n=5\n");
}

// The file name appears only once program_file_name is set; before that the line number follows
// the program's name directly. Both reports count, hence the 2 at the end.
TEST_F(Diagnostics, CompileErrorsNameTheFileAndLineAndCount) {
    token_line = 3;
    EXPECT_EQ(stderr_of([] { report_compile_error("syntax error at or near %s", "}"); }),
              "zelk: line 3: syntax error at or near }\n");
    program_file_name = "prog";
    EXPECT_EQ(stderr_of([] { report_compile_error("syntax error at or near %s", "}"); }),
              "zelk: prog: line 3: syntax error at or near }\n");
    EXPECT_EQ(compile_errors, 2);
}

TEST_F(Diagnostics, TheFifthCompileErrorStopsTheProgram) {
    auto r = capture_exit([] {
        // The loop asks for six reports but the fifth exits with status 1 after printing its own
        // message, so "error 6" must not appear.
        for (int i = 1; i <= 6; ++i) {
            token_line = static_cast<uint16_t>(i);
            report_compile_error("error %d", i);
        }
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: line 1: error 1\nzelk: line 2: error 2\nzelk: line 3: error 3\n"
                     "zelk: line 4: error 4\nzelk: line 5: error 5\n");
}

TEST_F(Diagnostics, MissingDelimiterAndUnexpectedCharacter) {
    // The line comes from the argument and not from the scanner: token_line is still 1 here and
    // the report says 4.
    EXPECT_EQ(stderr_of([] { report_missing_delimiter(')', "end of line", 4); }),
              "zelk: line 4: missing ) near end of line\n");
    program_file_name = "p.awk";
    EXPECT_EQ(stderr_of([] { report_missing_delimiter('}', "BEGIN", 2); }),
              "zelk: p.awk: line 2: missing } near BEGIN\n");
    token_line = 2;
    // Visible characters are quoted, while the control byte 1 and the space, which could not be
    // seen between quotes, are shown in hex. Byte 200 goes out raw, so its text is built by
    // appending a char. The file name set above is still in force, yet this form leaves it out.
    struct Row {
        int c;
        std::string text;
    } rows[] = {
        {'@', "zelk: 2: unexpected character '@'\n"},
        {1, "zelk: 2: unexpected character 0x01\n"},
        {' ', "zelk: 2: unexpected character 0x20\n"},
        {'!', "zelk: 2: unexpected character '!'\n"},
        {200, std::string("zelk: 2: unexpected character '") + static_cast<char>(200) + "'\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(stderr_of([&] { report_unexpected_character(r.c, 2); }), r.text) << r.c;
    EXPECT_EQ(compile_errors, 0);   // neither counts
}

// A token passed with no text is shown by its fixed spelling. Two codes may share one, as 262 and
// 4 do for the closing brace.
TEST_F(Diagnostics, SyntaxErrorShowsTheToken) {
    token_line = 3;
    EXPECT_EQ(syntax_error_at(262), "zelk: line 3: syntax error at or near }\n");
    EXPECT_EQ(syntax_error_at(4), "zelk: line 3: syntax error at or near }\n");
    EXPECT_EQ(syntax_error_at(296), "zelk: line 3: syntax error at or near |\n");
    EXPECT_EQ(compile_errors, 3);
    compile_errors = 0;   // the fifth would end the test
    EXPECT_EQ(syntax_error_at(317), "zelk: line 3: syntax error at or near while\n");   // a keyword
    // A code with no known spelling drops the "at or near" part instead of showing something made
    // up.
    EXPECT_EQ(syntax_error_at(999), "zelk: line 3: syntax error\n");
    EXPECT_EQ(compile_errors, 2);
}

// For these tokens the scanned text is what the user needs to see. Token 305 gets its slashes back
// around the text, and 258 has a wording of its own for a malformed number.
TEST_F(Diagnostics, SyntaxErrorWithTheTokenText) {
    EXPECT_EQ(syntax_error_at(306, "foo"), "zelk: line 1: syntax error at or near foo\n");
    EXPECT_EQ(syntax_error_at(258, "1e+"), "zelk: line 1: syntax error in decimal constant 1e+\n");
    EXPECT_EQ(syntax_error_at(305, "a+b"), "zelk: line 1: syntax error at or near /a+b/\n");
}

// With a parenthesis or brace open, certain tokens turn the syntax error into a missing-delimiter
// report, and the return value names that delimiter. With nothing open, or at another token, the
// ordinary message appears and 0 is returned.
TEST_F(Diagnostics, UnclosedParenthesisAndBrace) {
    char missing = 0;
    EXPECT_EQ(syntax_error_at(259, "", true, false, &missing), "zelk: line 1: missing ) near end of line\n");
    EXPECT_EQ(missing, ')');
    // Counted here although report_missing_delimiter alone does not count, so the counting belongs
    // to report_syntax_error.
    EXPECT_EQ(compile_errors, 1);
    EXPECT_EQ(syntax_error_at(259, "", false, false, &missing), "zelk: line 1: syntax error at or near end of line\n");
    EXPECT_EQ(missing, 0);
    // Not in the set of tokens that show a missing parenthesis.
    EXPECT_EQ(syntax_error_at(263, "", true, false, &missing), "zelk: line 1: syntax error at or near [\n");
    EXPECT_EQ(missing, 0);
    // Three errors are counted by now and three more follow; without this reset the fifth would
    // exit in the middle of the test.
    compile_errors = 0;

    // For an open brace the telling tokens are the end of the file, -1, and END, 325. A semicolon,
    // 260, may well stand inside a block, so it stays an ordinary syntax error.
    EXPECT_EQ(syntax_error_at(-1, "", false, true, &missing), "zelk: line 1: missing } near end of file\n");
    EXPECT_EQ(missing, '}');
    EXPECT_EQ(syntax_error_at(325, "", false, true, &missing), "zelk: line 1: missing } near END\n");
    EXPECT_EQ(syntax_error_at(260, "", false, true, &missing), "zelk: line 1: syntax error at or near ;\n");
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(compile_errors, 3);
}

// Unlike a direct call of report_unexpected_character, the same message reached through token 257
// counts. The NUL byte prints nothing and adds nothing, which leaves the count at 1.
TEST_F(Diagnostics, UnexpectedCharacterTokenCounts) {
    token_line = 2;
    EXPECT_EQ(syntax_error_at(257, "", false, false, nullptr, '@'), "zelk: 2: unexpected character '@'\n");
    EXPECT_EQ(syntax_error_at(257, "", false, false, nullptr, 0), "");   // a NUL: the scanner reported it
    EXPECT_EQ(compile_errors, 1);
}

// A run time error exits with status 1 after a trailer line that gives the input position.
// FILENAME is shown even when empty; FNR and NR join it once nr_referenced is set.
TEST_F(Diagnostics, RunTimeErrorsEndWithThePosition) {
    auto plain = capture_exit([] { report_runtime_error("division by zero in %s", "/"); });
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "zelk: run time error: division by zero in /\n\tFILENAME=\"\"\n");

    auto counted = capture_exit([] {
        set_string(filename_cell, make_string("data.txt"));
        set_number(fnr_cell, 2);
        fnr_cell->type = CELL_MAYBENUM;   // converted in place for the trailer
        fnr_cell->ref = make_string("2");
        set_number(nr_cell, 5);
        nr_referenced = 1;
        report_runtime_error("oops");
    });
    EXPECT_EQ(counted.status, 1);
    EXPECT_EQ(counted.err, "zelk: run time error: oops\n\tFILENAME=\"data.txt\" FNR=2 NR=5\n");
}

// The text 1e999 overflows a double, so converting NR for the trailer is itself a run time error
// raised while one is being reported. The program must still end with status 1 instead of
// reporting without end.
TEST_F(Diagnostics, APositionThatCannotBeShownStillEnds) {
    auto r = capture_exit([] {
        set_string(nr_cell, make_string("1e999"));
        nr_referenced = 1;
        report_runtime_error("first");
    });
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the very start, so this tests a prefix
    // and leaves open what follows the first message.
    EXPECT_EQ(r.err.rfind("zelk: run time error: first\n", 0), 0u);
}

// Internal errors and plain limit reports end without a position; only the run-time limit report
// adds the trailer.
TEST_F(Diagnostics, InternalAndLimitReports) {
    auto bozo = capture_exit([] { report_internal_error("lost track"); });
    EXPECT_EQ(bozo.status, 1);
    EXPECT_EQ(bozo.err, "zelk: bozo: lost track\n");
    auto limit = capture_exit([] { report_limit_exceeded("string length", 70000); });
    EXPECT_EQ(limit.status, 1);
    EXPECT_EQ(limit.err, "zelk: program limit exceeded: string length size=70000\n");
    auto run_limit = capture_exit([] { report_runtime_limit_exceeded("sprintf buffer", 1020); });
    EXPECT_EQ(run_limit.status, 1);
    EXPECT_EQ(run_limit.err, "zelk: program limit exceeded: sprintf buffer size=1020\n\tFILENAME=\"\"\n");
}

// The same two calls take their form from run_phase. At 0 a limit exits without a trailer and an
// error is counted and returns; at 1 both exit with the trailer.
TEST_F(Diagnostics, ThePhaseDecidesTheFormOfLimitsAndErrors) {
    auto compile_limit = capture_exit([] { report_limit("string length", 70000); });
    EXPECT_EQ(compile_limit.err, "zelk: program limit exceeded: string length size=70000\n");
    auto run_limit = capture_exit([] {
        run_phase = 1;
        report_limit("string length", 70000);
    });
    EXPECT_EQ(run_limit.status, 1);
    EXPECT_EQ(run_limit.err, "zelk: program limit exceeded: string length size=70000\n\tFILENAME=\"\"\n");

    token_line = 4;
    EXPECT_EQ(stderr_of([] { report_error("bad %s", "thing"); }), "zelk: line 4: bad thing\n");
    EXPECT_EQ(compile_errors, 1);   // counted, and compilation goes on
    auto run_error = capture_exit([] {
        run_phase = 1;
        report_error("bad %s", "thing");
    });
    EXPECT_EQ(run_error.status, 1);
    EXPECT_EQ(run_error.err, "zelk: run time error: bad thing\n\tFILENAME=\"\"\n");
}

// The hooks of a test: each says it ran, the finishing one reports lost output when asked to.
bool hook_loses_output = false;
// A true result means output was lost, which program_exit turns into a failure status when the
// status asked for was 0.
bool finish_hook() {
    std::fputs("finish\n", stderr);
    return hook_loses_output;
}

// An orderly program_exit runs the hook once and keeps its status of 3. Lost output turns a status
// of 0 into 1.
TEST_F(Diagnostics, ExitHooksRunOnceOnTheWayOut) {
    auto orderly = capture_exit([] {
        add_exit_hook(finish_hook);
        program_exit(3);
    });
    EXPECT_EQ(orderly.status, 3);
    EXPECT_EQ(orderly.err, "finish\n");

    auto lost = capture_exit([] {
        add_exit_hook(finish_hook);
        hook_loses_output = true;
        program_exit(0);   // lost output is not a success; an error status is kept
    });
    EXPECT_EQ(lost.status, 1);

    // abandon_run leaves without calling the hooks, hence the empty text, and passes its status
    // through unchanged.
    auto abandoned = capture_exit([] {
        add_exit_hook(finish_hook);
        abandon_run(2);
    });
    EXPECT_EQ(abandoned.status, 2);
    EXPECT_EQ(abandoned.err, "");
}

TEST_F(Diagnostics, KindWords) {
    EXPECT_STREQ(type_to_str(kind_variable), "variable");
    EXPECT_STREQ(type_to_str(kind_array), "array");
    EXPECT_STREQ(type_to_str(kind_function), "function");
    EXPECT_STREQ(type_to_str(kind_local_variable), "local variable");
    EXPECT_STREQ(type_to_str(kind_local_array), "local array");
    // These kinds have no word for a message, so asking for one is an internal error that ends the
    // program, not a null or empty string.
    for (SymbolKind kind : {kind_keyword, kind_builtin, kind_none}) {
        auto r = capture_exit([kind] { type_to_str(kind); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zelk: bozo: type_to_str\n");
    }
}

// The message joins the word of type_to_str with the symbol's name, takes its line from token_line
// and counts as a compile error.
TEST_F(Diagnostics, IllegalReference) {
    Symbol s{"f", kind_function, 0, {nullptr}};
    token_line = 7;
    EXPECT_EQ(stderr_of([&] { report_illegal_reference(&s); }), "zelk: line 7: illegal reference to function f\n");
    EXPECT_EQ(compile_errors, 1);
}

}  // namespace
