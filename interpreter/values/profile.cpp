/*
 * Chooses the dialect from the mode string first, then from the program's base name; both
 * comparisons are exact, so "Modern" decides nothing.
 */
#include "values/profile.h"

#include <cstring>

Profile profile = Profile::dos;

Profile profile_from_environment(const char* invoked_as, const char* mode) {
    if (mode && std::strcmp(mode, "modern") == 0) return Profile::modern;
    if (mode && std::strcmp(mode, "dos") == 0) return Profile::dos;
    const char* base = invoked_as ? std::strrchr(invoked_as, '/') : nullptr;
    // "/usr/bin/awk" becomes "awk"; a name without a slash stays whole.
    base = base ? base + 1 : invoked_as;
    return base && std::strcmp(base, "awk") == 0 ? Profile::modern : Profile::dos;
}
