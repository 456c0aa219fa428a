// Shared by the libFuzzer targets: the interpreter ends the process on every fatal error, so the
// targets trap that way out and go on with the next input.
#pragma once
#include "values/diagnostics.h"
#include "regex/re_compile.h"
#include "regex/re_dfa.h"
#include "test_hooks.h"

namespace fuzz_support {

// Thrown by the trap in place of ending the process.
struct Exit {
    int status;
};

[[noreturn]] inline void trap(int status) { throw Exit{status}; }
inline void trap_exits() { set_exit_trap(trap); }

// A target frees the machines it compiled itself, after the automaton has forgotten them.
inline void free_machine(RegexMachine* m) {
    dfa_forget(m);
    REfree(m);
}

}  // namespace fuzz_support
