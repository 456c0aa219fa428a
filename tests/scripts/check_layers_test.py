#!/usr/bin/env python3
"""scripts/check_layers.py over small trees: what it refuses, allows and reports as stale."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

# name, files {path: text}, allow-list text, expected status, texts the output must hold
CASES = [
    ("downward includes pass",
     {"startup/startup.cpp": '#include "compiler/parse.h"\n#include "engine/interp.h"\n',
      "engine/interp.cpp": '#include "data/record.h"\n#include "regex/re_match.h"\n',
      "io/input.cpp": '#include "data/split.h"\n#include "values/diagnostics.h"\n',
      "data/re_cache.cpp": '#include "regex/re_match.h"\n#include "values/cell.h"\n'},
     "", 0, ["no upward include"]),
    ("the ground floor may not include the top",
     {"values/pool.h": '#pragma once\n#include "startup/startup.h"\n'},
     "", 1, ['interpreter/values/pool.h:2: upward include of "startup/startup.h" (values -> startup)']),
    ("the regex engine stands alone",
     {"regex/re_dfa.cpp": '#include "data/re_cache.h"\n',
      "values/chars.h": '#include "io/input.h"\n'},
     "", 1, ['re_dfa.cpp:1: upward include of "data/re_cache.h" (regex -> data)',
             'chars.h:1: upward include of "io/input.h" (values -> io)']),
    ("the generated grammar header is the compiler's",
     {"engine/interp.cpp": '#include "grammar.tab.h"\n'},
     "", 1, ['upward include of "grammar.tab.h" (engine -> compiler)']),
    ("a file outside the layer folders has no layer",
     {"misc/extra.cpp": '#include "values/cell.h"\n'},
     "", 1, ['interpreter/misc/extra.cpp: no layer for misc/extra.cpp']),
    ("a listed upward include is allowed",
     {"engine/interp.h": '#include "compiler/code.h"\n'},
     "# still to remove\nengine/interp.h -> compiler/code.h\n", 0, ["beyond the 1 still allowed"]),
    ("a listed include that is gone is stale, not a failure",
     {"engine/interp.h": '#include "values/cell.h"\n'},
     "engine/interp.h -> compiler/code.h\n", 0, ["warning: exceptions.txt:1: stale"]),
    ("a quoted include beside the includer is found there",
     {"compiler/code.cpp": '#include "code.h"\n', "compiler/code.h": "", "io/files.cpp": '#include "symbols.h"\n'},
     "", 1, ['interpreter/io/files.cpp:1: includes "symbols.h": no layer for symbols.h']),
]


def run_case(files, exceptions):
    with tempfile.TemporaryDirectory(prefix="check_layers_") as tmp:
        root = os.path.join(tmp, "interpreter")
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        allow = os.path.join(tmp, "exceptions.txt")
        with open(allow, "w") as f:
            f.write(exceptions)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, "--exceptions", allow],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


def main():
    failed = 0
    for name, files, exceptions, status, texts in CASES:
        got_status, output = run_case(files, exceptions)
        missing = [t for t in texts if t not in output]
        ok = got_status == status and not missing
        print("%s %s" % ("ok  " if ok else "FAIL", name))
        if not ok:
            print("  status %d (expected %d); missing %r in:\n  %s" % (got_status, status, missing,
                                                                        output.replace("\n", "\n  ")))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
