// The regex engine against the reference of the unit tests.  An input is a pattern, a NUL and a
// subject (which may hold NUL bytes: they are data): the pattern compiles exactly when the reference accepts it (or fails for size), and
// the test, the leftmost-longest match and the matches from later offsets agree with the reference.
// A failed compilation must leave nothing allocated (leaks are findings).  Each input is checked
// in both dialects: with the GNU operators (\s \w \y \< ...) and with them as plain letters; and
// in the character mode, where "." and brackets are UTF-8 byte sequences that the reference does
// not read: there the automaton and the walk must agree, and a match of valid UTF-8 text must
// begin and end between characters when pattern and subject are UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "regex/re_compile.h"
#include "regex/re_lex.h"
#include "regex/re_match.h"
#include "regex/re_utf8.h"
#include "fuzz_support.h"
#include "regex_reference.h"
#include "test_hooks.h"
#include "values/utf8.h"

namespace {

constexpr size_t longest_pattern = 256;
// Pending choices stay within the matcher's ceiling of 4080 when states times positions does.
constexpr size_t choice_budget = 4000;
constexpr size_t longest_subject = 32;

[[noreturn]] void disagree(const char* what, std::string_view pattern, std::string_view subject,
                           size_t offset = 0) {
    std::fprintf(stderr, "regex fuzz: %s\n  pattern /%s/\n  subject \"%s\" from %zu\n", what,
                 regex_reference::printable(pattern).c_str(), regex_reference::printable(subject).c_str(),
                 offset);
    std::abort();
}

void check(const std::string& pattern, std::string_view rest, bool gnu) {
    regex_set_dialect(gnu ? RegexDialect::gnu : RegexDialect::dos);
    regex_error_code = RegexError::none;
    RegexMachine* m = REcompile(pattern.c_str());
    regex_reference::NodePtr tree = regex_reference::parse(pattern, gnu);
    if (!m) {
        if (regex_error_code == RegexError::none) disagree("no machine and no error code", pattern, "");
        if (tree && regex_error_code != RegexError::too_large)
            disagree(regex_error_text(regex_error_code), pattern, "");
        return;
    }
    if (!tree) disagree("compiled a pattern the reference refuses", pattern, "");
    std::unique_ptr<RegexMachine, void (*)(RegexMachine*)> owned(m, fuzz_support::free_machine);

    const size_t states = regex_state_count(m);
    const size_t fits = choice_budget / states > 0 ? choice_budget / states - 1 : 0;
    const size_t n = std::min({rest.size(), longest_subject, fits});
    // An exact-size copy, so that the address sanitizer sees every read beyond the end.
    std::unique_ptr<char[]> subject(new char[n + 1]);
    if (n) std::memcpy(subject.get(), rest.data(), n);
    subject[n] = '\0';
    const std::string_view s(subject.get(), n);

    const std::vector<regex_reference::Match> wanted = regex_reference::match_from_each(tree.get(), s);
    if ((REtest(subject.get(), n, m) != 0) != (wanted[0].start >= 0)) disagree("REtest", pattern, s);
    // The whole subject, and the rests that sub and gsub would match: after the first byte, from
    // the middle and at the end.
    for (size_t offset : {size_t{0}, std::min<size_t>(1, n), n / 2, n}) {
        const regex_reference::Match& want = wanted[offset];
        size_t length = 0;
        const char* p = offset ? REmatch_at(subject.get(), subject.get() + offset, subject.get() + n, m,
                                            &length)
                               : REmatch(subject.get(), n, m, &length);
        const long start = p ? p - subject.get() : -1;
        if (start != want.start || (p && length != want.length)) disagree("REmatch", pattern, s, offset);
    }
}

bool is_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t k = static_cast<unsigned char>(s[i]) < 0x80
                       ? 1
                       : utf8_sequence_length(reinterpret_cast<const unsigned char*>(s.data() + i), s.size() - i);
        if (!k) return false;
        i += k;
    }
    return true;
}

bool between_characters(std::string_view s, size_t offset) {
    return offset == s.size() || (static_cast<unsigned char>(s[offset]) & 0xc0) != 0x80;
}

void check_characters(const std::string& pattern, std::string_view rest) {
    regex_set_dialect(RegexDialect::gnu);
    regex_utf8 = true;
    RegexMachine* m = REcompile(pattern.c_str());
    regex_utf8 = false;
    if (!m) return;
    std::unique_ptr<RegexMachine, void (*)(RegexMachine*)> owned(m, fuzz_support::free_machine);
    const size_t states = regex_state_count(m);
    // The walk alone must stay within its stack's ceiling, also on the empty subject.
    if (states >= choice_budget) return;
    const size_t fits = choice_budget / states - 1;
    const size_t n = std::min({rest.size(), longest_subject, fits});
    std::unique_ptr<char[]> subject(new char[n + 1]);
    if (n) std::memcpy(subject.get(), rest.data(), n);
    subject[n] = '\0';
    const std::string_view s(subject.get(), n);
    const bool valid = is_utf8(s) && is_utf8(pattern);
    size_t length[2] = {0, 0};
    const char* found[2];
    for (int walk = 0; walk < 2; ++walk) {
        regex_use_dfa = walk == 0;
        found[walk] = REmatch(subject.get(), n, m, &length[walk]);
    }
    regex_use_dfa = true;
    if (found[0] != found[1] || (found[0] && length[0] != length[1])) disagree("automaton and walk (characters)", pattern, s);
    if (valid && found[0] && pattern.find('\\') == std::string::npos) {
        size_t start = static_cast<size_t>(found[0] - subject.get());
        if (!between_characters(s, start) || !between_characters(s, start + length[0]))
            disagree("a match inside a character", pattern, s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\0');
    std::string pattern(in.substr(0, cut));
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    if (pattern.size() > longest_pattern) return 0;
    check(pattern, rest, false);
    check(pattern, rest, true);
    check_characters(pattern, rest);
    return 0;
}
