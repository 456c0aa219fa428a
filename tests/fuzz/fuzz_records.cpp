// The record reader over arbitrary bytes with every kind of record separator.  An input is the
// RS text, a NUL and the data: an empty RS is paragraph mode, one character a character, a longer
// one a string or a regular expression, as an assignment to RS makes them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/record.h"
#include "data/separators.h"
#include "data/vars.h"
#include "fuzz_support.h"
#include "test_hooks.h"
#include "io/input.h"
#include "regex/re_compile.h"
#include "values/cell.h"

namespace {

// Pending choices of a regular-expression RS stay within the matcher's ceiling when its states
// times the bytes it scans do.
constexpr size_t choice_budget = 4000;
constexpr size_t most_data = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::trap_exits();
    init_builtin_variables();
    init_fields();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut = std::min(in.find('\0'), in.size());
    const std::string rs(in.substr(0, cut));
    std::string_view bytes = cut < in.size() ? in.substr(cut + 1) : std::string_view();
    bytes = bytes.substr(0, most_data);
    if (rs.size() > 1) {
        // A pattern that does not compile is refused when RS is assigned; here it is skipped.
        RegexMachine* m = REcompile(rs.c_str());
        if (!m) return 0;
        bytes = bytes.substr(0, choice_budget / regex_state_count(m));
        fuzz_support::free_machine(m);
    }

    // Each input's RS is a pattern of a program of its own: the last one's are dropped, as the
    // compile fuzzer drops them, so that their machines and automata do not pile up.
    regex_cache_forget_program();
    release_value(rs_cell);
    set_string(rs_cell, make_string_n(rs.data(), rs.size()));
    int fd = memfd_create("records", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    try {
        set_rs_shadow(rs_cell);
        InputFile* in_file = input_open_fd(fd, false);
        size_t total = 0, length = 0;
        while (char* text = input_read_record(in_file, &length)) {
            if (text[length] != '\0' || length > bytes.size()) std::abort();
            total += length;
            if (total > bytes.size()) std::abort();   // records are parts of the data
        }
        input_free(in_file);
    } catch (const fuzz_support::Exit&) {
        close(fd);
    }
    return 0;
}
