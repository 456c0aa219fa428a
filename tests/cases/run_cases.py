#!/usr/bin/env python3
"""Runs the end-to-end case tables against a built zelk.

usage: run_cases.py ZELK FILE.cases [-k TEXT] [--list]

A case file holds many cases.  Lines before the first "###" are comments.

    ### case name                 one line, unique in the file
    --- args                      argument words after "zelk", split like a POSIX shell;
    -F: @prog data.txt            the word @prog is the program section without its final newline
    --- program
    { print $1 }
    --- file data.txt             a file made in the case's fresh working directory (any number;
    a:b                           the name may include subdirectories)
    --- stdin                     standard input (absent: empty input)
    --- env                       NAME=value lines added to a minimal environment (PATH, HOME,
                                  LANG=C); a line "-NAME" removes a variable
    --- stdout                    expected standard output, exact (absent: must be empty)
    --- stderr                    expected standard error, exact (absent: must be empty)
    --- status                    expected exit status (absent: 0)
    --- file-after NAME           exact content of NAME after the run
    --- absent-after              glob patterns (one a line) that no file in the working
    ZELK*.TMP                     directory may match after the run
    --- process                   how the process starts, one setting a line:
    stdout /dev/full                a standard stream (stdin, stdout, stderr) opened on a path
    stdin closed                    (created for output), closed, or (output streams) a pipe
    stderr stdout                   nobody reads, broken-pipe; stderr stdout is 2>&1
    stderr terminal                 a pseudo-terminal; what reaches it is compared with the section
    ignore SIGPIPE                  a signal ignored (INT, TERM, HUP and PIPE are otherwise default)
    fsize 4096                      files written limited to this size, SIGXFSZ ignored: a full disk
    invoked-as awk                  zelk started through a symbolic link of this name made in the
                                    working directory
    memory 64                       memory limited to this many MiB: the address space, or for a
                                    build with AddressSanitizer (which needs a vast address space)
                                    each allocation, whose failure it then warns about on a line
                                    of its own that is not compared

A section's text is its lines, each ending with a newline.  Flags after a section's name:
"noeol" drops the final newline; "escaped" then decodes Python-style escapes (\\t \\x01 \\\\ \\n).
A content line that must begin with "---" or "###" is written with a leading backslash.
Without an args section, a case with a program section runs "zelk PROGRAM".
A status of -N means killed by signal N.  A stream set by "--- process" is not compared (but a
terminal standard error is).
In the expected stdout and stderr, @ZELK_VERSION@ stands for the version in the top CMakeLists.txt
(its project() line) and @ZELK_RELEASE_MONTH@ for the month of its ZELK_RELEASE_DATE ("Dec 2026").

Each case runs with a 10-second timeout (ZELK_CASE_TIMEOUT overrides it, e.g. for sanitizer
builds).  A failing case names itself and shows the difference; the exit status is 1 when any
case fails, 2 when the file itself is malformed.
"""
import codecs
import difflib
import glob
import os
import re
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import tty

SINGLE = {'args', 'program', 'stdin', 'env', 'stdout', 'stderr', 'status', 'process', 'absent-after'}
NAMED = {'file', 'file-after'}
FLAGS = {'noeol', 'escaped'}


class CaseError(Exception):
    pass


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.sections = {}      # kind -> bytes
        self.files = []         # (name, bytes)
        self.files_after = []   # (name, bytes)


def section_bytes(lines, flags):
    text = ''.join(line + '\n' for line in lines)
    if 'noeol' in flags and text.endswith('\n'):
        text = text[:-1]
    data = text.encode('utf-8')
    if 'escaped' in flags:
        data = codecs.escape_decode(data)[0]
    return data


