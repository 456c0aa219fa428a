// The dialect a run speaks: the DOS dialect by default, or the modern profile of present-day AWKs.
// It is chosen once, before anything is compiled or run; modules that behave differently set their
// tables or function pointers from it at start-up instead of testing it on their hot paths.
#pragma once

enum class Profile : unsigned char { dos, modern };

extern Profile profile;

// The profile for a run started as `invoked_as` (argv[0]) with ZELKMODE set to `mode` (nullptr when
// unset): "modern" chooses the modern profile and "dos" the dialect; any other value, or none, the
// dialect, except that a program started under the name awk is modern unless ZELKMODE says dos.
Profile profile_from_environment(const char* invoked_as, const char* mode);
