// Shared by the libFuzzer targets: the interpreter ends the process on every fatal error, so the
// targets trap that way out and go on with the next input.
#pragma once
#include "values/diagnostics.h"
#include "regex/re_compile.h"
#include "test_hooks.h"

namespace fuzz_support {

// Thrown by the trap in place of ending the process.
struct Exit {
    int status;
};

[[noreturn]] inline void trap(int status) { throw Exit{status}; }
inline void trap_exits() { set_exit_trap(trap); }

// Machines are kept for the whole run by the interpreter; a target frees the ones it compiled
// itself, after the automaton has forgotten what it learnt of them.
inline void free_machine(RegexMachine* m) {
    dfa_forget(m);
    RegexState* first = first_state(m);
    RegexFragment f{first, first + regex_state_count(m) - 1};
    fragment_free(&f);
}

}  // namespace fuzz_support
