#!/usr/bin/env python3
"""Runs each workload on the generated data and reports wall time, CPU time and peak memory.

usage: bench/run.py ZELK [LINES] [REPEATS]
"""
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

def run_once(cmd, stdin_path):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(stdin_path, "rb") as inp:
        p = subprocess.run(cmd, stdin=inp, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return p, wall, cpu, after.ru_maxrss

def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    zelk = os.path.abspath(sys.argv[1])
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    here = pathlib.Path(__file__).resolve().parent
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.txt")
        subprocess.run([sys.executable, str(here / "gen_data.py"), str(lines), data], check=True)
        print("%-20s %10s %10s %10s  %s" % ("workload", "best wall", "best cpu", "max rss", "output"))
        status = 0
        for prog in sorted((here / "workloads").glob("*.awk")):
            best_wall = best_cpu = float("inf")
            out = ""
            for _ in range(repeats):
                p, wall, cpu, rss = run_once([zelk, "-f", str(prog)], data)
                if p.returncode != 0:
                    out = "FAILED (%d): %s" % (p.returncode, p.stderr.decode(errors="replace").strip()[:80])
                    status = 1
                    break
                best_wall, best_cpu = min(best_wall, wall), min(best_cpu, cpu)
                text = p.stdout.decode(errors="replace").strip().split("\n")
                out = text[0][:40] if len(text) == 1 else "%d lines" % len(text)
            print("%-20s %9.3fs %9.3fs %8dK  %s" % (prog.stem, best_wall, best_cpu, rss, out))
        return status

if __name__ == "__main__":
    sys.exit(main())
