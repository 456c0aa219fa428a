/*
 * Checks that guarded arithmetic and math calls either return the plain result or end the run with
 * status 1 and a message naming the fault. Calls expected to fail go through capture_exit, which
 * hands back the exit status and error text so that the test can go on. Calls expected to return
 * are made directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "values/fpe.h"
#include "exit_capture.h"

namespace {

using zelk_test::capture_exit;

TEST(CheckedArithmetic, FaultsAndTheirMessages) {
    struct Row {
        double (*op)(double, double);
        double a, b;
        const char* message;
    } rows[] = {
        {checked_div, 1, 0, "run time error: division by zero\n"},
        {checked_div, 0, 0, "run time error: division by zero\n"},
        {checked_mod, 5, 0, "run time error: division by zero\n"},
        {checked_div, 1e300, 1e-300, "run time error: floating point overflow\n"},
        {checked_pow, 2, 1024, "run time error: pow(2) : overflow\n"},
        {checked_pow, -8, 1.0 / 3, "run time error: pow(-8) : domain error\n"},
        {checked_pow, 0, -1, "run time error: pow(0) : domain error\n"},
    };
    for (const Row& row : rows) {
        auto r = capture_exit([&] { row.op(row.a, row.b); });
        EXPECT_EQ(r.status, 1) << row.message;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(checked_div(7, 2), 3.5);
    // The remainder takes the sign of the dividend: -7 is -2 * 3 - 1.
    EXPECT_EQ(checked_mod(-7, 3), -1);
    // 2^-1080 lies below the smallest denormal, 2^-1074, so underflow yields 0 instead of a fault.
    EXPECT_EQ(checked_pow(2, -1080), 0);
    EXPECT_EQ(checked_pow(-2, 3), -8);
}

double host_log(double x) { return std::log(x); }
double host_exp(double x) { return std::exp(x); }
double host_atan2(double y, double x) { return std::atan2(y, x); }

TEST(CheckedMath, LibraryFailuresByClass) {
    EXPECT_EQ(checked_math("exp", host_exp, -1000), 0);
    EXPECT_EQ(checked_math("log", host_log, 1), 0);
    EXPECT_EQ(checked_math2("atan2", host_atan2, 0, 1), 0);
    struct Row {
        const char* name;
        double x;
        const char* message;
    } rows[] = {
        {"log", -1, "run time error: log(-1) : domain error\n"},
        {"log", 0, "run time error: log(0) : domain error\n"},
        {"exp", 1000, "run time error: exp(1000) : overflow\n"},
    };
    for (const Row& row : rows) {
        // The first letter of the name picks the function, so a row for a third function needs a
        // change here too.
        auto r = capture_exit([&] { checked_math(row.name, row.name[0] == 'l' ? host_log : host_exp, row.x); });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    // Called directly, the hook shows both arguments for atan2 but one for sin below.
    auto r = capture_exit([] { math_error_hook("atan2", 0, 0, math_domain); });
    EXPECT_NE(r.err.find("run time error: atan2(0,0) : domain error\n"), std::string::npos) << r.err;
    r = capture_exit([] { math_error_hook("sin", 1e300, 0, math_tloss); });
    EXPECT_NE(r.err.find("run time error: sin(1e+300) : loss of significance\n"), std::string::npos) << r.err;
    // Underflow returns to the caller, so no capture is needed.
    EXPECT_EQ(math_error_hook("exp", -1000, 0, math_underflow), 1);
}

}  // namespace