def parse_cases(path):
    with open(path, encoding='utf-8') as f:
        raw = f.read().split('\n')
    if raw and raw[-1] == '':
        raw.pop()
    cases = []
    case = None
    header = None   # (kind, name, flags, line number)
    body = []

    def close_section():
        if header is None:
            return
        kind, name, flags, lineno = header
        data = section_bytes(body, flags)
        if kind == 'file':
            case.files.append((name, data))
        elif kind == 'file-after':
            case.files_after.append((name, data))
        else:
            if kind in case.sections:
                raise CaseError('%s:%d: case "%s" has two %s sections' % (path, lineno, case.name, kind))
            case.sections[kind] = data

    for number, line in enumerate(raw, 1):
        if line.startswith('###'):
            close_section()
            header, body = None, []
            name = line[3:].strip()
            if not name:
                raise CaseError('%s:%d: case without a name' % (path, number))
            if any(c.name == name for c in cases):
                raise CaseError('%s:%d: case name "%s" used twice' % (path, number, name))
            case = Case(name, number)
            cases.append(case)
        elif case is None:
            continue   # comment before the first case
        elif line.startswith('---'):
            close_section()
            body = []
            words = line[3:].split()
            if not words:
                raise CaseError('%s:%d: section header without a name' % (path, number))
            kind, rest = words[0], words[1:]
            name = None
            if kind in NAMED:
                if not rest:
                    raise CaseError('%s:%d: "--- %s" needs a file name' % (path, number, kind))
                name, rest = rest[0], rest[1:]
            elif kind not in SINGLE:
                raise CaseError('%s:%d: unknown section "%s"' % (path, number, kind))
            bad = [w for w in rest if w not in FLAGS]
            if bad:
                raise CaseError('%s:%d: unknown section flag "%s"' % (path, number, bad[0]))
            header = (kind, name, set(rest), number)
        else:
            if header is None:
                raise CaseError('%s:%d: text outside a section in case "%s"' % (path, number, case.name))
            if line.startswith('\\---') or line.startswith('\\###'):
                line = line[1:]
            body.append(line)
    close_section()
    return cases


MONTHS = ('Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec')
_release = None


def release_words():
    """The @NAME@ words of the expected output, read once from the top CMakeLists.txt."""
    global _release
    if _release is None:
        top = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'CMakeLists.txt')
        with open(top, encoding='utf-8') as f:
            text = f.read()
        version = re.search(r'^project\(zelk VERSION ([0-9.]+)\b', text, re.M)
        date = re.search(r'^set\(ZELK_RELEASE_DATE ([0-9]{4})-([0-9]{2})-[0-9]{2}\)', text, re.M)
        if not version or not date:
            raise CaseError('%s: no "project(zelk VERSION ...)" or "set(ZELK_RELEASE_DATE ...)" line' % top)
        _release = {
            b'@ZELK_VERSION@': version.group(1).encode(),
            b'@ZELK_RELEASE_MONTH@': ('%s %s' % (MONTHS[int(date.group(2)) - 1], date.group(1))).encode(),
        }
    return _release


def expected_output(case, label):
    data = case.sections.get(label, b'')
    if b'@ZELK_' in data:
        for word, value in release_words().items():
            data = data.replace(word, value)
    return data


def case_arguments(case):
    program = case.sections.get('program')
    if program is not None:
        program = program.decode('utf-8', 'surrogateescape')
        if program.endswith('\n'):
            program = program[:-1]
    if 'args' not in case.sections:
        return [program] if program is not None else []
    words = shlex.split(case.sections['args'].decode('utf-8', 'surrogateescape'))
    if '@prog' in words and program is None:
        raise CaseError('case "%s" uses @prog but has no program section' % case.name)
    return [program if w == '@prog' else w for w in words]


def case_environment(case):
    env = {
        'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
        'HOME': os.environ.get('HOME', '/'),
        'LANG': 'C',
    }
    for line in case.sections.get('env', b'').decode('utf-8', 'surrogateescape').split('\n'):
        if not line:
            continue
        if line.startswith('-'):
            env.pop(line[1:], None)
        elif '=' in line:
            name, value = line.split('=', 1)
            env[name] = value
        else:
            raise CaseError('case "%s": env line "%s" is neither NAME=value nor -NAME' % (case.name, line))
    return env


