// The DOS services the installer needs, provided on a POSIX host.
//
// Drive letters map onto host directories (DOS_DRIVES), DOS paths onto host
// paths below them, and the console onto a terminal in raw mode.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

constexpr int drive_count = 26;  // A to Z; drive numbers are 1-based, 1 = A

// ---- drives and paths ---------------------------------------------------

// Host directory of each drive letter; empty when the letter is not mapped.
using DriveRoots = std::array<std::string, drive_count>;

// Parses a DOS_DRIVES value such as "A=/media/disk;C=/home/me/dos".
// Entries that cannot be read are listed in `rejected`; a letter given twice
// keeps its last directory.
DriveRoots parse_drive_roots(std::string_view setting, std::vector<std::string>* rejected = nullptr);

// Free space as DOS function 36h reports it.
struct DiskFree {
    std::uint16_t available_clusters;
    std::uint16_t sectors_per_cluster;
    std::uint16_t bytes_per_sector;
};

// Expresses a byte count in 512-byte sectors and the smallest cluster size
// that keeps the cluster count within 16 bits; beyond 65535 clusters of 64
// sectors (about 2 GB) the count is clamped, as a 16-bit DOS reports it.
DiskFree disk_free_from_bytes(std::uint64_t bytes);

// Clusters x sectors x bytes / 1024, in 32-bit unsigned arithmetic.
std::uint32_t free_kilobytes(const DiskFree& free);

class Dos {
public:
    // host_cwd is the host's current directory; the drive holding it becomes
    // the current drive with that directory, every other drive starts at its root.
    Dos(const DriveRoots& roots, const std::string& host_cwd);

    // From DOS_DRIVES (unset: only C, the host's root) and the host's current
    // directory. Unreadable DOS_DRIVES entries are reported on standard error.
    static Dos from_environment();

    std::uint16_t current_drive() const { return current_; }
    bool drive_valid(std::uint16_t drive) const;

    // Makes `drive` current and moves the host's current directory to that
    // drive's current directory. False when the drive is not valid.
    bool select_drive(std::uint16_t drive);

    // The host path a DOS path names: drive (or the current drive), then
    // the path from the root or from the drive's current directory. Existing
    // components are matched case-insensitively; the rest are taken as typed.
    std::optional<std::string> host_path(std::string_view dos_path) const;

    // Sets the drive's current directory; for the current drive the host's
    // current directory follows. False when the directory does not exist.
    bool change_directory(std::string_view dos_path);

    bool make_directory(std::string_view dos_path) const;

    // A regular file opened for reading; null when it is missing or unreadable, and when it is
    // anything else (a FIFO, a device, a directory), which is neither waited on nor read.
    std::FILE* open_regular_file(std::string_view dos_path) const;

    // Free space of a drive; nothing when the drive is not valid.
    // DOS_FREE_BYTES_<letter> fixes the byte count a drive reports.
    std::optional<DiskFree> disk_free(std::uint16_t drive) const;

    // The executable's host path as DOS would pass it: "C:\DIR\INSTALL".
    // A file outside every drive is given by its upper-cased name alone.
    std::string dos_name_of(const std::string& host_file) const;

    // Runs a program with its arguments and waits for it; returns its exit
    // status, non-zero when it cannot be started. The program is a DOS path
    // and stays one word whatever it holds. With COMSPEC set the command line
    // goes to `COMSPEC /c line`, every word quoted as needed; otherwise the
    // program is started directly.
    int run_program(std::string_view program, const std::vector<std::string>& arguments) const;

private:
    struct Drive {
        std::string root;                    // host directory; empty: not mapped
        std::vector<std::string> directory;  // current directory, host names
    };

    // Resolves a DOS path to its drive and host component names; nothing
    // when the drive is not valid or a symbolic link leads out of it.
    std::optional<std::pair<std::uint16_t, std::vector<std::string>>> resolve(std::string_view dos_path) const;
    bool stays_inside(std::uint16_t drive, const std::vector<std::string>& parts) const;
    std::string join(std::uint16_t drive, const std::vector<std::string>& parts) const;

    std::array<Drive, drive_count> drives_;
    std::uint16_t current_ = 3;
};

// The host path of the running executable.
std::string running_executable();

// The words joined by blanks, every word that a POSIX shell would not take
// literally wrapped in single quotes, so that an interpreter parsing the line
// as shell text receives each word unchanged.
std::string shell_quoted_line(const std::vector<std::string>& words);

// ---- console --------------------------------------------------------------

// Second code of the extended key a terminal escape sequence stands for
// (the bytes after ESC, e.g. "[A" for the up arrow: 72); 0 when unknown.
std::uint8_t extended_code_of(std::string_view sequence);

// The keyboard and screen. On a terminal, keys are read raw and without
// echo, and the terminal's erase key is the Backspace key (8); the
// terminal's settings come back when the Console is destroyed, when
// restore() is called, on Ctrl-C and on every catchable terminating signal.
class Console {
public:
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One key, as DOS function 08h gives it: an extended key arrives as 0
    // followed by its second code. Ctrl-C ends the program at once; so does
    // the end of the input, which a keyboard never reaches.
    std::uint8_t read_key();

    void write_char(char c);
    void write_text(std::string_view text);
    void restore();

private:
    std::optional<std::uint8_t> next_byte(bool wait);
    std::uint8_t read_escape();

    bool terminal_ = false;
    std::optional<std::uint8_t> erase_;      // the terminal's erase character
    bool line_open_ = false;                 // the last byte written was not a newline
    std::optional<std::uint8_t> lookahead_;  // a byte read past a lone ESC
    std::vector<std::uint8_t> pending_;      // second codes of extended keys
};

}  // namespace dos
