#!/usr/bin/env python3
"""Drives the built installer through a pseudo-terminal over temporary drives.

Usage: pty_tests.py INSTALL EXAMPLE_DIR [--list | --case NAME ...]

Each case sets up drive directories, types its keys into the terminal and
compares every byte the screen receives (echo and bells included) with the
expected text. The terminal's output translation of "\\n" is switched off so
the bytes are the program's own.
"""
import difflib
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time

BEL = b"\a"
RUB = b"\b \b"
ENTER = b"\r"
CTRL_C = b"\x03"
DEL = b"\x7f"  # what the Backspace key sends on most terminals: the pty's erase character
UP = b"\x1b[A"
F1 = b"\x1bOP"

CONFIG = b"Varnelle Test Edition\nVersion 2.5\n100\n"
PRODUCT = b"Product:   Varnelle Test Edition\nVersion:   Version 2.5\n"
DEFAULT_PRODUCT = b"Product:   Varnelle\nVersion:   \n"
PLENTY = str(10 * 1024 * 1024)  # 10240 KB

BANNER = b"\n\n\n\nQuillmere Corp. Product Installer\n\n"
INTRO = (b"\nThis program installs Varnelle on your hard disk.  If you have any problems\n"
         b"with the installation procedure, please contact your distributor or Quillmere\n"
         b"technical support (available 9am to 5pm Eastern time).\n\n"
         b"Prompt defaults are shown in square brackets.  Press return to accept\n"
         b"the default value.  Press Control-C at any prompt to abort.\n")
READY = (b"\nReady to install.\n\n"
         b"If you have licensed this copy of Varnelle, additional setup may be\n"
         b"necessary once this software installation process is complete.\n"
         b"Please consult the \"Getting Started\" document which accompanies your\n"
         b"licensed software.  Demonstration software requires no further setup.\n\n"
         b"Press any key to proceed with installation.\n\n")
MISSING_DIRECTORY = b"\nDirectory does not exist.\nCreate the directory? [Y] "
CANNOT_CREATE = b"\a\nCannot create this directory.  Please specify another path.\n"
PROBLEM = b"\a\nA problem occured during installation.\n"


def missing_config(name):
    return (b"\nUnable to open configuration file " + name + b".  Installation will use\n"
            b"default settings.\n" + DEFAULT_PRODUCT)


def opening(product=PRODUCT, source=b"A"):
    return BANNER + product + INTRO + b"\nInstalling from drive " + source + b".\n"


def drive(default, typed):
    return b"\nInstall onto which drive? [" + default + b":] " + typed


def directory(echo):
    return b"\nInstall into which directory? [\\VARN] " + echo + b"\n"


def confirm(path, answer=b"Y\n"):
    return b"\nVarnelle will be installed in " + path + b".  Ok? [Y] " + answer


def not_enough(required, letter, available):
    return (b"\a\nInstallation requires " + required + b" KB free on drive " + letter + b".\n"
            b"Only " + available + b" KB are available -- there is not enough space.\n"
            b"\nPress Control-C to quit installation, or specify a new drive.\n")


def second_stage(cwd, target):
    """What the example's stand-in second stage prints; @ is the temporary root."""
    return (b"INSTALL2: directory <root>/" + cwd + b"\n"
            b"INSTALL2: argument 1: -D\n"
            b"INSTALL2: argument 2: " + target + b"\n")