STREAMS = {'stdin': 0, 'stdout': 1, 'stderr': 2}


def process_setup(case):
    """The "--- process" settings: (stream fd -> 'closed' | 'broken-pipe' | 'terminal' | path,
    ignored signals, file size limit or None, name to start zelk under or None)."""
    streams, ignored, fsize, invoked_as, memory = {}, [], None, None, None
    for line in case.sections.get('process', b'').decode().split('\n'):
        words = line.split()
        if not words:
            continue
        if len(words) == 2 and words[0] in STREAMS:
            streams[STREAMS[words[0]]] = words[1]
        elif len(words) == 2 and words[0] == 'ignore' and hasattr(signal, words[1]):
            ignored.append(getattr(signal, words[1]))
        elif len(words) == 2 and words[0] == 'fsize' and words[1].isdigit():
            fsize = int(words[1])
        elif len(words) == 2 and words[0] == 'invoked-as' and '/' not in words[1]:
            invoked_as = words[1]
        elif len(words) == 2 and words[0] == 'memory' and words[1].isdigit():
            memory = int(words[1])
        else:
            raise CaseError('case "%s": process line "%s" is not understood' % (case.name, line))
    return streams, ignored, fsize, invoked_as, memory


_sanitized = {}


def sanitized(zelk):
    """Whether zelk is built with AddressSanitizer."""
    if zelk not in _sanitized:
        with open(zelk, 'rb') as f:
            _sanitized[zelk] = b'__asan_init' in f.read()
    return _sanitized[zelk]


ASAN_ALLOCATION_WARNING = re.compile(rb'==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n')


