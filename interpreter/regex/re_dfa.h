// A lazily built deterministic automaton over a machine's states, for the matchers' common case.
//
// Its states are sets of machine positions, made by subset construction the first time a byte
// leads out of one, and cached per machine in a bounded table.  It answers what the backtracking
// walk answers, in one pass over the subject for a test; a longest match whose starts would cost
// more than a few passes is found in one pass by the machine's threads instead.  When it cannot
// answer (its table keeps filling, the machine is too large for it, or word assertions stand in
// the way of the threads), it says so and the caller walks instead.
#pragma once
#include <cstddef>

struct RegexMachine;

enum class DfaAnswer { no, yes, walk };

// Drops the automaton of a machine that is about to be freed.
void dfa_forget(RegexMachine* m);

// Subjects end at end, where a NUL byte must lie (the automaton finds the end by it, so that a
// byte costs no bounds check; a NUL before end is data); any other subject is left to the walk.

// Whether the machine matches somewhere in the subject; "^" holds only at the subject's start.
DfaAnswer dfa_test(RegexMachine* m, const char* subject, const char* end);

// The leftmost-longest match in subject, where "^" holds only at text_start (see REmatch_at):
// yes with *start and *length, or no.  After walk, *start is where the walk is to search from: no
// match begins before it.
DfaAnswer dfa_match(RegexMachine* m, const char* text_start, const char* subject, const char* end,
                    const char** start, size_t* length);
