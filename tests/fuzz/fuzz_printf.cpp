// printf and sprintf formats with arbitrary arguments.  An input is the format, then the arguments,
// each ended by a NUL: an argument's first byte gives its kind (n: the number strtod reads from
// the rest, s: a string, m: text from outside, u: unset; any other byte: a string of it all).
// Bad formats, missing arguments and overlong results end in the trapped way out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"
#include "builtins/print.h"
#include "data/vars.h"
#include "fuzz_support.h"
#include "io/output.h"
#include "values/cell.h"

namespace {

constexpr size_t most_arguments = 12;
// Small, so that long conversions go through the output's flushes.
char null_block[64];
Output null_output;

Cell argument(std::string_view text) {
    Cell c{};
    std::string rest(text.empty() ? std::string_view() : text.substr(1));
    switch (text.empty() ? 'u' : text[0]) {
    case 'u':
        break;
    case 'n':
        set_number(&c, std::strtod(rest.c_str(), nullptr));
        break;
    case 's':
        set_string(&c, make_string_n(rest.data(), rest.size()));
        break;
    case 'm':
        set_string(&c, make_string_n(rest.data(), rest.size()));
        c.type = CELL_MAYBENUM;
        break;
    default:
        set_string(&c, make_string_n(text.data(), text.size()));
        break;
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::trap_exits();
    init_builtin_variables();
    init_fields();
    output_open(&null_output, std::fopen("/dev/null", "w"), null_block, sizeof null_block, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (size_t at = 0; at <= in.size() && parts.size() <= most_arguments;) {
        size_t end = std::min(in.find('\0', at), in.size());
        parts.push_back(in.substr(at, end - at));
        at = end + 1;
    }
    String* format = make_string_n(parts[0].data(), parts[0].size());
    for (bool to_stream : {false, true}) {
        std::vector<Cell> args;
        for (size_t i = 1; i < parts.size(); ++i) args.push_back(argument(parts[i]));
        try {
            String* s = format_values(to_stream ? &null_output : nullptr, format,
                                      static_cast<int>(args.size()), args.data());
            if (s) release_string(s);
        } catch (const fuzz_support::Exit&) {
        }
        for (Cell& c : args) release_value(&c);
    }
    release_string(format);
    return 0;
}
