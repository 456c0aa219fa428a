#!/usr/bin/env python3
"""Checks that every #include "..." under interpreter/ points to the same layer or a lower one.

    python3 scripts/check_layers.py            check (status 1 on an upward include)
    python3 scripts/check_layers.py --list     print every upward include, in the allow-list format
    python3 scripts/check_layers.py --why FILE print the layer given to FILE and where it came from

--root DIR and --exceptions FILE (before the rest) check another tree, as the script's test does.

Each file's layer is its folder (LAYERS, lowest first).  An upward include is
allowed only while it is listed in scripts/layer_exceptions.txt ("from -> to", paths relative to
interpreter/, '#' starts a comment); a listed include that no longer occurs is reported as stale,
so the list shrinks as the upward includes are removed.
"""

import os
import re
import sys

# The folders of interpreter/, lowest first: a folder is its layer.
LAYERS = (
    "values",     # pool, cells and strings, conversions, number text, character classes, the error door
    "regex",      # the regular-expression engine: lexer, compiler, automaton, matcher; stands alone
    "data",       # what a program names and reads: symbols, arrays, variables, records, separators, regex casts, splitters
    "io",         # record input, the output-file table, commands, outputs
    "builtins",   # built-in functions, print and printf
    "engine",     # the Program, its opcodes and the loop that runs it
    "compiler",   # scanner, grammar, code generation: builds a Program
    "startup",    # the command line and the order of the phases
)

# Generated files that live in the build tree, by stem.
LAYER_OF_GENERATED = {
    "grammar.tab": "compiler",   # from compiler/grammar.y
    "version": "startup",        # from startup/version.h.in
}

SOURCE_SUFFIXES = (".h", ".cpp", ".def", ".y")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def stem(path):
    return os.path.splitext(path)[0]


def layer_of(path):
    """Layer index and the rule that gave it, or (None, reason)."""
    if stem(path) in LAYER_OF_GENERATED:
        return LAYERS.index(LAYER_OF_GENERATED[stem(path)]), "generated"
    folder = path.split("/", 1)[0] if "/" in path else ""
    if folder in LAYERS:
        return LAYERS.index(folder), "folder " + folder + "/"
    return None, "no layer for " + path


def sources(root):
    for folder, _dirs, names in os.walk(root):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def includes(root, path):
    """(line number, included path relative to root) for each quoted include of path."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE_LINE.match(line)
            if not m:
                continue
            target = m.group(1)
            # Quoted includes are found next to the includer first, then from interpreter/.
            beside = os.path.normpath(os.path.join(os.path.dirname(path), target)).replace(os.sep, "/")
            if "/" in path and os.path.exists(os.path.join(root, beside)):
                target = beside
            yield number, target


def read_exceptions(path):
    allowed = {}
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = [p.strip() for p in line.split("->")]
            if len(parts) != 2 or not all(parts):
                sys.exit(f"{path}:{number}: expected 'from -> to', got: {line}")
            allowed[(parts[0], parts[1])] = number
    return allowed


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    root = os.path.join(top, "interpreter")
    exceptions_file = os.path.join(top, "scripts", "layer_exceptions.txt")
    while len(argv) >= 2 and argv[0] in ("--root", "--exceptions"):
        if argv[0] == "--root":
            root = argv[1]
        else:
            exceptions_file = argv[1]
        argv = argv[2:]

    if len(argv) == 2 and argv[0] == "--why":
        layer, rule = layer_of(argv[1])
        print(f"{argv[1]}: {LAYERS[layer] if layer is not None else '?'} ({rule})")
        return 0 if layer is not None else 1
    listing = argv == ["--list"]
    if argv and not listing:
        print(__doc__.strip(), file=sys.stderr)
        return 2

    allowed = read_exceptions(exceptions_file)
    seen = set()
    failures = []
    for path in sources(root):
        from_layer, rule = layer_of(path)
        if from_layer is None:
            failures.append(f"interpreter/{path}: {rule}: put it in one of the folders of LAYERS in {__file__}")
            continue
        for number, target in includes(root, path):
            to_layer, rule = layer_of(target)
            if to_layer is None:
                failures.append(f"interpreter/{path}:{number}: includes \"{target}\": {rule}")
                continue
            if to_layer <= from_layer:
                continue
            edge = (path, target)
            if listing:
                print(f"{path} -> {target}")
            elif edge in allowed:
                seen.add(edge)
            else:
                failures.append(f"interpreter/{path}:{number}: upward include of \"{target}\" "
                                f"({LAYERS[from_layer]} -> {LAYERS[to_layer]})")
    if listing:
        return 0

    for edge, number in sorted(allowed.items(), key=lambda item: item[1]):
        if edge not in seen:
            print(f"warning: {os.path.basename(exceptions_file)}:{number}: stale, no longer included: "
                  f"{edge[0]} -> {edge[1]} (delete the line)")
    for failure in failures:
        print(failure)
    if failures:
        print(f"check_layers: {len(failures)} fault(s); the layers, lowest first: " + ", ".join(LAYERS))
        return 1
    if seen:
        print(f"check_layers: no upward include beyond the {len(seen)} still allowed")
    else:
        print("check_layers: no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
