#!/usr/bin/env python3
"""Runs each workload on the generated data and reports wall time, CPU time and peak memory.

usage: bench/run.py ZELK [LINES] [REPEATS] [--profile dos|modern|both] [--only NAME,...]

Every workload runs in both profiles (the DOS dialect, then --modern) unless --profile names one;
--only runs the workloads named.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"

def run_once(cmd, stdin_path):
    """One run: wall time, CPU time and the peak resident memory of this run alone.

    A child's peak as the kernel reports it is at least the size of the process it was forked
    from, so when /usr/bin/time exists the peak is taken from it (a small process); otherwise
    it comes from wait4 and includes the size of this Python process."""
    with open(stdin_path, "rb") as inp, tempfile.TemporaryFile() as out, \
            tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile() as rss_file:
        timed = os.access(TIME, os.X_OK)
        full = [TIME, "-f", "%M", "-o", rss_file.name] + cmd if timed else cmd
        start = time.perf_counter()
        p = subprocess.Popen(full, stdin=inp, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        p.stdout, p.stderr = out.read(), err.read()
        rss = usage.ru_maxrss
        if timed:
            text = open(rss_file.name).read().split()
            rss = int(text[-1]) if text and text[-1].isdigit() else rss
    return p, wall, usage.ru_utime + usage.ru_stime, rss

def wide_file(fields, lines, tmp, here):
    """Records of `fields` numbers, as many as make about 10 fields per line of the table."""
    path = os.path.join(tmp, "wide%d.txt" % fields)
    if not os.path.exists(path):
        subprocess.run([sys.executable, str(here / "gen_data.py"), "--wide",
                        str(max(1, lines * 10 // fields)), str(fields), path], check=True)
    return path

# Operand words that stand for generated files: the gen_data.py option and the file's name.
GENERATED = {"TEXT": ("--prose", "prose.txt"), "CSV": ("--csv", "log.csv"),
             "ACCENTED": ("--accented", "accented.txt"), "LONGLINES": ("--long", "long.txt"),
             "ONERECORD": ("--record", "record.txt")}

def generated_file(word, lines, tmp, here):
    """As many lines of the kind `word` names as the table has lines, made once."""
    option, name = GENERATED[word]
    path = os.path.join(tmp, name)
    if not os.path.exists(path):
        subprocess.run([sys.executable, str(here / "gen_data.py"), option, str(lines), path], check=True)
    return path

def operands(prog, data, wide, generated):
    """A workload reads the data from its standard input, or from the operands named on a
    comment line "# operands: DATA ..." (DATA stands for the data file, WIDEn for records of n
    numbers, TEXT for the prose, ACCENTED for the prose with UTF-8 words, CSV for the CSV log;
    words beginning with - are options)."""
    def file_of(word):
        if word == "DATA":
            return data
        if word in GENERATED:
            return generated(word)
        return wide(int(word[4:])) if word.startswith("WIDE") else word
    for line in prog.read_text().splitlines():
        if line.startswith("# operands:"):
            return [file_of(word) for word in line.split()[2:]]
    return []

PROFILES = {"dos": [], "modern": ["--modern"]}

def main():
    args = sys.argv[1:]
    profiles = ["dos", "modern"]
    if "--profile" in args:
        k = args.index("--profile")
        choice = args[k + 1] if k + 1 < len(args) else ""
        del args[k:k + 2]
        if choice not in ("dos", "modern", "both"):
            print("--profile takes dos, modern or both", file=sys.stderr)
            return 2
        profiles = ["dos", "modern"] if choice == "both" else [choice]
    only = None
    if "--only" in args:
        k = args.index("--only")
        only = set(args[k + 1].split(",")) if k + 1 < len(args) else set()
        del args[k:k + 2]
    if len(args) < 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    zelk = os.path.abspath(args[0])
    lines = int(args[1]) if len(args) > 1 else 200000
    repeats = int(args[2]) if len(args) > 2 else 3
    here = pathlib.Path(__file__).resolve().parent
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.txt")
        subprocess.run([sys.executable, str(here / "gen_data.py"), str(lines), data], check=True)
        print("%-20s %-7s %10s %10s %10s  %s" % ("workload", "profile", "best wall", "best cpu", "max rss", "output"))
        status = 0
        runs = [(prog, name) for prog in sorted((here / "workloads").glob("*.awk")) for name in profiles
                if only is None or prog.stem in only]
        for prog, name in runs:
            best_wall = best_cpu = float("inf")
            out = ""
            for _ in range(repeats):
                wide = lambda fields: wide_file(fields, lines, tmp, here)
                generated = lambda word: generated_file(word, lines, tmp, here)
                p, wall, cpu, rss = run_once([zelk] + PROFILES[name] + ["-f", str(prog)] + operands(prog, data, wide, generated),
                                             data)
                if p.returncode != 0:
                    out = "FAILED (%d): %s" % (p.returncode, p.stderr.decode(errors="replace").strip()[:80])
                    status = 1
                    break
                best_wall, best_cpu = min(best_wall, wall), min(best_cpu, cpu)
                text = p.stdout.decode(errors="replace").strip().split("\n")
                out = text[0][:40] if len(text) == 1 else "%d lines" % len(text)
            print("%-20s %-7s %9.3fs %9.3fs %8dK  %s" % (prog.stem, name, best_wall, best_cpu, rss, out))
        return status

if __name__ == "__main__":
    sys.exit(main())
