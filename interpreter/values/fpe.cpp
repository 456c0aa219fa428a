// Floating-point errors: the operators' checks, the mathematics functions' classification, and the
// fault signal handler for anything the host still raises.
#include "values/fpe.h"

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>

#include "values/diagnostics.h"

// The SIGFPE handler, checked_mod, checked_div and check_result all end here. report_runtime_error
// does not return, so no case falls into the next.
void float_error_handler(int fault_kind) {
    switch (fault_kind) {
    case fault_divide_by_zero:
        report_runtime_error("division by zero");
    case fault_overflow:
        report_runtime_error("floating point overflow");
    default:
        report_runtime_error("floating point exception");
    }
}

namespace {
void on_sigfpe(int, siginfo_t* info, void*) {
    int kind = fault_other;
    if (info) {
        if (info->si_code == FPE_FLTDIV || info->si_code == FPE_INTDIV) kind = fault_divide_by_zero;
        else if (info->si_code == FPE_FLTOVF || info->si_code == FPE_INTOVF) kind = fault_overflow;
    }
    float_error_handler(kind);
}

// Classifies the call just made; 0 when it succeeded.
int classify(double result) {
    int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    int e = errno;
    if ((raised & FE_INVALID) || e == EDOM || std::isnan(result)) return math_domain;
    // Must come before the infinity test: log(0) can set ERANGE as well, and would then pass for
    // an overflow.
    if (raised & FE_DIVBYZERO) return math_singularity;
    // An infinity with no sign of overflow, as exp gives for an infinite argument, counts as a
    // singularity.
    if (std::isinf(result)) return (raised & FE_OVERFLOW) || e == ERANGE ? math_overflow : math_singularity;
    if (((raised & FE_UNDERFLOW) || e == ERANGE) && std::fabs(result) < DBL_MIN) return math_underflow;
    return 0;
}

inline void clear_status() {
    // Library functions set errno and the status flags but do not reset them on success, so an
    // older failure would be blamed on the next call.
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
}
}  // namespace

void install_float_handler() {
    struct sigaction action = {};
    action.sa_sigaction = on_sigfpe;
    // Without this flag the handler would not receive the siginfo whose si_code tells the faults
    // apart.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}

// Returns only for underflow; every other class ends the run. That is why the 0 after the call in
// checked_math and checked_math2 is the underflow result.
int math_error_hook(const char* function, double arg1, double arg2, int error_class) {
    const char* text;
    switch (error_class) {
    case math_domain:
    case math_singularity:
        text = "domain error";
        break;
    case math_overflow:
        text = "overflow";
        break;
    case math_underflow:
        return 1;
    default:
        text = "loss of significance";
        break;
    }
    if (std::strcmp(function, "atan2") == 0) report_runtime_error("atan2(%g,%g) : %s", arg1, arg2, text);
    report_runtime_error("%s(%g) : %s", function, arg1, text);
}

double checked_math(const char* name, double (*fn)(double), double x) {
    clear_status();
    double r = fn(x);
    if (int c = classify(r)) {
        math_error_hook(name, x, 0, c);
        return 0;
    }
    return r;
}

double checked_math2(const char* name, double (*fn)(double, double), double x, double y) {
    clear_status();
    double r = fn(x, y);
    if (int c = classify(r)) {
        math_error_hook(name, x, y, c);
        return 0;
    }
    return r;
}

double check_result(double r) {
    if (!std::isfinite(r)) float_error_handler(std::isnan(r) ? fault_other : fault_overflow);
    return r;
}

double checked_mod(double a, double b) {
    // Tested first because fmod by zero gives NaN, which check_result would report as a general
    // exception.
    if (b == 0) float_error_handler(fault_divide_by_zero);
    return check_result(std::fmod(a, b));
}

namespace {
// std::pow is overloaded; this gives checked_math2 one function of the exact type.
double host_pow(double a, double b) { return std::pow(a, b); }
}  // namespace

double checked_pow(double a, double b) { return checked_math2("pow", host_pow, a, b); }
