#!/usr/bin/env python3
"""Feeds random and mutated programs to zelk and reports every run that ends badly.

usage: fuzz_compile.py ZELK [-n ITERATIONS] [-s SEED] [-o DIR]

Best run against a build made with -DZELK_SANITIZE=ON.  Each program goes to
"zelk -W D PROG" (program on the command line) and to "zelk -W D -f FILE" or
"zelk -f FILE".  A run is bad when it
  - dies on a signal (other than SIGPIPE / SIGXFSZ caused by a running program),
  - prints a sanitizer report or an internal "bozo" error,
  - exits with a status other than 0, 1 or 2 while the program text holds no "exit"
    (100 is accepted after the matcher's "out of memory for RE run time stack"),
  - does not finish compiling within the timeout (a timeout after the listing
    headers were written is a running program that loops, which is fine).
Bad programs are saved under DIR (default ./fuzz-failures) as case-NNN.prog.

Programs run in a scratch directory with standard input from /dev/null, an empty
PATH and limited output file sizes, so that text mutated into commands or output
redirections can do little.
"""
import argparse
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, '..', 'cases')

TOKENS = [
    'BEGIN', 'END', 'function', 'f', 'g', 'x', 'y', 'A', 'NF', 'NR', 'FNR', 'FS', 'RS',
    '$0', '$1', '$', '$NF', '$x', 'ENVIRON', 'ARGV', 'print', 'printf', 'getline', 'if',
    'else', 'while', 'do', 'for', 'in', 'break', 'continue', 'next', 'exit', 'return',
    'delete', 'split', 'sub', 'gsub', 'match', 'length', 'substr', 'index', 'sprintf',
    'sin', 'int', 'system', 'close', '{', '}', '(', ')', '[', ']', ';', '\n', ',', '=',
    '+=', '-=', '*=', '/=', '%=', '^=', '?', ':', '||', '&&', '~', '!~', '==', '!=', '<',
    '<=', '>', '>=', '>>', '|', '+', '-', '*', '/', '%', '^', '!', '++', '--', '1', '0',
    '1e+', '1e400', '.5', '.', '32768', '"s"', '"a\\n"', '"\\x41\\101\\q"', '/re/',
    '/a|b/', '/[/', '"', '/', '\\', '\\\n', '#c\n', '&', '@', '\x01', '\x00', '\xff',
    'x[1]', 'A[1,2]', 'f(', 'g(x)', '(1,2)',
]


def load_seeds():
    seeds = []
    for name in sorted(os.listdir(CASES)):
        if not name.endswith('.cases'):
            continue
        with open(os.path.join(CASES, name), 'rb') as f:
            lines = f.read().split(b'\n')
        body, inside = [], False
        for line in lines:
            if line.startswith(b'---') or line.startswith(b'###'):
                if inside and body:
                    seeds.append(b'\n'.join(body) + b'\n')
                body = []
                inside = line.split()[1:2] == [b'program']
            elif inside:
                body.append(line)
    return seeds or [b'BEGIN { print 1 }\n']


def random_bytes(rng):
    n = rng.choice([1, 2, 5, 20, 100, 1000, 5000])
    alphabet = rng.choice([None, b'{}()[];\n$x+-/"\\ \t#', b'{(\n', b'})\n'])
    if alphabet is None:
        return bytes(rng.randrange(256) for _ in range(n))
    return bytes(rng.choice(alphabet) for _ in range(n))


def token_soup(rng):
    n = rng.choice([3, 10, 30, 100, 400])
    return ''.join(rng.choice(TOKENS) + rng.choice(['', ' ', ' ', '\n'])
                   for _ in range(n)).encode('latin-1')


def nested(rng):
    depth = rng.choice([50, 99, 100, 101, 150, 199, 200, 201, 300, 2000])
    kind = rng.randrange(6)
    if kind == 0:
        return b'BEGIN { x = ' + b'(' * depth + b'1' + b')' * depth + b' }\n'
    if kind == 1:
        return b'BEGIN ' + b'{ ' * depth + b'x = 1' + b' }' * depth + b'\n'
    if kind == 2:
        return b'BEGIN { ' + b'if (x) ' * depth + b'print }\n'
    if kind == 3:
        return b'BEGIN { x = ' + b'-' * depth + b'1 }\n'
    if kind == 4:
        return b'BEGIN { x = ' + b'$' * depth + b'1 }\n'
    return b'BEGIN { x = ' + b'1 ? ' * depth + b'1' + b' : 1' * depth + b' }\n'


