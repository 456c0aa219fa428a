#!/usr/bin/env python3
"""Runs programs of the run fuzzer, and a few that use memory without end, under a range of
address-space limits (ulimit -v), and checks that running out of memory is always an orderly end.

usage: memory_sweep.py ZELK [-n PROGRAMS] [-s SEED] [-v]

The limits run from the least the process needs to start to some megabytes above it, so that
the runs fail at every stage: start-up, compilation, reading, arrays, regular expressions,
output to commands.  A run is bad when it
  - dies on a signal (an uncaught std::bad_alloc aborts) or reports an internal error,
  - exits with a status other than 0, 1, 2, 100 or an exit value of the program,
  - says "out of memory" more than once, or says it and ends with a status other than the
    fatal one (1, and 2 in the modern profile, where the programs that never end run too),
  - leaves a ZELKnnnn.TMP file behind.
Exit status 77 (a skip for CTest) when the build cannot run under a limit at all (sanitizers
reserve far more address space than any limit here).
"""
import argparse
import glob
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_run  # noqa: E402  (the program generator and the input files)

# Programs whose memory grows until something gives (every limit ends them), and a loop over
# many dynamic patterns, which the bounded cache of patterns runs in little memory.
HUNGRY = [
    'BEGIN { for (i = 0; i < 10000; i++) if (("x" i) ~ ("^x" i "$")) n++; print n }',
    'BEGIN { for (i = 0; ; i++) A[i] = i "-" i }',
    'BEGIN { s = "x"; for (;;) { s = s s; t[length(s)] = s } }',
    'BEGIN { for (i = 0; ; i++) { print i | "cat"; B[i] = sprintf("%30d", i) } }',
    'BEGIN { for (i = 0; ; i++) { split(i " a b c d e f g", P); Q[i, P[2]] = P[3] } }',
    # Sizes that only memory bounds: a record that never ends, a sprintf result, the field
    # table, call frames and the evaluation stack of a recursion without end.
    'BEGIN { getline line < "/dev/zero"; print length(line) }',
    'BEGIN { s = "x"; for (;;) s = sprintf("%s%s%s", s, s, s) }',
    'BEGIN { for (i = 1; ; i *= 2) $i = "x" }',
    'function f(n,  a, b, L) { L[n] = n; a = n "x"; return f(n + 1) + 1 } BEGIN { f(0) }',
]


def set_limit(kib):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 22, 1 << 22))
    return apply


def run(zelk, argv, cwd, env, kib, timeout=20):
    try:
        p = subprocess.run([zelk] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout,
                           preexec_fn=set_limit(kib))
        return p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        return None, e.stderr or b''


def smallest_limit(zelk):
    """The least limit, in KiB, under which zelk runs a trivial program; None if none up to 1 GiB."""
    with tempfile.TemporaryDirectory() as cwd:
        def works(kib):
            status, _ = run(zelk, ['BEGIN { x = 1 }'], cwd, {'PATH': '/usr/bin:/bin'}, kib)
            return status == 0
        high = 1 << 20
        if not works(high):
            return None
        low = 1024
        while high - low > 64:
            mid = (low + high) // 2
            if works(mid):
                high = mid
            else:
                low = mid
        return high


def judge(status, stderr, exit_values, fatal, cwd):
    if status is None:
        return 'timeout'
    if status < 0 and -status != signal.SIGXFSZ:
        return 'killed by signal %d' % -status
    if b'bozo' in stderr or b'terminate called' in stderr:
        return 'internal error or abort'
    if status >= 0 and status not in {0, 1, 2, 100} | exit_values:
        return 'exit status %d' % status
    reports = stderr.count(b'out of memory') - stderr.count(b'out of memory for RE run time stack')
    if reports > 1:
        return '"out of memory" %d times' % reports
    if reports == 1 and status != fatal:
        return '"out of memory" with status %s' % status
    if glob.glob(os.path.join(cwd, 'ZELK*.TMP')):
        return 'temporary file left behind'
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('zelk')
    ap.add_argument('-n', type=int, default=24, help='programs of the run fuzzer')
    ap.add_argument('-s', type=int, default=1)
    ap.add_argument('-v', action='store_true')
    opts = ap.parse_args()
    zelk = os.path.abspath(opts.zelk)
    base = smallest_limit(zelk)
    if base is None:
        print('memory_sweep: %s does not run under an address-space limit: skipped' % zelk)
        return 77
    limits = [base, base + 256, base + 1024, base + 4096, base + 16384]
    programs = [([], p, set(), 1) for p in HUNGRY] + [(['--modern'], p, set(), 2) for p in HUNGRY]
    for i in range(opts.n):
        rng = random.Random('%d-%d' % (opts.s, i))
        gen = fuzz_run.Gen(rng, True)
        programs.append(([], gen.program(), gen.exit_values, 1))
    bad = 0
    runs = 0
    out_of_memory = 0
    for k, (options, prog, exit_values, fatal) in enumerate(programs):
        for kib in limits:
            with tempfile.TemporaryDirectory(prefix='zelk-mem-') as cwd:
                fuzz_run.prepare(cwd, random.Random(k), True)
                env = {'PATH': os.path.join(cwd, 'nobin'), 'HOME': cwd, 'LANG': 'C',
                       'ZELKTMPDIR': cwd + '/', 'ZELKSHELL': '/bin/sh -c'}
                status, err = run(zelk, options + [prog, 'data1', 'data2'], cwd, env, kib)
                runs += 1
                out_of_memory += b'out of memory' in err
                why = judge(status, err, exit_values, fatal, cwd)
                if why:
                    bad += 1
                    print('BAD (%s) at %d KiB: %s\n%s\n%s' % (why, kib, status, prog,
                                                               err[:400].decode('latin-1')))
                elif opts.v:
                    print('%d KiB status %s %s' % (kib, status, err[:80]))
    print('memory_sweep: %d runs under %d limits from %d KiB, %d out of memory, %d bad' %
          (runs, len(limits), base, out_of_memory, bad))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