# The usual way through: C, \VARN, confirmed, created, handed over.
VARN_KEYS = ENTER + ENTER + ENTER + ENTER + b" "
VARN_SCREEN = (drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN")
               + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/VARN", b"C:\\VARN"))

# A stand-in command interpreter: shows what it was given and the words a
# shell would make of the line.
COMSPEC_SCRIPT = """#!/bin/sh
printf 'COMSPEC: %s\\n' "$@"
eval "set -- $2"
for word in "$@"; do printf 'WORD: %s\\n' "$word"; done
printf 'CWD: %s\\n' "$(pwd)"
"""

CASES = [
    dict(name="floppy_default_full_installation",
         keys=VARN_KEYS,
         screen=opening() + VARN_SCREEN,
         present=["hd/VARN"]),
    dict(name="current_drive_is_default",
         drives={"A": "disk", "C": "hd", "D": "work"}, cwd="work",
         keys=ENTER + b"tools" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"D", b"D:\n") + directory(b"\\TOOLS") + confirm(b"D:\\TOOLS")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"work/TOOLS", b"D:\\TOOLS"),
         present=["work/TOOLS"]),
    dict(name="lower_case_drive_and_refused_drive_keys",
         drives={"A": "disk", "C": "hd", "D": "work"},
         keys=b"1.,:" + UP + F1 + b"d" + b"tools" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", BEL * 6 + b"D:\n") + directory(b"\\TOOLS") + confirm(b"D:\\TOOLS")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"work/TOOLS", b"D:\\TOOLS")),
    dict(name="refused_and_accepted_directory_keys",
         keys=ENTER + b". *?+,:/" + UP + F1 + b"!#$%&()-@^_{}~" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(BEL * 10 + b"\\!#$%&()-@^_{}~")
         + confirm(b"C:\\!#$%&()-@^_{}~") + MISSING_DIRECTORY + b"Y\n" + READY
         + second_stage(b"hd/!#$%&()-@^_{}~", b"C:\\!#$%&()-@^_{}~"),
         present=["hd/!#$%&()-@^_{}~"]),
    dict(name="double_backslash_refused_trailing_one_dropped",
         keys=ENTER + b"a\\\\" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\A\\" + BEL + RUB) + confirm(b"C:\\A")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/A", b"C:\\A")),
    dict(name="lone_backslash_is_the_root",
         keys=ENTER + b"\\" + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\") + confirm(b"C:\\")
         + READY + second_stage(b"hd", b"C:\\")),
    dict(name="backspace_editing",
         keys=ENTER + b"\bab\b\b\b\bx" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(BEL + b"\\AB" + RUB * 3 + BEL + b"\\X")
         + confirm(b"C:\\X") + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/X", b"C:\\X")),
    dict(name="terminal_erase_key_is_backspace",
         keys=ENTER + DEL + b"ab" + DEL + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(BEL + b"\\AB" + RUB) + confirm(b"C:\\A")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/A", b"C:\\A")),
    dict(name="directory_field_holds_66_characters",
         keys=ENTER + b"a" * 70 + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\" + b"A" * 65 + BEL * 5)
         + confirm(b"C:\\" + b"A" * 65) + MISSING_DIRECTORY + b"Y\n" + READY
         + second_stage(b"hd/" + b"A" * 65, b"C:\\" + b"A" * 65)),
    dict(name="existing_directory_matched_case_insensitively",
         dirs=["hd/varn"],
         keys=ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN")
         + READY + second_stage(b"hd/varn", b"C:\\VARN"),
         absent=["hd/VARN"]),
    dict(name="every_level_created",
         dirs=["hd/a"],
         keys=ENTER + b"a\\b\\c" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\A\\B\\C") + confirm(b"C:\\A\\B\\C")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/a/B/C", b"C:\\A\\B\\C"),
         present=["hd/a/B/C"], absent=["hd/A"]),
    dict(name="confirmation_refused_keys_and_no",
         keys=ENTER + b"one" + ENTER + b"q" + UP + b"n" + ENTER + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\ONE") + confirm(b"C:\\ONE", BEL * 2 + b"N\n")
         + VARN_SCREEN,
         absent=["hd/ONE"]),
    dict(name="creation_refused",
         keys=ENTER + ENTER + ENTER + b"n" + ENTER + b"\\" + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN") + MISSING_DIRECTORY
         + b"N\n\a\nPlease specify another path.\n"
         + drive(b"C", b"C:\n") + directory(b"\\") + confirm(b"C:\\") + READY + second_stage(b"hd", b"C:\\"),
         absent=["hd/VARN"]),
    dict(name="creation_fails",
         files={"hd/X": b"a file, not a directory\n"},
         keys=ENTER + b"x\\y" + ENTER + ENTER + ENTER + ENTER + b"\\" + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\X\\Y") + confirm(b"C:\\X\\Y") + MISSING_DIRECTORY
         + b"Y\n\a\nCannot create this directory.  Please specify another path.\n"
         + drive(b"C", b"C:\n") + directory(b"\\") + confirm(b"C:\\") + READY + second_stage(b"hd", b"C:\\")),
    dict(name="invalid_drive",
         keys=b"q" + ENTER + ENTER + VARN_KEYS,
         screen=opening() + drive(b"C", b"Q:\n") + directory(b"") + confirm(b"Q:\\VARN")
         + b"\a\nDrive Q is not valid.\n" + VARN_SCREEN),
    dict(name="not_enough_space",
         drives={"A": "disk", "C": "hd", "D": "work"},
         env={"DOS_FREE_BYTES_C": str(100 * 1024 - 1)},
         keys=ENTER + ENTER + ENTER + b"d" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN")
         + not_enough(b"100", b"C", b"99")
         + drive(b"C", b"D:\n") + directory(b"") + confirm(b"D:\\VARN") + MISSING_DIRECTORY + b"Y\n"
         + READY + second_stage(b"work/VARN", b"D:\\VARN"),
         absent=["hd/VARN"]),
    dict(name="nothing_required_accepts_a_full_drive",
         files={"disk/INSTALL.DAT": b"Varnelle\nDemo\n0\n"},
         env={"DOS_FREE_BYTES_C": "0"},
         keys=VARN_KEYS,
         screen=opening(b"Product:   Varnelle\nVersion:   Demo\n") + VARN_SCREEN),
    dict(name="default_one_kb_refuses_1023_bytes",
         files={"disk/INSTALL.DAT": None},
         drives={"A": "disk", "C": "hd", "D": "work"},
         env={"DOS_FREE_BYTES_C": "1023", "DOS_FREE_BYTES_D": "1024"},
         keys=ENTER + ENTER + ENTER + b"d" + ENTER + ENTER + ENTER + b"x",
         screen=opening(missing_config(b"A:INSTALL.DAT"))
         + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN") + not_enough(b"1", b"C", b"0")
         + drive(b"C", b"D:\n") + directory(b"") + confirm(b"D:\\VARN") + MISSING_DIRECTORY + b"Y\n"
         + READY + second_stage(b"work/VARN", b"D:\\VARN")),
    dict(name="configuration_read_as_is",
         files={"disk/install.dat": b"Varnelle Pro\r\nRelease 7\r\n\t  7\r\nignored\r\n", "disk/INSTALL.DAT": None},
         env={"DOS_FREE_BYTES_C": str(7 * 1024)},
         keys=VARN_KEYS,
         screen=opening(b"Product:   Varnelle Pro\r\nVersion:   Release 7\r\n") + VARN_SCREEN),
    # A 77-character line and CR LF fill the 78 characters as DOS reads them: the
    # CR belongs to the line end, and the version and size stay in their places.
    dict(name="configuration_with_dos_line_ends_at_the_limit",
         files={"disk/INSTALL.DAT": b"P" * 77 + b"\r\nVersion 9\r\n2048\r\n"},
         drives={"A": "disk", "C": "hd", "D": "work"},
         env={"DOS_FREE_BYTES_C": str(2047 * 1024)},
         keys=ENTER + ENTER + ENTER + b"d" + ENTER + ENTER + ENTER + b"x",
         screen=opening(b"Product:   " + b"P" * 77 + b"\r\nVersion:   Version 9\r\n")
         + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN") + not_enough(b"2048", b"C", b"2047")
         + drive(b"C", b"D:\n") + directory(b"") + confirm(b"D:\\VARN") + MISSING_DIRECTORY + b"Y\n"
         + READY + second_stage(b"work/VARN", b"D:\\VARN")),
    dict(name="configuration_lines_limited_to_78",
         files={"disk/INSTALL.DAT": b"P" * 80 + b"\n7\n"},
         keys=VARN_KEYS,
         screen=opening(b"Product:   " + b"P" * 78 + b"Version:   PP\n") + VARN_SCREEN),
    dict(name="configuration_looked_for_in_current_directory",
         exe_dir="disk/setup", cwd="disk",
         files={"disk/setup/INSTALL.DAT": b"Wrong\nFile\n1\n"},
         keys=VARN_KEYS,
         screen=opening() + VARN_SCREEN),
    dict(name="configuration_not_taken_from_elsewhere_on_the_drive",
         exe_dir="disk/setup", cwd="disk/setup",
         keys=VARN_KEYS,
         screen=opening(missing_config(b"A:INSTALL.DAT"))
         + VARN_SCREEN),
    # An INSTALL.DAT that is not a regular file is neither waited on (a FIFO without a writer
    # would block the open) nor read (a device, a directory): the defaults are used.
    dict(name="configuration_that_is_a_fifo_is_not_waited_on",
         files={"disk/INSTALL.DAT": None}, fifos=["disk/INSTALL.DAT"],
         keys=VARN_KEYS,
         screen=opening(missing_config(b"A:INSTALL.DAT")) + VARN_SCREEN),
    dict(name="configuration_that_is_a_device_is_not_read",
         files={"disk/INSTALL.DAT": None}, devices={"disk/INSTALL.DAT": (1, 5)},  # /dev/zero
         keys=VARN_KEYS,
         screen=opening(missing_config(b"A:INSTALL.DAT")) + VARN_SCREEN),
    dict(name="configuration_that_is_a_directory_is_not_read",
         files={"disk/INSTALL.DAT": None}, dirs=["disk/INSTALL.DAT"],
         keys=VARN_KEYS,
         screen=opening(missing_config(b"A:INSTALL.DAT")) + VARN_SCREEN),
    dict(name="hand_over_through_comspec_keeps_typed_text_literal",
         comspec=True,
         keys=ENTER + b"$(x)&y" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\$(X)&Y") + confirm(b"C:\\$(X)&Y")
         + MISSING_DIRECTORY + b"Y\n" + READY
         + b"COMSPEC: /c\nCOMSPEC: 'A:\\INSTALL2.EXE' -D 'C:\\$(X)&Y'\n"
         + b"WORD: A:\\INSTALL2.EXE\nWORD: -D\nWORD: C:\\$(X)&Y\nCWD: <root>/hd/$(X)&Y\n",
         present=["hd/$(X)&Y"]),
    dict(name="program_directory_with_a_blank",
         exe_dir="disk/my setup", cwd="disk",
         keys=VARN_KEYS,
         screen=opening() + VARN_SCREEN),
    dict(name="program_directory_with_a_blank_through_comspec",
         exe_dir="disk/my setup", cwd="disk", comspec=True,
         keys=VARN_KEYS,
         screen=opening() + VARN_SCREEN.replace(
             second_stage(b"hd/VARN", b"C:\\VARN"),
             b"COMSPEC: /c\nCOMSPEC: 'A:\\MY SETUP\\INSTALL2.EXE' -D 'C:\\VARN'\n"
             b"WORD: A:\\MY SETUP\\INSTALL2.EXE\nWORD: -D\nWORD: C:\\VARN\nCWD: <root>/hd/VARN\n")),
    dict(name="link_within_the_drive_is_followed",
         dirs=["hd/real"], links={"hd/LINK": "hd/real"},
         keys=ENTER + b"link\\sub" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\LINK\\SUB") + confirm(b"C:\\LINK\\SUB")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/real/SUB", b"C:\\LINK\\SUB"),
         present=["hd/real/SUB"]),
    dict(name="second_stage_missing",
         stage2=False,
         keys=VARN_KEYS,
         screen=opening() + VARN_SCREEN.replace(second_stage(b"hd/VARN", b"C:\\VARN"), b"")
         + b"\a\nProblem making system call.  Please contact Quillmere.\n" + PROBLEM,
         status=1),
    dict(name="program_outside_every_drive_is_an_internal_error",
         exe_dir="bin", cwd="hd",
         keys=ENTER + ENTER + ENTER + ENTER,
         screen=opening(missing_config(b"I:INSTALL.DAT"), b"I")
         + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN") + MISSING_DIRECTORY + b"Y\n"
         + b"\a\nInstaller internal error.  Contact Quillmere.\n" + PROBLEM,
         present=["hd/VARN"], status=1),
    dict(name="scripted_from_a_pipe",
         piped=True,
         keys=b"\ntools\n\n\nx",
         screen=opening() + drive(b"C", b"C:\n") + directory(b"\\TOOLS") + confirm(b"C:\\TOOLS")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"hd/TOOLS", b"C:\\TOOLS")),
    dict(name="script_running_out_of_keys",
         piped=True,
         keys=b"\n",
         screen=opening() + drive(b"C", b"C:\n") + b"\nInstall into which directory? [\\VARN] "
         + b"\ninstall: no more keys to read\n",
         status=1),
    dict(name="standard_output_into_a_closed_pipe",
         stdout_closed_pipe=True,
         keys=b"",
         screen=b"",
         status=-signal.SIGPIPE),
    dict(name="ctrl_c_at_drive_question",
         keys=CTRL_C,
         screen=opening() + drive(b"C", b"^C\n"),
         status=1),
    dict(name="ctrl_c_breaks_off_an_escape_sequence",
         keys=b"\x1b[" + CTRL_C,
         screen=opening() + drive(b"C", BEL + b"^C\n"),
         status=1),
    dict(name="escape_before_a_letter_is_a_key_of_its_own",
         drives={"A": "disk", "C": "hd", "D": "work"},
         keys=b"\x1bd" + ENTER + ENTER + ENTER + b"x",
         screen=opening() + drive(b"C", BEL + b"D:\n") + directory(b"") + confirm(b"D:\\VARN")
         + MISSING_DIRECTORY + b"Y\n" + READY + second_stage(b"work/VARN", b"D:\\VARN")),
    dict(name="ctrl_c_while_editing_directory",
         keys=ENTER + b"ab" + CTRL_C,
         screen=opening() + drive(b"C", b"C:\n") + b"\nInstall into which directory? [\\VARN] \\AB^C\n",
         status=1, absent=["hd/AB"]),
    dict(name="ctrl_c_at_final_key",
         keys=ENTER + ENTER + ENTER + ENTER + CTRL_C,
         screen=opening() + drive(b"C", b"C:\n") + directory(b"") + confirm(b"C:\\VARN")
         + MISSING_DIRECTORY + b"Y\n" + READY + b"^C\n",
         status=1, present=["hd/VARN"]),
]

