#!/usr/bin/env python3
"""Makes the .deb with CPack and checks what dpkg gets.

Usage: check_deb.py CPACK BUILD_DIR

The package holds the files where a Debian user looks for them (the installer's disk under
usr/lib, the manual page compressed, copyright and changelog.gz, lintian's overrides), its
binaries are stripped and bound at start-up (BIND_NOW), it names a maintainer with an address
and its library dependencies, and its maintainer scripts offer zelk as an awk below every
Debian awk and withdraw it on removal. As root, the package is installed
with dpkg --root into a scratch root that already has an awk (at priority 0, the lowest a Debian
awk has), the alternative is checked, chosen and removed with the package, and nothing of the
package is left behind. Elsewhere only the scripts' text is checked.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FILES = ("usr/bin/zelk", "usr/lib/zelk/varnelle-disk/install", "usr/lib/zelk/varnelle-disk/INSTALL.DAT",
         "usr/lib/zelk/varnelle-disk/INSTALL2.EXE", "usr/share/man/man1/zelk.1.gz",
         "usr/share/doc/zelk/copyright", "usr/share/doc/zelk/changelog.gz", "usr/share/doc/zelk/README.md",
         "usr/share/doc/zelk/examples/orders.awk", "usr/share/lintian/overrides/zelk")
INSTALL_LINE = re.compile(r"update-alternatives --install /usr/bin/awk awk /usr/bin/zelk (-?\d+) \\\n"
                          r"\s+--slave /usr/share/man/man1/awk\.1\.gz awk\.1\.gz /usr/share/man/man1/zelk\.1\.gz\n")
REMOVE_LINE = "update-alternatives --remove awk /usr/bin/zelk\n"


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, text=True, **kwargs)


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition


def check_package(check, deb, work):
    listing = run(["dpkg-deb", "--contents", deb]).stdout
    names = {line.split()[-1].lstrip("./").rstrip("/") for line in listing.splitlines()}
    for name in FILES:
        check(name in names, name + " is not in the package")
    check(not any(n.startswith("usr/share/zelk") for n in names), "the package still has usr/share/zelk")
    maintainer = run(["dpkg-deb", "--field", deb, "Maintainer"]).stdout.strip()
    check(re.fullmatch(r"[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>", maintainer), "Maintainer: %r" % maintainer)
    depends = run(["dpkg-deb", "--field", deb, "Depends"]).stdout
    check("libc6" in depends, "Depends names no libc6: %r" % depends)

    # The binaries as shipped: relocations bound at start-up (then made read-only), and stripped
    # as Debian strips them, without the compiler's .comment section.
    unpacked = os.path.join(work, "unpacked")
    run(["dpkg-deb", "--extract", deb, unpacked])
    for name in ("usr/bin/zelk", "usr/lib/zelk/varnelle-disk/install"):
        path = os.path.join(unpacked, name)
        dynamic = run(["readelf", "--dynamic", path]).stdout
        check("BIND_NOW" in dynamic, name + " is not linked with -z now (no BIND_NOW)")
        sections = run(["readelf", "--section-headers", "--wide", path]).stdout
        check(" .comment " not in sections and " .symtab " not in sections, name + " is not stripped")

    control = os.path.join(work, "control")
    run(["dpkg-deb", "--control", deb, control])
    scripts = {}
    for name in ("postinst", "prerm"):
        path = os.path.join(control, name)
        if not check(os.path.isfile(path) and os.access(path, os.X_OK), name + " is missing or not executable"):
            continue
        with open(path) as f:
            scripts[name] = f.read()
        check(run(["sh", "-n", path]).returncode == 0, name + " is not valid shell")
        check("\nset -e\n" in scripts[name], name + " does not stop on the first failure (set -e)")
    installed = INSTALL_LINE.search(scripts.get("postinst", ""))
    if check(installed, "postinst registers no awk alternative with its manual page"):
        check(int(installed.group(1)) < 0, "the awk alternative's priority %s is not below every Debian awk (0)"
              % installed.group(1))
    prerm = scripts.get("prerm", "")
    check(REMOVE_LINE in prerm and '"$1" = remove' in prerm, "prerm does not withdraw the awk alternative on remove")


def alternative(root, name):
    """(mode, {alternative: priority}) from update-alternatives' database in root."""
    path = os.path.join(root, "var/lib/dpkg/alternatives", name)
    if not os.path.exists(path):
        return None, {}
    with open(path) as f:
        lines = f.read().split("\n")
    mode, slaves, rest = lines[0], 0, lines[2:]
    while rest[0]:   # slave name, slave link
        slaves += 1
        rest = rest[2:]
    rest = rest[1:]
    choices = {}
    while rest and rest[0]:   # path, priority, one path per slave
        choices[rest[0]] = int(rest[1])
        rest = rest[2 + slaves:]
    return mode, choices


