// The positions of the parenthesised groups of a match.  The matchers find where a match starts
// and ends without them; a second walk, over that span alone and with the machine compiled with
// its groups (REcompile_with_groups), finds how the groups lie in it.  Among the ways the span can
// be matched it takes the first in the order of preference: a closure takes as much as it can, an
// optional part is taken, and the earlier alternative is preferred.
#pragma once
#include <cstddef>

struct RegexMachine;

struct RegexGroup {
    const char* start;   // null: the group took no part in the match
    const char* end;
};

// The groups 0 .. count - 1 of the match [start, match_end) found in a text that begins at
// text_start (where "^" holds; null: nowhere) and ends at end; group 0 is the whole match.  False
// when the walk could not be made (the span is too long for its record): the groups are then
// unknown and all null but group 0.
bool RE_groups(RegexMachine* grouped, const char* text_start, const char* floor, const char* start,
               const char* match_end, const char* end, RegexGroup* groups, int count);
