// Floating-point errors: arithmetic faults and failing mathematics functions.
//
// The host does not trap: the operators check their operands and results, and the mathematics
// functions are judged by errno and the floating-point status flags after each call.
#pragma once
#include <cmath>

enum MathErrorClass { math_domain = 1, math_singularity, math_overflow, math_underflow, math_tloss, math_ploss };
enum FaultKind { fault_divide_by_zero = 1, fault_overflow, fault_other };

void install_float_handler();
[[noreturn]] void float_error_handler(int fault_kind);
int math_error_hook(const char* function, double arg1, double arg2, int error_class);

// Checked arithmetic for the operators: reports division by zero and overflow.
double checked_mod(double a, double b);
double checked_pow(double a, double b);
double check_result(double r);   // overflow of +, -, * (finite operands, infinite result)

// Inline so that only a fault leaves the interpreter's loop.
inline double checked_finite(double r) {
    if (__builtin_expect(!std::isfinite(r), 0)) check_result(r);
    return r;
}

inline double checked_div(double a, double b) {
    if (__builtin_expect(b == 0, 0)) float_error_handler(fault_divide_by_zero);
    return checked_finite(a / b);
}

// A mathematics function called with its failures classified and reported (underflow gives 0).
// `name` is the library function's name as the messages show it ("sin", "log", "atan2", ...).
double checked_math(const char* name, double (*fn)(double), double x);
double checked_math2(const char* name, double (*fn)(double, double), double x, double y);