def long_line(rng):
    n = rng.choice([1019, 1020, 1021, 2000, 5000, 70000])
    piece = rng.choice([b'x', b'1', b'"', b'/', b'a ', b'x+'])
    body = (piece * (n // len(piece) + 1))[:n]
    wrap = rng.choice([(b'', b''), (b'BEGIN { x = ', b' }'), (b'BEGIN { x = "', b'" }'),
                       (b'/', b'/'), (b'BEGIN { print ', b'1 }')])
    return wrap[0] + body + wrap[1] + b'\n'


def mutate(rng, seeds):
    data = bytearray(rng.choice(seeds))
    for _ in range(rng.choice([1, 1, 2, 3, 8])):
        op = rng.randrange(6)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:
            del data[pos:pos + rng.randrange(1, 5)]
        elif op == 1:
            data[pos:pos] = rng.choice(TOKENS).encode('latin-1')
        elif op == 2 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
        elif op == 3 and data:
            end = min(len(data), pos + rng.randrange(1, 40))
            data[pos:pos] = data[pos:end]
        elif op == 4:
            data[pos:pos] = rng.choice([b'{', b'}', b'(', b')', b'"', b'/', b'\x00'])
        else:
            other = rng.choice(seeds)
            cut = rng.randrange(len(other) + 1)
            data = data[:pos] + other[cut:]
    return bytes(data)


def limit_resources():
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


SANITIZER = re.compile(rb'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|'
                       rb'runtime error:|SUMMARY: ')
HEADERS = re.compile(rb'^(BEGIN|END|MAIN|function .*)$', re.M)


def judge(prog, args, proc_or_timeout, stderr):
    """Returns a reason text when the run was bad, else None."""
    if proc_or_timeout is None:
        if b'-W' in args and HEADERS.search(stderr):
            return None         # compiled; the program itself loops
        if b'-W' not in args:
            return None         # cannot tell a compile hang from a loop here
        return 'timeout while compiling'
    status = proc_or_timeout
    if SANITIZER.search(stderr):
        return 'sanitizer report'
    if b'bozo' in stderr:
        return 'internal error'
    if status < 0:
        if -status in (signal.SIGPIPE, signal.SIGXFSZ):
            return None
        return 'killed by signal %d' % -status
    if status == 100 and stderr.endswith(b'out of memory for RE run time stack\n'):
        return None         # a regular expression with too many pending choices
    if status not in (0, 1, 2) and b'exit' not in prog.replace(b'\x00', b''):
        return 'exit status %d' % status
    return None


def run(zelk, argv, prog, cwd, timeout):
    env = {'PATH': os.path.join(cwd, 'nobin'), 'HOME': cwd, 'LANG': 'C',
           'ASAN_OPTIONS': 'detect_leaks=0:abort_on_error=0',
           'UBSAN_OPTIONS': 'print_stacktrace=1:halt_on_error=1'}
    errpath = os.path.join(cwd, 'stderr.out')
    with open(errpath, 'wb') as err:
        try:
            p = subprocess.run([zelk] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=err, timeout=timeout,
                               preexec_fn=limit_resources)
            status = p.returncode
        except subprocess.TimeoutExpired:
            status = None
    with open(errpath, 'rb') as err:
        return status, err.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('zelk')
    ap.add_argument('-n', type=int, default=2000)
    ap.add_argument('-s', type=int, default=1)
    ap.add_argument('-o', default='fuzz-failures')
    ap.add_argument('-t', type=float, default=5.0)
    opts = ap.parse_args()
    zelk = os.path.abspath(opts.zelk)
    rng = random.Random(opts.s)
    seeds = load_seeds()
    makers = [random_bytes, token_soup, nested, long_line] + [lambda r: mutate(r, seeds)] * 4
    failures = 0
    for i in range(opts.n):
        prog = rng.choice(makers)(rng)
        with tempfile.TemporaryDirectory(prefix='zelk-fuzz-') as cwd:
            os.mkdir(os.path.join(cwd, 'nobin'))
            with open(os.path.join(cwd, 'prog.awk'), 'wb') as f:
                f.write(prog)
            runs = [[b'-W', b'D', prog.replace(b'\x00', b'')],
                    rng.choice([[b'-W', b'D', b'-f', b'prog.awk'], [b'-f', b'prog.awk']])]
            # Half the file runs compile for the modern profile, which generates other code
            # (line marks, targets after values); a generator of its own leaves the rest as it was.
            if random.Random('%d-%d-modern' % (opts.s, i)).random() < 0.5:
                runs[1] = [b'--modern'] + runs[1]
            for argv in runs:
                status, stderr = run(zelk, argv, prog, cwd, opts.t)
                why = judge(prog, argv, status, stderr)
                if why:
                    failures += 1
                    os.makedirs(opts.o, exist_ok=True)
                    base = os.path.join(opts.o, 'case-%03d' % failures)
                    with open(base + '.prog', 'wb') as f:
                        f.write(prog)
                    with open(base + '.txt', 'wb') as f:
                        f.write(b'%s\nargs: %r\n' % (why.encode(), argv) + stderr[-4000:])
                    print('%s: %s (%s)' % (base, why, ' '.join(a.decode('latin-1')[:20]
                                                              for a in argv)))
                    break
    print('%d programs, %d bad' % (opts.n, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