# Symbolic links that lead the target out of drive C's directory: refused as a directory that
# cannot be created, and nothing is made outside.
for name, links, typed in [
        ("link_out_of_the_drive_as_the_target", {"hd/LINK": "outside"}, b"\\LINK"),
        ("link_out_of_the_drive_on_the_path", {"hd/LINK": "outside"}, b"\\LINK\\SUB"),
        ("link_out_of_the_drive_through_a_link_inside", {"hd/IN": "hd/real", "hd/real/UP": "outside"},
         b"\\IN\\UP\\SUB"),
        ("link_that_leads_nowhere", {"hd/LINK": "nowhere"}, b"\\LINK\\SUB")]:
    CASES.append(dict(
        name=name, dirs=["outside", "hd/real"], links=links,
        keys=ENTER + typed.lower() + ENTER + ENTER + ENTER + b"\\" + ENTER + ENTER + b"x",
        screen=opening() + drive(b"C", b"C:\n") + directory(typed) + confirm(b"C:" + typed) + CANNOT_CREATE
        + drive(b"C", b"C:\n") + directory(b"\\") + confirm(b"C:\\") + READY + second_stage(b"hd", b"C:\\"),
        absent=["outside/SUB", "nowhere"]))

# Every catchable signal that ends the installer gives the terminal back as it was.
for sig in (signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM,
            signal.SIGPROF, signal.SIGABRT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGSEGV):
    CASES.append(dict(name="terminal_restored_after_" + sig.name, keys=b"", signal=sig,
                      screen=opening() + drive(b"C", b""), status=-sig))


