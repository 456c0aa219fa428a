// Program text through scanning, parsing, code generation and the -W D listing (written to the
// standard error stream; run with -close_fd_mask=3).  Fatal errors are trapped, and each input
// starts as a program of its own: fresh code blocks and error count, the names of earlier inputs
// gone, and nothing left of an abandoned compilation.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/codegen.h"
#include "values/diagnostics.h"
#include "compiler/functions.h"
#include "compiler/parse.h"
#include "compiler/scanner.h"
#include "data/symbols.h"
#include "fuzz_support.h"
#include "values/pool.h"
#include "startup/startup.h"
#include "test_hooks.h"

namespace {

constexpr size_t longest_program = 8192;

std::set<const Symbol*> initial_symbols;   // the interpreter's own names

template <class Visit>
void each_symbol(Visit visit) {
    for (unsigned b = 0; b < symbol_buckets; ++b) {
        for (const Symbol* s = symbol_bucket_head(b); s;) {
            visit(s);
            auto* node = reinterpret_cast<const SymbolNode*>(reinterpret_cast<const char*>(s) -
                                                             offsetof(SymbolNode, symbol));
            s = node->next ? &node->next->symbol : nullptr;
        }
    }
}

// The names of the last input (its functions, whose calls would be patched into code that is
// gone, among them), parameters still shadowing globals, the function being compiled and the calls
// and length(p) sites waiting for the end of the program.  Any list of the compiler that outlives
// an abandoned compilation must be dropped here.
void forget_last_program() {
    restore_symbols();
    compile_errors = 1;   // a program that failed: the sites are dropped, not settled
    settle_length_sites();
    std::vector<const char*> names;
    each_symbol([&names](const Symbol* s) {
        if (!initial_symbols.count(s)) names.push_back(s->name);
    });
    for (const char* name : names)
        if (SymbolNode* node = delete_symbol(name)) pool_delete(node);
    forget_pending_targets();
    regex_cache_forget_program();
    // The code block of a function left open is given back by the next init_code.
    current_function = nullptr;
    pending_calls = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::trap_exits();
    static char name[] = "zelk", option[] = "-W", dump[] = "D", program[] = "BEGIN { }";
    static char* argv[] = {name, option, dump, program, nullptr};
    try {
        start_up(4, argv);
        scanner_close();
        each_symbol([](const Symbol* s) { initial_symbols.insert(s); });
    } catch (const fuzz_support::Exit&) {
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > longest_program) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);   // the scanner reads up to a NUL
    forget_last_program();
    compile_errors = 0;
    try {
        init_code();
        scanner_open(text.data());
        if (parse_program() == 0 && compile_errors == 0) {
            scanner_close();
            finish_code();
        }
    } catch (const fuzz_support::Exit&) {
    }
    scanner_close();
    return 0;
}
