#!/usr/bin/env python3
"""Installs the build into a temporary DESTDIR and checks what a user gets.

Usage: check_install.py CMAKE BUILD_DIR VERSION RELEASE_DATE

The installed zelk runs, its manual page formats cleanly and reads with man -l, the documents
and examples are there, the version report and the page's footer name the release (VERSION and
RELEASE_DATE, which CMake passes from its project), and the installer's distribution disk works from where it is installed
(and is not in the binary directory, where it would shadow install(1)).
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

PREFIX = "/usr"
SKIP = 77


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, **kwargs)


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmake, build, release_version, release_date = argv[1:]
    missing = [tool for tool in ("man", "groff") if not shutil.which(tool)]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return SKIP
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
        return condition

    with tempfile.TemporaryDirectory(prefix="zelk_destdir_") as destdir:
        env = dict(os.environ, DESTDIR=destdir)
        done = run([cmake, "--install", build, "--prefix", PREFIX], env=env)
        if not check(done.returncode == 0, "cmake --install failed:\n" + done.stderr.decode(errors="replace")):
            return report(failures)
        top = destdir + PREFIX

        for name in ("bin/zelk", "share/man/man1/zelk.1.gz", "share/doc/zelk/README.md", "share/doc/zelk/copyright",
                     "share/doc/zelk/changelog.gz", "share/doc/zelk/examples/orders.awk",
                     "share/doc/zelk/examples/wordcount.sh", "lib/zelk/varnelle-disk/install",
                     "lib/zelk/varnelle-disk/INSTALL.DAT", "lib/zelk/varnelle-disk/INSTALL2.EXE"):
            check(os.path.isfile(os.path.join(top, name)), name + " is not installed")
        check(os.access(os.path.join(top, "share/doc/zelk/examples/wordcount.sh"), os.X_OK),
              "examples/wordcount.sh is installed without its execute bit")
        check(not os.path.exists(os.path.join(top, "bin/install")), "bin/install would shadow install(1)")
        check(not os.path.exists(os.path.join(top, "share/zelk")), "share/zelk holds files (a program belongs in lib/)")
        with open(os.path.join(top, "share/doc/zelk/copyright")) as f:
            copyright_text = f.read()
        check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
              and "\nLicense: Expat\n Permission is hereby granted" in copyright_text,
              "copyright is not a machine-readable file with the licence")
        with gzip.open(os.path.join(top, "share/doc/zelk/changelog.gz"), "rt") as f:
            changelog = f.read()
        check(changelog.startswith("zelk (%s) unstable; urgency=medium\n\n  zelk NEWS" % release_version),
              "changelog.gz does not begin with this version's entry: %r" % changelog[:80])
        installed = [os.path.join(d, f) for d, _, fs in os.walk(destdir) for f in fs]
        check(all(path.startswith(top + "/") for path in installed), "files installed outside the prefix")

        zelk = os.path.join(top, "bin/zelk")
        examples = os.path.join(top, "share/doc/zelk/examples")
        result = run([zelk, "-F:", "-f", os.path.join(examples, "orders.awk"), os.path.join(examples, "orders.txt")])
        check(result.returncode == 0 and result.stdout.endswith(b"all orders total 916.24\n"),
              "the installed zelk does not run the installed example: %r" % (result,))
        version = run([zelk, "-W", "version"])
        check(version.stdout.startswith(b"zelk %sLMDOS " % release_version.encode()),
              "version report: %r" % version.stdout)

        page = os.path.join(top, "share/man/man1/zelk.1.gz")
        with gzip.open(page) as f:
            lint = run(["groff", "-man", "-ww", "-z"], input=f.read())
        check(lint.returncode == 0 and not lint.stderr, "groff -man -ww -z warns:\n" + lint.stderr.decode())
        shown = run(["man", "-l", page], env=dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80",
                                                  LC_ALL="C.UTF-8"))
        text = shown.stdout.decode(errors="replace")
        check(shown.returncode == 0 and not shown.stderr, "man -l failed: " + shown.stderr.decode(errors="replace"))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "LIMITS",
                        "DIFFERENCES FROM OTHER AWKS", "EXAMPLES", "ZELK AS AWK", "FILES", "AUTHORS",
                        "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"):
            check("\n" + section + "\n" in text, "man -l shows no section " + section)
        footer = text.rstrip("\n").rsplit("\n", 1)[-1].split()
        check(footer[:3] == ["zelk", release_version, release_date], "the page's footer: %r" % footer)

        # The disk from its installed place, with its keys from a pipe: Enter at every question.
        disk = os.path.join(top, "lib/zelk/varnelle-disk")
        hard_disk = os.path.join(destdir, "hd")
        os.mkdir(hard_disk)
        stage = run([os.path.join(disk, "install")], input=b"\n\n\n\n ", cwd=disk,
                    env=dict(os.environ, DOS_DRIVES="A=%s;C=%s" % (disk, hard_disk), DOS_FREE_BYTES_C="1048576"))
        check(stage.returncode == 0 and b"INSTALL2: argument 2: C:\\VARN\n" in stage.stdout
              and os.path.isdir(os.path.join(hard_disk, "VARN")),
              "the installed disk does not install: %r" % (stage,))
    return report(failures)


def report(failures):
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("ok: installed tree checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