def build(case, root, install, example):
    drives = case.get("drives", {"A": "disk", "C": "hd"})
    for sub in drives.values():
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for sub in case.get("dirs", []):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for fifo in case.get("fifos", []):
        os.mkfifo(os.path.join(root, fifo))
    for name, (major, minor) in case.get("devices", {}).items():
        try:
            os.mknod(os.path.join(root, name), stat.S_IFCHR | 0o644, os.makedev(major, minor))
        except PermissionError:
            raise Skip("making a device node needs privileges")
    for link, target in case.get("links", {}).items():
        os.symlink(os.path.join(root, target), os.path.join(root, link))
    exe_dir = os.path.join(root, case.get("exe_dir", "disk"))
    os.makedirs(exe_dir, exist_ok=True)
    shutil.copy2(install, os.path.join(exe_dir, "install"))
    if case.get("stage2", True):
        shutil.copy2(os.path.join(example, "INSTALL2.EXE"), os.path.join(exe_dir, "install2.exe"))
    files = {"disk/INSTALL.DAT": CONFIG}
    files.update(case.get("files", {}))
    for name, content in files.items():
        if content is not None:
            with open(os.path.join(root, name), "wb") as f:
                f.write(content)

    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "DOS_DRIVES": ";".join(f"{letter}={os.path.join(root, sub)}" for letter, sub in drives.items())}
    for letter in drives:
        env["DOS_FREE_BYTES_" + letter] = PLENTY
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(case.get("env", {}))
    if case.get("comspec"):
        shell = os.path.join(root, "comspec.sh")
        with open(shell, "w") as f:
            f.write(COMSPEC_SCRIPT)
        os.chmod(shell, 0o755)
        env["COMSPEC"] = shell
    return os.path.join(exe_dir, "install"), os.path.join(root, case.get("cwd", "disk")), env


