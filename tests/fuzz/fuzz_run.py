#!/usr/bin/env python3
"""Runs random valid, terminating programs on random input and reports every run that ends badly.

usage: fuzz_run.py ZELK [-n ITERATIONS] [-s SEED] [-o DIR] [-t TIMEOUT] [-r RELEASE_ZELK]

Best run against a build made with -DZELK_SANITIZE=ON.  Each program is built from a grammar:
loops are bounded counting loops, recursion is bounded by a counter, expressions have a
limited depth, so every program ends.  The programs mix fields, NF and $0 assignment,
separator and format changes during the run, arrays (in, delete, for-in with deletions,
multiple subscripts, split), user functions with array parameters and locals, all built-ins,
getline from files the program writes, output redirections and close, range patterns,
next and exit.  Input files hold text, binary bytes, long lines, NULs, CRs and blank runs.

A run is bad when it
  - dies on a signal (other than SIGXFSZ from the output size limit),
  - prints a sanitizer report or an internal "bozo" error,
  - exits with a status other than 0, 1, 2, 100 or an exit value of the program,
  - does not end within the timeout,
  - reports "out of memory" (the programs are small),
  - with -r, gives other stdout, stderr or status under the second build.
Bad programs are saved under DIR (default ./run-failures) with their input and the reason.

Half of the programs run with ZELKSHELL="/bin/sh -c" and PATH holding only true, cat and
echo; the others run without ZELKSHELL, so that commands fail cleanly.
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

SCALARS = ['x', 'y', 'z', 's', 't', 'n']
ARRAYS = ['A', 'B', 'C']
BUILTIN_VARS = ['NR', 'FNR', 'NF', 'RSTART', 'RLENGTH', 'FILENAME']
ODD_TEXTS = ['""', '" "', '"0"', '"-0"', '"+1"', '" 12 "', '"1e"', '"1e+"', '"1e5x"', '".5"',
             '"."', '"0x1A"', '"inf"', '"nan"', '"-inf"', '"1e400"', '"-1e400"', '"1e-400"',
             '"abc"', '"\\t3\\n"', '"32767"', '"32768"', '"-32768"', '"-32769"', '"65535"',
             '"\\001\\377"', '"a\\"b"', '"\\\\"', '"&"', '"\\\\&"', '"x y  z"', '"a,b,,c"']
NUMBERS = ['0', '1', '2', '3', '-1', '0.5', '1e6', '1e300', '-1e300', '32767', '32768',
           '-32768', '65535', '65536', '2147483648', '1e-300', '3.75', '100000', '.1']
REGEXES = ['/a/', '/^/', '/$/', '/x*/', '/[0-9]+/', '/(a|b)*c/', '/^$/', '/./', '/[^ ]+/',
           '/[[:alpha:]]/', '/a?b+/', '/\\./', '/[a-z]*$/', '/\\//', '/[\\]]/',
           '/(ab|a)(bc|c)/', '/^[^x]*x/', '/(ab|b)*c/']
# Nested stars such as /((a*)*)*b/ are left out: the matcher backtracks, and on a few dozen
# letters they take exponential time, which is how a backtracking matcher behaves.
DYN_REGEXES = ['"a"', '"[0-9]"', '"^."', '" "', '"(ab)+"', '""', '"\\\\."', '"[[:space:]]+"']
FORMATS = ['%d', '%i', '%5d', '%-5d|', '%05d', '%+d', '% d', '%x', '%X', '%o', '%u', '%c',
           '%s', '%10s', '%-10s|', '%.2s', '%e', '%E', '%f', '%.0f', '%10.3f', '%g', '%G',
           '%#x', '%#o', '%.10g', '%ld', '%lx', '%lu', '%%', '%*d', '%.*f', '%-*s', '%hd',
           '%300d', '%.30e', '%5%', '%#g', '%.0e', '%c%c']
SEPARATORS = ['" "', '","', '":"', '"\\t"', '""', '"[ ,]+"', '"a"', '"|"', '"x*"', '"\\\\|"',
              '"^"', '"[[:digit:]]"', '"\\n"', '"ab"']
EDGES = ['for (i9 = 0; i9 < 9; i9++) s = s s "ab"', 'NF = 32767', 'NF = 32768', 'x = $32767',
         '$300 = "p"', 's = sprintf("%70000d", 1)', 's = sprintf("%65000s%s", "", "abc")',
         'n = split(sprintf("%600s", ""), B, "")', 'n = split(sprintf("%2000s", "") "x", B, / /)',
         '$0 = sprintf("%1500s", "a"); x = $1 NF', 'x = substr("abc", -1e300, 1e300)',
         'x = substr("abc", 2, 1e300) substr("abc", 1e300)', 'x = index("", "") index("a", "")',
         'x = 2 ^ 1024', 'x = -2 ^ 0.5', 'x = log(-1)', 'x = exp(1000)', 'x = int(-0.5) int("1e400")',
         'printf "%c", 256', 'printf "%c", ""', 'printf "%d %d", "1e400", -1e400',
         'printf "%*d", 1e9, 1', 'printf "%.*f", -5, 1', 'x = sprintf("%s")',
         's = "x"; gsub(//, "-", s)', 's = "aaa"; gsub(/a*/, "<&>", s)', 'gsub(/^/, "\\\\&")',
         'RS = ""; getline; RS = "\\n"', 'FS = ""; $0 = "abc"; x = NF $2',
         'SUBSEP = ""; A[1, 2] = 3; x = ((12) in A)', 'CONVFMT = "%d"; A[0.5] = 1; x = (0 in A)',
         'OFMT = "%.100g"; print 0.1', 'CONVFMT = "%.300f"; x = 0.1 ""',
         'for (i9 = 0; i9 < 300; i9++) A[i9] = i9; for (k9 in A) delete A[k9]',
         'while ((getline line < ARGV[1]) > 0 && c9++ < 50) x = x line', 'close(ARGV[1])',
         'printf "%s", "" > "/dev/stderr"', 'print > "."', 'getline < "/dev/null"',
         '$0 = "a b c"; $5 = "e"; NF = 2; print; print NF', 'x = match("aaa", /a*$/) RSTART RLENGTH',
         'x = 1e308 * 10', 'x = -(0) ""', 'x = 0 * -1 ""', 'x = "+nan" + 0', 'x = ".e5" + 0']
RS_VALUES = ['"\\n"', '""', '";"', '"[,;]"', '"\\r\\n"', '"x+"', '"\\0"', '"ab"']


class Gen:
    def __init__(self, rng, shell):
        self.rng = rng
        self.shell = shell
        self.exit_values = set()
        self.files = ['out1.txt', 'out2.txt', 'in1.txt', 'in2.txt']
        self.in_function = False
        self.in_main = False
        self.loop_vars = 0
        self.in_for_in = 0
        self.descents = 0       # calls of f1 from its own body: keeps the call tree small

    def pick(self, seq):
        return self.rng.choice(seq)

    def chance(self, p):
        return self.rng.random() < p

    # expressions -------------------------------------------------------------

    def lvalue(self, depth):
        r = self.rng.randrange(10)
        if r < 4:
            return self.pick(SCALARS)
        if r < 6:
            return '%s[%s]' % (self.pick(ARRAYS), self.subscript(depth))
        if r < 8:
            return '$%s' % self.field_index(depth)
        return self.pick(['NF', '$0', 'FS', 'OFS', 'CONVFMT', 'OFMT', 'SUBSEP', 'ORS',
                          'RSTART', 'x', 'NR'])

    def field_index(self, depth):
        r = self.rng.randrange(6)
        if r == 0:
            return 'NF'
        if r == 1:
            return '(NF > 0 ? NF - 1 : 0)'
        if r == 2:
            return '((int(%s) %% 7 + 7) %% 7)' % self.paren(self.expr(depth + 1))
        return str(self.rng.choice([0, 1, 2, 3, 5, 9, 40]))

    def subscript(self, depth):
        r = self.rng.randrange(5)
        if r == 0:
            return '%s, %s' % (self.expr(depth + 1), self.expr(depth + 1))
        if r == 1:
            return str(self.rng.randrange(-3, 6))
        if r == 2:
            return self.pick(ODD_TEXTS)
        return self.expr(depth + 1)

    def paren(self, e):
        return '(' + e + ')'

    def atom(self, depth):
        r = self.rng.randrange(12)
        if r == 0:
            return self.pick(NUMBERS)
        if r == 1:
            return self.pick(ODD_TEXTS)
        if r == 2:
            return self.pick(SCALARS)
        if r == 3:
            return self.pick(BUILTIN_VARS)
        if r == 4:
            return '$' + self.field_index(depth)
        if r == 5:
            return '%s[%s]' % (self.pick(ARRAYS), self.subscript(depth))
        if r == 6:
            return '(%s in %s)' % (self.paren(self.subscript(depth)), self.pick(ARRAYS))
        if r == 7:
            return self.pick(['i', 'j', 'k']) if self.loop_vars else 'x'
        if r == 8:
            return self.pick(['FS', 'OFS', 'SUBSEP', 'CONVFMT', 'RS', '$0', 'ENVIRON["HOME"]',
                              'ARGV[0]', 'ARGC', 'length()', 'ORS'])
        if r == 9:
            # parenthesised: "i --n" would read as "i-- n" and undo a loop's counting
            return self.pick(['(x++)', '(++y)', '(z--)', '(--n)', '(A[1]++)', '($1++)'])
        return self.pick(NUMBERS + ODD_TEXTS)

    def expr(self, depth=0):
        if depth >= 4 or self.chance(0.3):
            return self.atom(depth)
        r = self.rng.randrange(16)
        d = depth + 1
        if r == 0:
            op = self.pick(['+', '-', '*', '^', '%', '/'])
            right = self.expr(d)
            if op in '/%':
                right = '(%s == 0 ? 3 : %s)' % (self.paren(right), self.paren(right))
            if op == '^':
                right = '(int(%s) %% 4)' % self.paren(right)
            return '(%s %s %s)' % (self.expr(d), op, right)
        if r == 1:
            return '(%s %s)' % (self.expr(d), self.expr(d))
        if r == 2:
            return '(%s %s %s)' % (self.expr(d), self.pick(['<', '<=', '==', '!=', '>', '>=']),
                                   self.expr(d))
        if r == 3:
            return '(%s %s %s)' % (self.expr(d), self.pick(['~', '!~']),
                                   self.pick(REGEXES + DYN_REGEXES))
        if r == 4:
            return '(%s ? %s : %s)' % (self.expr(d), self.expr(d), self.expr(d))
        if r == 5:
            return '(%s %s %s)' % (self.expr(d), self.pick(['&&', '||']), self.expr(d))
        if r == 6:
            return '(%s%s)' % (self.pick(['!', '-', '+']), self.paren(self.expr(d)))
        if r == 7:
            return '(%s %s %s)' % (self.lvalue(d), self.pick(['=', '+=', '-=', '*=', '=', '=']),
                                   self.expr(d))
        if r == 8:
            return self.string_builtin(d)
        if r == 9:
            return self.math_builtin(d)
        if r == 10:
            return self.regex_builtin(d)
        if r == 11:
            return self.getline_expr(d)
        if r == 12:
            # inside f1 only the counted descent; nothing else may recurse
            if self.in_function == 'f1':
                # no descent inside a loop: the call tree would grow too fast
                if self.loop_vars or self.in_for_in or self.descents >= 2:
                    return 'a'
                self.descents += 1
                return 'f1(%s, depth - 1)' % self.expr(d)
            return 'f1(%s, %s)' % (self.expr(d), self.rng.randrange(0, 6))
        if r == 13 and not self.in_function:
            return 'f2(%s, %s)' % (self.pick(ARRAYS), self.expr(d))
        if r == 14:
            return 'split(%s, %s%s)' % (self.expr(d), self.pick(ARRAYS),
                                         self.pick(['', ', ' + self.pick(SEPARATORS),
                                                    ', ' + self.pick(REGEXES)]))
        return 'sprintf(%s)' % self.format_args(d)

    def string_builtin(self, d):
        r = self.rng.randrange(7)
        if r == 0:
            return 'substr(%s, %s%s)' % (self.expr(d), self.expr(d),
                                         self.pick(['', ', ' + self.expr(d)]))
        if r == 1:
            return 'index(%s, %s)' % (self.expr(d), self.expr(d))
        if r == 2:
            return 'length(%s)' % self.expr(d)
        if r == 3:
            return '%s(%s)' % (self.pick(['toupper', 'tolower']), self.expr(d))
        if r == 4:
            return 'length()'
        if r == 5:
            return 'substr(%s, %s, %s)' % (self.expr(d), self.pick(NUMBERS), self.pick(NUMBERS))
        return 'close(%s)' % self.pick(['"out1.txt"', '"in1.txt"', '"nofile"', '"cat in1.txt"',
                                        '"echo hi"'])

    def math_builtin(self, d):
        r = self.rng.randrange(8)
        if r == 0:
            return 'int(%s)' % self.expr(d)
        if r == 1:
            return 'sqrt(%s)' % self.pick(['(%s)^2' % self.pick(['x', '$1', '2']), '4', 'NF',
                                            '1e300'])
        if r == 2:
            return 'exp(%s)' % self.pick(['0', '1', '-1', '(int(x) % 50)', '-1000'])
        if r == 3:
            return 'log(%s)' % self.pick(['1', '2', '1e300', '(NF + 1)', '0.5'])
        if r == 4:
            return '%s(%s)' % (self.pick(['sin', 'cos']), self.expr(d))
        if r == 5:
            return 'atan2(%s, %s)' % (self.expr(d), self.expr(d))
        if r == 6:
            return 'rand()'
        return 'srand(%s)' % self.pick(['', '1', 'x', '"abc"', '1e300'])

    def regex_builtin(self, d):
        r = self.rng.randrange(4)
        if r == 0:
            return 'match(%s, %s)' % (self.expr(d), self.pick(REGEXES + DYN_REGEXES))
        repl = self.pick(['""', '"&"', '"[&]"', '"\\\\&"', '"x"', '"\\\\\\\\&"', 's',
                          '"&&&&"', '"\\\\"'])
        target = self.pick(['', ', ' + self.lvalue(d)])
        return '%s(%s, %s%s)' % (self.pick(['sub', 'gsub']), self.pick(REGEXES + DYN_REGEXES),
                                 repl, target)

    def getline_expr(self, d):
        r = self.rng.randrange(6)
        var = self.pick(['', ' ' + self.pick(SCALARS), ' A[1]', ' $2', ' NF'])
        if r == 0 and not self.in_function:
            return '(getline%s)' % var
        if r <= 2:
            return '(getline%s < %s)' % (var, self.pick(['"in1.txt"', '"in2.txt"', '"out1.txt"',
                                                         '"nonexistent"', '"-"', '"."']))
        if not self.shell and self.chance(0.9):
            return '(getline%s < "in2.txt")' % var
        cmd = self.pick(['"cat in1.txt"', '"echo a b c"', '"true"', '"echo " x'])
        return '(%s | getline%s)' % (cmd, var)

    def format_args(self, d):
        n = self.rng.randrange(1, 4)
        fmt = ''.join(self.pick(FORMATS) + self.pick(['', ' ', '|', '\\n']) for _ in range(n))
        nargs = fmt.count('%') - 2 * fmt.count('%%') + fmt.count('*')
        nargs += self.rng.choice([0] * 18 + [1, -1])
        args = [self.expr(d) for _ in range(max(0, nargs))]
        return ', '.join(['"%s"' % fmt] + args)

    # statements --------------------------------------------------------------

    def block(self, depth, n=None):
        n = n if n is not None else self.rng.randrange(1, 5)
        return '{\n' + ''.join(self.stmt(depth) for _ in range(n)) + '}\n'

    def output_target(self):
        r = self.rng.randrange(8)
        if r == 0:
            return ' > "out1.txt"'
        if r == 1:
            return ' >> "out2.txt"'
        if r == 2:
            return ' > "/dev/stderr"'
        if r == 3 and (self.shell or self.chance(0.1)):
            return ' | "cat"'
        if r == 4:
            return ' > ("out" (NR % 3) ".txt")'
        return ''

    def stmt(self, depth):
        d = depth + 1
        r = self.rng.randrange(22 if depth < 3 else 12)
        if r == 0:
            args = ', '.join(self.expr(1) for _ in range(self.rng.randrange(0, 4)))
            return 'print %s%s\n' % (args, self.output_target())
        if r == 1:
            return 'printf %s%s\n' % (self.format_args(1), self.output_target())
        if r == 2:
            return '%s = %s\n' % (self.lvalue(1), self.expr(1))
        if r == 3:
            return self.pick(['FS', 'OFS', 'ORS', 'SUBSEP']) + ' = ' + self.pick(
                SEPARATORS) + '\n'
        if r == 4:
            return self.pick(['CONVFMT', 'OFMT']) + ' = ' + self.pick(
                ['"%.6g"', '"%d"', '"%.2f"', '"%e"', '"%s"', '"x"', '"%.30g"', '"%c"',
                 '"%x"']) + '\n'
        if r == 5:
            return 'NF = %s\n' % self.pick(['0', '1', '3', 'NF + 2', 'NF - 1 < 0 ? 0 : NF - 1',
                                            '40', '"2"'])
        if r == 6:
            return '$0 = %s\n' % self.expr(1)
        if r == 7:
            return 'delete %s[%s]\n' % (self.pick(ARRAYS), self.subscript(1))
        if r == 8:
            return '%s\n' % self.expr(0)
        if r == 9:
            return 'close(%s)\n' % self.pick(['"out1.txt"', '"out2.txt"', '"in1.txt"', '"cat"',
                                             '"cat in1.txt"', '"out0.txt"'])
        if r == 10:
            return 'RS = %s\n' % self.pick(RS_VALUES)
        if r == 11 and (self.shell or self.chance(0.1)):
            return 'system(%s)\n' % self.pick(['"true"', '"echo sys"', '"cat in2.txt"',
                                              '"exit 3"'])
        if r == 12:
            return 'if (%s) %s' % (self.expr(1), self.block(d)) + (
                'else %s' % self.block(d) if self.chance(0.4) else '')
        if r == 13 and self.loop_vars < 3:
            v = 'ijk'[self.loop_vars]
            self.loop_vars += 1
            body = self.block(d)
            self.loop_vars -= 1
            return 'for (%s = 0; %s < %d; %s++) %s' % (v, v, self.rng.randrange(0, 6), v, body)
        if r == 14:
            a = self.pick(ARRAYS)
            inner = 'delete %s[key]\n' % a if self.chance(0.5) else ''
            other = 'delete %s[%s]\n' % (self.pick(ARRAYS), self.subscript(1)) \
                if self.chance(0.3) else ''
            self.in_for_in += 1
            body = self.stmt(d)
            self.in_for_in -= 1
            # the scan walks the live table, so elements added in the body may be visited
            # too: a counter keeps a body that keeps adding from looping for ever
            return 'for (key in %s) {\nif (++scans > 200) break\n%s%s%s%s}\n' % (
                a, inner, other, 'print key, %s[key]\n' % a, body)
        if r == 15:
            return 'n = split(%s, %s, %s)\nfor (i2 = 1; i2 <= n && i2 < 10; i2++) print i2, ' \
                   '%s[i2]\n' % (self.expr(1), 'B', self.pick(SEPARATORS + REGEXES), 'B')
        if r == 16:
            if self.in_main and not self.in_function:
                return 'if (%s) next\n' % self.expr(1)
            return 'x = x + 1\n'
        if r == 17:
            v = self.rng.choice([0, 1, 3, 7, 42, 255, 256, -1, 65535, 32767, 300])
            self.exit_values.add(v % 256)
            self.exit_values.add(v % 65536 % 256)
            return 'if (%s) exit %s\n' % (self.expr(1), v) if self.chance(0.8) else \
                'if (%s) exit\n' % self.expr(1)
        if r == 18:
            return '%s[%s] = %s\n' % (self.pick(ARRAYS), self.subscript(1), self.expr(1))
        if r == 19:
            return 'while ((getline line < "in1.txt") > 0 && cnt++ < 20) print "got", line\n' \
                   'close("in1.txt")\n'
        if r == 20:
            if self.chance(0.5):
                return self.pick(EDGES) + '\n'
            return 'do { x++ } while (x < 3 && ++guard < 5)\n'
        return 'print %s > "out1.txt"\nclose("out1.txt")\nwhile ((getline w < "out1.txt") > 0' \
               ' && g2++ < 5) print "back", w\nclose("out1.txt")\n' % self.expr(1)

    def functions(self):
        self.in_function = 'f1'
        body1 = self.block(1, 2)
        self.in_function = 'f2'
        body2 = self.block(1, 2)
        self.in_function = False
        ex = ''
        if self.chance(0.2):
            v = self.rng.choice([4, 5, 9, 77])
            self.exit_values.add(v)
            self.in_function = 'f1'
            ex = 'if (depth > 3 && %s) exit %d\n' % (self.expr(1), v)
            self.in_function = False
        return ('function f1(a, depth,   loc, arr, i, j, k, i2, key) {\n'
                'if (depth <= 0) return a\n'
                'loc = a "" depth\n'
                'arr[depth] = loc\n'
                '%s'
                '%s'
                'return f1(loc, depth - 1) substr(loc, 1, 3)\n'
                '}\n'
                'function f2(arr, v,   k, cnt, i, j, i2, key) {\n'
                'arr[v] = v\n'
                'for (k in arr) if (cnt++ < 5) arr[k "x"] = length(arr[k])\n'
                '%s'
                'return cnt\n'
                '}\n') % (ex, body1, body2)

    def program(self):
        parts = [self.functions()]
        if self.chance(0.9):
            parts.append('BEGIN ' + self.block(0))
        self.in_main = True
        for _ in range(self.rng.randrange(0, 4)):
            pat = self.pick(['', 'NR == 2 ', '/a/ ', '$1 ', 'NR == 1, NR == 3 ', '/x/, /y/ ',
                             'NF > 2 ', '!(NR % 2) ', '$0 ~ "[0-9]" ', 'length() > 100 ',
                             '(x++ < 3) '])
            parts.append(pat + self.block(0))
        self.in_main = False
        if self.chance(0.7):
            parts.append('END ' + self.block(0))
        return ''.join(parts)


def random_input(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return b''
    if kind == 1:
        return bytes(rng.randrange(256) for _ in range(rng.choice([1, 10, 300, 3000])))
    if kind == 2:
        return (b'x' * rng.choice([1000, 1024, 4095, 4096, 70000])) + b'\n'
    if kind == 3:
        return b'\n\n\n a b \n\n\n\nc\n\n'
    if kind == 4:
        return b'a\x00b c\x00\nd\r\ne f\r\n\x00\n'
    words = [b'a', b'b', b'x', b'y', b'12', b'-3.5', b'1e3', b'0x10', b' ', b'\t', b',', b';',
             b'ab', b'abc', b'\r', b'\n', b'\n', b'\n', b'', b'32768', b'nan', b'+', b'.']
    return b''.join(rng.choice(words) + rng.choice([b' ', b'', b'\n', b',']) for _ in
                    range(rng.choice([5, 50, 500])))


def limit_resources():
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 22, 1 << 22))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


SANITIZER = re.compile(rb'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|'
                       rb'runtime error: [a-z ]*(overflow|shift|load|store|null|index|'
                       rb'misaligned|outside|not a valid|division|cast|invalid)|SUMMARY: ')


def run(zelk, argv, cwd, env, timeout):
    # standard input: data2 for about half the runs, chosen by the arguments so reruns agree
    stdin_name = os.path.join(cwd, 'data2' if len(''.join(argv)) % 2 else 'nonexistent')
    stdin = open(stdin_name, 'rb') if os.path.exists(stdin_name) else subprocess.DEVNULL
    try:
        p = subprocess.run([zelk] + argv, cwd=cwd, env=env, stdin=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                           preexec_fn=limit_resources)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b'', e.stderr or b''
    finally:
        if stdin is not subprocess.DEVNULL:
            stdin.close()


def judge(gen, status, stderr):
    if status is None:
        return 'timeout'
    if SANITIZER.search(stderr):
        return 'sanitizer report'
    if b'bozo' in stderr:
        return 'internal error'
    if status < 0:
        if -status == signal.SIGXFSZ:
            return None
        return 'killed by signal %d' % -status
    if b'out of memory' in stderr and b'RE run time stack' not in stderr:
        return 'out of memory'
    if status not in {0, 1, 2, 100} | gen.exit_values:
        return 'exit status %d' % status
    return None


def prepare(cwd, rng, shell):
    nobin = os.path.join(cwd, 'nobin')
    os.mkdir(nobin)
    if shell:
        for tool in ('true', 'cat', 'echo'):
            path = shutil.which(tool)
            if path:
                os.symlink(path, os.path.join(nobin, tool))
    for name in ('in1.txt', 'in2.txt', 'data1', 'data2'):
        with open(os.path.join(cwd, name), 'wb') as f:
            f.write(random_input(rng))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('zelk')
    ap.add_argument('-n', type=int, default=1000)
    ap.add_argument('-s', type=int, default=1)
    ap.add_argument('-o', default='run-failures')
    ap.add_argument('-t', type=float, default=10.0)
    ap.add_argument('-v', action='store_true', help='show the message of every failing run')
    ap.add_argument('-r', help='a second build whose results must be identical')
    opts = ap.parse_args()
    zelk = os.path.abspath(opts.zelk)
    other = os.path.abspath(opts.r) if opts.r else None
    failures = 0
    stats = {}
    for i in range(opts.n):
        rng = random.Random('%d-%d' % (opts.s, i))
        shell = rng.random() < 0.5
        gen = Gen(rng, shell)
        prog = gen.program()
        with tempfile.TemporaryDirectory(prefix='zelk-run-') as cwd:
            prepare(cwd, rng, shell)
            operands = rng.choice([['data1'], ['data1', 'data2'], ['data1', 'x=5', 'data2'],
                                   [], ['-'], ['FS=,', 'data2'], ['RS=;', 'data1', 'OFS=-', '-'],
                                   ['data1', 'nonexistent'], ['data2', '.'], ['', 'data1'],
                                   ['NF=3', 'data1', 'NR=-1', 'data2']])
            argv = [prog] + operands
            if rng.random() < 0.2:
                argv = ['-F', rng.choice([',', ' ', 't', '\\t', '[ab]', 'x*'])] + argv
            if rng.random() < 0.2:
                argv = ['-v', 'y=' + rng.choice(['3', 'a\\tb', '1e3', '\\', ''])] + argv
            # A third of the runs in the modern profile, chosen apart from rng so that the
            # programs and inputs of a seed stay what they were.
            if random.Random('%d-%d-modern' % (opts.s, i)).random() < 1 / 3:
                argv = ['--modern'] + argv
            env = {'PATH': os.path.join(cwd, 'nobin'), 'HOME': cwd, 'LANG': 'C',
                   'ZELKTMPDIR': cwd + '/',
                   'ASAN_OPTIONS': 'detect_leaks=0:abort_on_error=0',
                   'UBSAN_OPTIONS': 'print_stacktrace=1:halt_on_error=1'}
            if shell:
                env['ZELKSHELL'] = '/bin/sh -c'
            status, out, err = run(zelk, argv, cwd, env, opts.t)
            first = err.split(b'\n', 1)[0]
            key = '%s %s' % (status, re.sub(rb'[^a-z ]', b'', first[6:40]).decode())
            stats[key] = stats.get(key, 0) + 1
            if opts.v and status not in (0, None) and gen.exit_values.isdisjoint({status}):
                print('--- %d status %s\n%s' % (i, status, err[:300].decode('latin-1')))
            why = judge(gen, status, err)
            if not why and other and status is not None:
                # the second run sees the files the first one wrote: start afresh
                shutil.rmtree(cwd)
                os.mkdir(cwd)
                rng2 = random.Random('%d-%d' % (opts.s, i))
                rng2.random()
                Gen(rng2, shell).program()
                prepare(cwd, rng2, shell)
                status2, out2, err2 = run(other, argv, cwd, env, opts.t)
                if (status2, out2, err2) != (status, out, err) and b'rand' not in \
                        prog.encode() and b'srand' not in prog.encode():
                    why = 'builds differ (status %s vs %s)' % (status, status2)
            if why:
                failures += 1
                os.makedirs(opts.o, exist_ok=True)
                base = os.path.join(opts.o, 'run-%03d' % failures)
                os.makedirs(base, exist_ok=True)
                with open(os.path.join(base, 'prog.awk'), 'w') as f:
                    f.write(prog)
                for name in ('in1.txt', 'in2.txt', 'data1', 'data2'):
                    src = os.path.join(cwd, name)
                    if os.path.exists(src):
                        shutil.copy(src, os.path.join(base, name))
                with open(os.path.join(base, 'why.txt'), 'wb') as f:
                    f.write(b'%s\nargs: %r\nshell: %r\n' % (why.encode(), [a for a in argv if a != prog], shell)
                            + err[-4000:])
                print('%s: %s' % (base, why), flush=True)
    for key in sorted(stats, key=lambda k: -stats[k]):
        print('%6d  status %s' % (stats[key], key))
    print('%d programs, %d bad' % (opts.n, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
