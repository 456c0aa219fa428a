#!/usr/bin/env python3
"""examples/wordcount.sh over GNU parallel gives what one zelk process gives.

Usage: check_wordcount.py ZELK WORDCOUNT_SH

The input is cut into many small blocks, so words are counted in several processes and the
counts are added up; some words occur more than 32767 times, past the integer-printing range.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

SINGLE = ('{ for (i = 1; i <= NF; i++) count[$i]++ } '
          'END { for (w in count) printf "%.0f %s\\n", count[w], w }')


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    zelk, script = os.path.abspath(argv[1]), argv[2]
    if not shutil.which("parallel"):
        print("skipped: GNU parallel is not installed")
        return 77
    rng = random.Random(15)
    words = ["w%d" % i for i in range(2000)] + ["the", "a", "1e5", "100000", "x\ty"]
    lines = []
    for _ in range(60000):
        line = [rng.choice(words) for _ in range(rng.randint(0, 12))] + ["the", "a"]
        lines.append(" ".join(line))
    with tempfile.TemporaryDirectory(prefix="zelk_wordcount_") as tmp:
        data = os.path.join(tmp, "words.txt")
        with open(data, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, ZELK=zelk, HOME=tmp, LC_ALL="C")
        sharded = subprocess.run(["sh", script, data, "--block", "64k"], capture_output=True, env=env,
                                 timeout=300)
        single = subprocess.run([zelk, SINGLE, data], capture_output=True, timeout=300)
        expected = sorted(single.stdout.decode().splitlines(), key=lambda l: (-int(l.split()[0]), l.split()[1]))
        got = sharded.stdout.decode().splitlines()
        blocks = os.path.getsize(data) // (64 * 1024)
    # The counts decide, not an empty stderr: GNU parallel writes notices of its own there (its
    # citation request, a warning about the block size), which are no fault of the example.
    if sharded.returncode != 0 or single.returncode != 0 or not expected:
        print("FAIL wordcount.sh status %d, single-process zelk status %d: %s%s"
              % (sharded.returncode, single.returncode, sharded.stderr.decode(errors="replace"),
                 single.stderr.decode(errors="replace")))
        return 1
    if got != expected:
        print("FAIL the sharded count differs from the single-process count (%d lines against %d)"
              % (len(got), len(expected)))
        for a, b in zip(got, expected):
            if a != b:
                print("  first difference: %r, expected %r" % (a, b))
                break
        return 1
    if sharded.stderr:
        print("note: wordcount.sh wrote on stderr: %s" % sharded.stderr.decode(errors="replace").rstrip())
    print("ok: %d words counted the same over about %d blocks" % (len(got), blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
