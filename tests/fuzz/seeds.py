#!/usr/bin/env python3
"""Writes seed corpora for the libFuzzer targets, taken from the case tables.

usage: seeds.py DIR

DIR/compile gets every program of the cases; DIR/regex every regular-expression literal and
string pattern, each with the case's input lines as subjects (pattern, NUL, subject);
DIR/printf the format strings of printf and sprintf with a few arguments; DIR/records the
record separators the cases set, each with the case's input (RS, NUL, data); DIR/csv the
inputs of the --csv cases, as a file (0, data) and as a field list (1, fields between 0x01).  Files are named
by their content, so running it again adds nothing twice.
"""
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, '..', 'cases')
sys.path.insert(0, CASES)
import run_cases  # noqa: E402

# A /.../ literal where an operand may stand, and a string right after ~ or as a pattern argument.
REGEX_LITERAL = re.compile(rb'(?:^|[\s(,~!{;&|])/((?:\\.|[^/\\\n])+)/')
STRING = rb'"((?:\\.|[^"\\\n])*)"'
MATCH_STRING = re.compile(rb'(?:~|match\(\s*[^,]+,|split\([^,]+,[^,]+,|sub\(|gsub\()\s*' + STRING)
FORMAT = re.compile(rb'(?:printf\s*\(?|sprintf\s*\()\s*' + STRING)
RS_VALUE = re.compile(rb'\bRS\s*=\s*' + STRING + rb'|-v\s*RS=(\S*)')

ESCAPES = {b'n': b'\n', b't': b'\t', b'\\': b'\\', b'"': b'"', b'/': b'/', b'r': b'\r'}


def unescape(text):
    """The string escapes of the program text that matter for seeds; others stay as written."""
    return re.sub(rb'\\(.)', lambda m: ESCAPES.get(m.group(1), b'\\' + m.group(1)), text)


def write(directory, data):
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), 'wb') as f:
        f.write(data)


def inputs_of(case):
    data = [case.sections.get('stdin', b'')] + [content for _, content in case.files]
    return b''.join(data)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = sys.argv[1]
    counts = dict.fromkeys(('compile', 'regex', 'printf', 'records', 'csv'), 0)
    seen = set()

    def add(kind, data):
        if (kind, data) in seen:
            return
        seen.add((kind, data))
        write(os.path.join(out, kind), data)
        counts[kind] += 1

    for name in sorted(os.listdir(CASES)):
        if not name.endswith('.cases'):
            continue
        for case in run_cases.parse_cases(os.path.join(CASES, name)):
            program = case.sections.get('program', b'')
            args = case.sections.get('args', b'')
            data = inputs_of(case)
            if program:
                add('compile', program)
            text = program + b'\n' + args
            subjects = [line for line in data.split(b'\n')[:4] if len(line) <= 64] or [b'']
            patterns = [m.group(1) for m in REGEX_LITERAL.finditer(text)]
            patterns += [unescape(m.group(1)) for m in MATCH_STRING.finditer(text)]
            for pattern in patterns:
                for subject in subjects:
                    add('regex', pattern + b'\0' + subject)
            for m in FORMAT.finditer(text):
                fmt = unescape(m.group(1))
                add('printf', fmt + b'\0n42\0sabc\0m3.5\0u')
                add('printf', fmt + b'\0s\0n-1e300\0mxyz')
            for m in RS_VALUE.finditer(text):
                rs = unescape(m.group(1) if m.group(1) is not None else m.group(2))
                add('records', rs + b'\0' + data[:4096])
            if data:
                add('records', b'\0' + data[:4096])
            if data and b'--csv' in args:
                add('csv', b'\0' + data[:4096])
                add('csv', b'\1' + data[:4096].replace(b',', b'\1'))
    print(' '.join('%s %d' % item for item in counts.items()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