def start_process(case, streams, ignored, fsize, terminal, address_space=None):
    """The child's side of "--- process", run between fork and exec."""
    def setup():
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            signal.signal(s, signal.SIG_DFL)
        for s in ignored:
            signal.signal(s, signal.SIG_IGN)
        if fsize is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        for fd, target in streams.items():
            if target == 'closed':
                os.close(fd)
            elif fd == 2 and target == 'stdout':
                os.dup2(1, 2)
            elif target == 'terminal':
                os.dup2(terminal, fd)
            elif target == 'broken-pipe':
                r, w = os.pipe()
                os.close(r)
                os.dup2(w, fd)
                os.close(w)
            else:
                t = os.open(target, os.O_RDONLY if fd == 0 else os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(t, fd)
                os.close(t)
    return setup


def visible_lines(data):
    """Lines for a diff, with control bytes shown and a missing final newline marked."""
    text = data.decode('utf-8', 'backslashreplace')
    out = []
    for line in text.splitlines(keepends=True):
        ended = line.endswith('\n')
        body = line[:-1] if ended else line
        shown = ''.join(c if c == '\t' or c >= ' ' else '\\x%02x' % ord(c) for c in body)
        out.append(shown + ('\n' if ended else '  [no newline at end]\n'))
    return out


def difference(label, expected, actual):
    diff = difflib.unified_diff(visible_lines(expected), visible_lines(actual),
                                'expected ' + label, 'actual ' + label)
    return ''.join(diff)


def run_case(zelk, case, timeout):
    problems = []
    args = case_arguments(case)
    env = case_environment(case)
    with tempfile.TemporaryDirectory(prefix='zelk-case-') as work:
        for name, data in case.files:
            path = os.path.join(work, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(data)
        stdin = case.sections.get('stdin')
        streams, ignored, fsize, invoked_as, memory = process_setup(case)
        master = terminal = None
        if 'terminal' in streams.values():
            master, terminal = os.openpty()
            tty.setraw(terminal)   # the bytes as written, no CR added before LF
        address_space = None
        if memory is not None:
            if sanitized(zelk):
                env['ASAN_OPTIONS'] = ':'.join(filter(None, [os.environ.get('ASAN_OPTIONS', ''),
                                                            'allocator_may_return_null=1',
                                                            'max_allocation_size_mb=%d' % memory]))
            else:
                address_space = memory << 20
        setup = (start_process(case, streams, ignored, fsize, terminal, address_space)
                 if 'process' in case.sections else None)
        command = zelk
        if invoked_as:
            command = os.path.join(work, invoked_as)
            os.symlink(zelk, command)
        try:
            run = subprocess.run([command] + args, cwd=work, env=env, timeout=timeout,
                                 input=stdin if stdin is not None else None,
                                 stdin=None if stdin is not None else subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=setup,
                                 pass_fds=(terminal,) if terminal is not None else ())
        except subprocess.TimeoutExpired as e:
            for fd in (master, terminal):
                if fd is not None:
                    os.close(fd)
            problems.append('timed out after %g seconds' % timeout)
            for label, got in (('stdout', e.stdout), ('stderr', e.stderr)):
                if got:
                    problems.append('%s so far:\n%s' % (label, ''.join(visible_lines(got))))
            return problems
        on_terminal = b''
        if terminal is not None:
            os.close(terminal)
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:   # EIO: the last writer has gone
                    break
                if not chunk:
                    break
                on_terminal += chunk
            os.close(master)
        for label in ('stdout', 'stderr'):
            target = streams.get(STREAMS[label])
            if target is not None and target != 'terminal':
                continue
            expected = expected_output(case, label)
            actual = run.stdout if label == 'stdout' else run.stderr
            if target == 'terminal':
                actual = on_terminal
            if label == 'stderr' and memory is not None and sanitized(zelk):
                actual = ASAN_ALLOCATION_WARNING.sub(b'', actual)
            if expected != actual:
                problems.append(difference(label, expected, actual))
        status_text = case.sections.get('status', b'0').decode().strip()
        try:
            expected_status = int(status_text)
        except ValueError:
            raise CaseError('case "%s": status "%s" is not a number' % (case.name, status_text))
        if run.returncode != expected_status:
            got = run.returncode
            shown = 'killed by signal %d' % -got if got < 0 else str(got)
            problems.append('status: expected %d, got %s' % (expected_status, shown))
        for name, expected in case.files_after:
            path = os.path.join(work, name)
            if not os.path.isfile(path):
                problems.append('file %s: expected after the run, but it does not exist' % name)
                continue
            with open(path, 'rb') as f:
                actual = f.read()
            if actual != expected:
                problems.append(difference('file ' + name, expected, actual))
        for pattern in case.sections.get('absent-after', b'').decode().split('\n'):
            if pattern:
                for path in glob.glob(os.path.join(work, pattern)):
                    problems.append('file %s: left behind' % os.path.relpath(path, work))
    return problems


def main(argv):
    args = argv[1:]
    listing = '--list' in args
    args = [a for a in args if a != '--list']
    pattern = None
    if '-k' in args:
        k = args.index('-k')
        pattern = args[k + 1]
        del args[k:k + 2]
    if len(args) != 2:
        sys.stderr.write('usage: run_cases.py ZELK FILE.cases [-k TEXT] [--list]\n')
        return 2
    zelk, path = os.path.abspath(args[0]), args[1]
    try:
        cases = parse_cases(path)
    except CaseError as e:
        sys.stderr.write('%s\n' % e)
        return 2
    if pattern:
        cases = [c for c in cases if pattern in c.name]
    if listing:
        for c in cases:
            print(c.name)
        return 0
    timeout = float(os.environ.get('ZELK_CASE_TIMEOUT', '10'))
    area = os.path.basename(path)
    failed = []
    for case in cases:
        try:
            problems = run_case(zelk, case, timeout)
        except CaseError as e:
            problems = [str(e)]
        if problems:
            failed.append(case.name)
            print('FAIL %s:%d: %s' % (area, case.line, case.name))
            for p in problems:
                print('    ' + p.rstrip('\n').replace('\n', '\n    '))
    print('%s: %d cases, %d passed, %d failed' % (area, len(cases), len(cases) - len(failed), len(failed)))
    for name in failed:
        print('  failed: %s' % name)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
