#!/usr/bin/env python3
"""Deterministic input data for the benchmarks: a log-like table of words and numbers.

    gen_data.py [LINES] [OUT]                   the table
    gen_data.py --wide RECORDS FIELDS OUT       records of FIELDS numbers each
    gen_data.py --prose LINES OUT               lines of English-like prose
    gen_data.py --long LINES OUT                LINES/1000 lines of 500 KB each
    gen_data.py --record LINES OUT              one record of LINES * 250 bytes
    gen_data.py --csv LINES OUT                 a CSV log, some fields quoted with commas
    gen_data.py --accented LINES OUT            the prose with accented, Greek and CJK words mixed in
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

# Prose vocabulary: common words, words in -ing (some after "th"), and a few with "zz".
PROSE = """the of and to in is was that for it with as on be at by this had not are but from or have
an they which one you were her all she there would their we him been has when who will more no if out
so said what up its about into than them can only other new some could time these two may then do
first any my now such like our over man me even most made after also did many before must through
back years where much your way well down should because each just those people how too little state
good very make world still own see men work long get here between both life being under never day
same another know while last might us great old year off come since against go came right used take
three states himself few house use during without again place american around however home small
found thought went say part once general high upon school every does got united left number course
war until always away something fact though water less public put think almost hand enough far took
head yet government system better set told nothing night end why called didn't eyes find going look
asked later knew point next program city business give group toward young days let room president
side social present given several order national possible rather second face per among form often
early white case john become large big need four within felt along children saw best church ever
least power development light thing things thinking throwing thanking thriving thumping thundering
thrilling threatening thirsting theming thawing thinning themselves therefore thoroughly thousand
morning evening building nothing something anything everything during bring sing king ring spring
string wing swing sting thing's being doing going having making taking coming looking seeing saying
getting putting running sitting standing walking talking reading writing singing dancing playing
pizza puzzle puzzled dizzy jazz buzz buzzing fizz fizzes fizzing frizzy grizzly muzzle nozzle
drizzle blizzard embezzle razzle dazzle dazzling sizzle sizzling zigzag zizzi pazzo mezzo piazza
quiet river mountain valley forest ocean desert island village garden window kitchen table chair
letter number paper pencil market doctor teacher student sister brother mother father friend
orange yellow purple silver golden bright dark heavy simple strange gentle quick slow happy sad
""".split()

def csv_log(lines, out):
    """A CSV log: client, place, amount, status, note; about one field in five is quoted, most of
    those for a comma, some for a doubled quote."""
    rng = random.Random(20261224)
    clients = ["client%03d" % i for i in range(200)]
    places = ["Oslo", "Lyon", "Porto", "Cork", "Gent", "Bonn", "Turku", "Brno"]
    notes = ["ok", "late", "refund", "partial", "retry"]
    with open(out, "w") as f:
        for i in range(lines):
            place = rng.choice(places)
            if rng.random() < 0.4:
                place = '"%s, %s"' % (place, rng.choice(places))
            note = rng.choice(notes)
            if rng.random() < 0.1:
                note = '"said ""%s"" twice"' % note
            f.write("%d,%s,%s,%d.%02d,%d,%s\n" % (i, rng.choice(clients), place, rng.randrange(10000),
                                                   rng.randrange(100), rng.choice([200, 200, 404, 500]), note))

def prose(lines, out):
    """Lines of words from PROSE, for the text-searching workloads."""
    rng = random.Random(20261223)
    with open(out, "w") as f:
        for _ in range(lines):
            words = [rng.choice(PROSE) for _ in range(rng.randrange(6, 16))]
            if rng.randrange(4) == 0:
                words[0] = words[0].capitalize()
            line = " ".join(words)
            if rng.randrange(3) == 0:
                cut = rng.randrange(1, len(words))
                line = " ".join(words[:cut]) + ", " + " ".join(words[cut:])
            f.write(line + rng.choice([".", ".", "!", "?", ";"]) + "\n")

# Words of two-, three- and four-byte UTF-8 characters for the accented prose.
ACCENTED = """café naïve résumé déjà façade über straße señor año crème brûlée éclair fiancée
coöperate smörgåsbord jalapeño piñata élève garçon ça où été mañana zoë noël ångström
αλφα βήτα γάμμα δέλτα λόγος κόσμος ψυχή 日本 東京 漢字 文字 中文 한국어 서울 😀 🎉 ✓ €100
""".split()

def accented(lines, out):
    """The prose of prose() with about one word in four taken from ACCENTED."""
    rng = random.Random(20261225)
    with open(out, "w", encoding="utf-8") as f:
        for _ in range(lines):
            words = [rng.choice(ACCENTED) if rng.randrange(4) == 0 else rng.choice(PROSE)
                     for _ in range(rng.randrange(6, 16))]
            f.write(" ".join(words) + rng.choice([".", "!", "?"]) + "\n")

def long_text(rng, size):
    """size bytes of prose words, without line ends."""
    base = " ".join(rng.choice(PROSE) for _ in range(120000))[:500000]
    parts, total = [], 0
    while total < size:
        k = rng.randrange(len(base))
        piece = (base[k:] + " " + base[:k])[:size - total]
        parts.append(piece)
        total += len(piece)
    return "".join(parts)

def long_lines(lines, out):
    """Lines of 500 KB each, one for every 1000 lines of the table (200 for the default)."""
    rng = random.Random(20261226)
    with open(out, "w") as f:
        for _ in range(max(1, lines // 1000)):
            f.write(long_text(rng, 500000) + "\n")

def one_record(lines, out):
    """One record of 250 bytes for every line of the table (50 MB for the default)."""
    rng = random.Random(20261227)
    with open(out, "w") as f:
        f.write(long_text(rng, lines * 250) + "\n")

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("--long", "--record"):
        (long_lines if sys.argv[1] == "--long" else one_record)(int(sys.argv[2]), sys.argv[3])
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "--accented":
        accented(int(sys.argv[2]), sys.argv[3])
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "--csv":
        csv_log(int(sys.argv[2]), sys.argv[3])
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "--wide":
        wide(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) > 1 and sys.argv[1] == "--prose":
        prose(int(sys.argv[2]), sys.argv[3])
    else:
        main()