def run_in_terminal(program, cwd, env, case):
    keys, piped = case["keys"], case.get("piped", False)
    master, slave = pty.openpty()
    mode = termios.tcgetattr(slave)
    mode[1] &= ~termios.ONLCR
    termios.tcsetattr(slave, termios.TCSANOW, mode)
    before = termios.tcgetattr(slave)
    stdout = slave
    if case.get("stdout_closed_pipe"):
        reader, stdout = os.pipe()
        os.close(reader)
    proc = subprocess.Popen([program], stdin=subprocess.PIPE if piped else slave, stdout=stdout, stderr=slave,
                            cwd=cwd, env=env, start_new_session=True)
    if stdout != slave:
        os.close(stdout)
    if piped:
        proc.stdin.write(keys)
        proc.stdin.close()
    screen = bytearray()
    sent = piped
    # A signal goes when the installer waits at the question that ends the screen.
    pending_signal = case.get("signal")
    deadline = time.monotonic() + 60  # only a guard against a hung program
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                screen += os.read(master, 65536)
                # The first output comes after the terminal is raw: type now.
                if not sent:
                    os.write(master, keys)
                    sent = True
                if pending_signal is not None and screen.endswith(case["screen"][-8:]):
                    proc.send_signal(pending_signal)
                    pending_signal = None
                continue
            if proc.poll() is not None:
                while select.select([master], [], [], 0)[0]:
                    screen += os.read(master, 65536)
                break
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                raise RuntimeError("the installer did not finish; screen so far: %r" % bytes(screen))
        after = termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)
    return bytes(screen), proc.returncode, before, after


