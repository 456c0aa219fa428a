// Shared by the libFuzzer targets: the interpreter ends the process on every fatal error, so the
// targets trap that way out and go on with the next input.
#pragma once
#include <string_view>

#include "frontend/diagnostics.h"
#include "regex/re_compile.h"
#include "regex_reference.h"
#include "test_hooks.h"

namespace fuzz_support {

// Thrown by the trap in place of ending the process.
struct Exit {
    int status;
};

[[noreturn]] inline void trap(int status) { throw Exit{status}; }
inline void trap_exits() { set_exit_trap(trap); }

// Machines are kept for the whole run by the interpreter; a target that compiles one only to look
// at it, never matching with it, frees it.
inline void free_machine(RegexMachine* m) {
    dfa_forget(m);
    RegexState* first = first_state(m);
    RegexFragment f{first, first + regex_state_count(m) - 1};
    fragment_free(&f);
}

// The backtracking walk may take time exponential in the nesting of closures and in their
// number; such patterns are compiled and checked, but not matched, until the walk bounds itself.
// The choices of a node: the closures and optional copies a walk through it may take or skip.
inline int choices(const regex_reference::Node* n, bool* nested) {
    using regex_reference::Node;
    switch (n->kind) {
    case Node::cat:
        return choices(n->left.get(), nested) + choices(n->right.get(), nested);
    case Node::alt:
        return 1 + choices(n->left.get(), nested) + choices(n->right.get(), nested);
    case Node::star: case Node::plus: case Node::query: {
        int inner = choices(n->left.get(), nested);
        if (inner) *nested = true;
        return 1 + inner;
    }
    case Node::repeat: {
        int inner = choices(n->left.get(), nested);
        const bool bounded = n->max != regex_reference::unbounded;
        const int copies = bounded ? n->max : n->min + 1;
        if (inner && (copies > 1 || !bounded)) *nested = true;
        return copies * inner + (bounded ? n->max - n->min : 1);
    }
    default:
        return 0;
    }
}

inline bool backtracks_far(const regex_reference::Node* tree) {
    constexpr int most_choices = 12;
    bool nested = false;
    return choices(tree, &nested) > most_choices || nested;
}

}  // namespace fuzz_support
