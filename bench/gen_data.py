#!/usr/bin/env python3
"""Deterministic input data for the benchmarks: a log-like table of words and numbers.

    gen_data.py [LINES] [OUT]                   the table
    gen_data.py --wide RECORDS FIELDS OUT       records of FIELDS numbers each
"""
import random
import sys

def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
    out = sys.argv[2] if len(sys.argv) > 2 else "data.txt"
    rng = random.Random(20261222)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
             "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma"]
    hosts = ["host%02d" % i for i in range(40)]
    with open(out, "w") as f:
        for i in range(lines):
            w = rng.sample(words, 4)
            f.write("%d %s %s %d.%02d %s %s GET /%s/%s %d\n" % (
                i, rng.choice(hosts), w[0], rng.randrange(10000), rng.randrange(100),
                w[1], w[2], w[3], rng.choice(words), rng.choice([200, 200, 200, 404, 500])))

def wide(records, fields, out):
    """Records of `fields` numbers each, for the field-assignment workloads."""
    rng = random.Random(20261223 + fields)
    with open(out, "w") as f:
        for _ in range(records):
            f.write(" ".join(str(rng.randrange(1000)) for _ in range(fields)) + "\n")

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--wide":
        wide(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        main()