def show_difference(expected, actual):
    lines = difflib.unified_diff([repr(l) for l in expected.splitlines(keepends=True)],
                                 [repr(l) for l in actual.splitlines(keepends=True)],
                                 "expected", "actual", lineterm="")
    first = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b), min(len(expected), len(actual)))
    return "first difference at byte %d\n%s" % (first, "\n".join(lines))


class Skip(Exception):
    pass


def run_case(case, install, example):
    failures = []
    root = os.path.realpath(tempfile.mkdtemp(prefix="install_pty_"))
    try:
        try:
            program, cwd, env = build(case, root, install, example)
        except Skip as why:
            return None, str(why)
        screen, status, before, after = run_in_terminal(program, cwd, env, case)
        expected = case["screen"].replace(b"<root>", root.encode())
        if screen != expected:
            failures.append("screen differs: " + show_difference(expected, screen))
        if after != before:
            failures.append("terminal settings not restored: %r became %r" % (before, after))
        if status != case.get("status", 0):
            failures.append("exit status %r, expected %r" % (status, case.get("status", 0)))
        for sub in case.get("present", []):
            if not os.path.isdir(os.path.join(root, sub)):
                failures.append("directory %s was not created" % sub)
        for sub in case.get("absent", []):
            if os.path.exists(os.path.join(root, sub)):
                failures.append("%s exists but should not" % sub)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return failures, None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    install, example = argv[1], argv[2]
    if argv[3:4] == ["--list"]:
        print(";".join(case["name"] for case in CASES))
        return 0
    wanted = argv[4:] if argv[3:4] == ["--case"] else None
    names = {case["name"] for case in CASES}
    for name in wanted or []:
        if name not in names:
            print("no case named %s" % name, file=sys.stderr)
            return 2
    failed = 0
    for case in CASES:
        if wanted is not None and case["name"] not in wanted:
            continue
        failures, skipped = run_case(case, install, example)
        if skipped:
            print("skip %s (%s)" % (case["name"], skipped))
            continue
        print("%s %s" % ("FAIL" if failures else "ok  ", case["name"]))
        for failure in failures:
            print("  " + failure.replace("\n", "\n  "))
        failed += bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