def check_dpkg_root(check, deb, work):
    root = os.path.join(work, "root")
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/alternatives", "etc/alternatives",
              "usr/bin", "usr/share/man/man1"):
        os.makedirs(os.path.join(root, d))
    for name in ("var/lib/dpkg/status", "var/lib/dpkg/available", "usr/bin/stand-in-awk",
                 "usr/share/man/man1/stand-in-awk.1.gz"):
        open(os.path.join(root, name), "w").close()
    alternatives = ["update-alternatives", "--root", root, "--log", "/dev/null"]
    made = run(alternatives + ["--install", "/usr/bin/awk", "awk", "/usr/bin/stand-in-awk", "0", "--slave",
                               "/usr/share/man/man1/awk.1.gz", "awk.1.gz", "/usr/share/man/man1/stand-in-awk.1.gz"])
    if not check(made.returncode == 0, "the stand-in awk cannot be registered: " + made.stderr):
        return
    # The maintainer scripts run on this system with DPKG_ROOT set, which update-alternatives
    # follows; the dependencies (the C and C++ libraries) are not in the scratch root.
    dpkg = ["dpkg", "--root", root, "--log", "/dev/null", "--force-script-chrootless", "--force-depends"]
    done = run(dpkg + ["--install", deb])
    if not check(done.returncode == 0, "dpkg --install failed:\n" + done.stdout + done.stderr):
        return
    check(os.path.isfile(os.path.join(root, "usr/lib/zelk/varnelle-disk/install")), "the disk is not installed")
    mode, choices = alternative(root, "awk")
    check(choices.get("/usr/bin/zelk", 0) < 0, "zelk is not offered as awk below 0: %r" % choices)
    check(mode == "auto" and os.readlink(os.path.join(root, "etc/alternatives/awk")) == "/usr/bin/stand-in-awk",
          "installing zelk changed the chosen awk")
    chosen = run(alternatives + ["--set", "awk", "/usr/bin/zelk"])
    check(chosen.returncode == 0 and os.readlink(os.path.join(root, "etc/alternatives/awk")) == "/usr/bin/zelk"
          and os.readlink(os.path.join(root, "etc/alternatives/awk.1.gz")) == "/usr/share/man/man1/zelk.1.gz",
          "update-alternatives --set awk /usr/bin/zelk did not choose zelk and its page: " + chosen.stderr)

    done = run(dpkg + ["--purge", "zelk"])
    if not check(done.returncode == 0, "dpkg --purge failed:\n" + done.stdout + done.stderr):
        return
    mode, choices = alternative(root, "awk")
    check("/usr/bin/zelk" not in choices, "the awk alternative still offers zelk: %r" % choices)
    check(os.readlink(os.path.join(root, "etc/alternatives/awk")) == "/usr/bin/stand-in-awk",
          "removing zelk did not give awk back to the other awk")
    left = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
            if "zelk" in os.path.relpath(os.path.join(d, f), root)]
    check(not left, "left behind by dpkg --purge: %s" % " ".join(sorted(left)))


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cpack, build = argv[1], argv[2]
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "readelf") if not shutil.which(tool)]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return SKIP
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="zelk_deb_") as work:
        made = run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", work])
        debs = [f for f in os.listdir(work) if f.endswith(".deb")]
        if not check(made.returncode == 0 and len(debs) == 1, "cpack made no .deb:\n" + made.stdout + made.stderr):
            return report(check.failures, "")
        deb = os.path.join(work, debs[0])
        check_package(check, deb, work)
        how = "scripts' text only (not root)"
        if os.geteuid() == 0 and shutil.which("dpkg") and shutil.which("update-alternatives"):
            check_dpkg_root(check, deb, work)
            how = "installed and purged with dpkg --root"
    return report(check.failures, how)


def report(failures, how):
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("ok: package checked, " + how)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
