// Floating-point errors: arithmetic faults and failing mathematics functions.
#pragma once

enum MathErrorClass { math_domain = 1, math_singularity, math_overflow, math_underflow, math_tloss, math_ploss };
enum FaultKind { fault_divide_by_zero = 1, fault_overflow, fault_other };

void install_float_handler();
[[noreturn]] void float_error_handler(int fault_kind);
int math_error_hook(const char* function, double arg1, double arg2, int error_class);

// Checked arithmetic for the operators: reports division by zero and overflow.
double checked_div(double a, double b);
double checked_mod(double a, double b);
double checked_pow(double a, double b);
double check_result(double r);   // overflow of +, -, * (finite operands, infinite result)
