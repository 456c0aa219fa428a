// The DOS layer on this host: drive letters as host directories, paths kept inside
// their drive, the console as a raw terminal restored on every way out, free space
// as DOS reports it, and the second stage started without a shell.
#include "dos.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace dos {

namespace {

// Only ASCII letters change and the locale plays no part, so bytes of a multi-byte character pass
// through untouched.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// Either case is taken: 'c' becomes 'C', and 'C' - 'A' + 1 gives 3. Anything but a letter gives
// nothing, so callers need no range check of their own.
std::optional<std::uint16_t> drive_of_letter(char c) {
    c = upper(c);
    if (c < 'A' || c > 'Z') return std::nullopt;
    return static_cast<std::uint16_t>(c - 'A' + 1);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a symbolic link with no target still counts as an entry.
// find_entry can then return it, and stays_inside decides whether the path may use it.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// realpath allocates the result, which is freed here after copying. When it fails, as for a
// directory that does not exist, the path comes back as given.
std::string canonical(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string result = real;
    std::free(real);
    return result;
}

// Components of a host path below `root`, or nothing when it is not below it.
std::optional<std::vector<std::string>> components_below(const std::string& root, const std::string& path) {
    // The slash at the end keeps the match on a component boundary: with root "/srv/dos", the path
    // "/srv/dos2/x" is not below it. The root "/" already ends in one and gets no second.
    std::string prefix = root;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string rest;
    // The root itself counts as below, with an empty list; callers must tell that from nothing,
    // which means outside.
    if (path == root) rest.clear();
    else if (path.compare(0, prefix.size(), prefix) == 0) rest = path.substr(prefix.size());
    else return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        // Doubled or trailing slashes give empty pieces, which are dropped: "a//b/" yields "a" and
        // "b".
        if (end > start) parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The entry of `directory` that DOS would take for `name`: the exact name
// when present, else the first case-insensitive match in byte order.
std::optional<std::string> find_entry(const std::string& directory, const std::string& name) {
    if (exists(directory + "/" + name)) return name;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view candidate = entry->d_name;
        // readdir promises no order, so the smallest match is kept to make the choice repeatable:
        // with both "varn" and "Varn" on disk, VARN finds "Varn", as 'V' sorts before 'v'. The
        // name is copied because the next readdir may overwrite the entry.
        if (same_name(candidate, name) && (!found || candidate < *found)) found = std::string(candidate);
    }
    ::closedir(dir);
    return found;
}

// ---- terminal state shared with the signal handlers ----
termios saved_mode;
// Set while the terminal is in raw mode, and only then is saved_mode put back. The type is one
// that a signal handler may read and write.
volatile std::sig_atomic_t raw_active = 0;

// Every signal whose default action ends the process and that can be caught.
constexpr int restoring_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Runs both in normal flow and inside a signal handler, so it keeps to tcsetattr, which POSIX
// allows there. The flag is cleared last: a signal arriving between the two steps merely sets the
// same mode again.
void restore_terminal_mode() {
    if (raw_active) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_mode);
        raw_active = 0;
    }
}

// Ending by the signal itself, rather than by an exit call, lets a waiting parent see in the
// status which signal it was.
extern "C" void restore_and_reraise(int sig) {
    restore_terminal_mode();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when the handler returns, with the default action
}

// A signal ignored by whoever started us stays ignored.
void catch_terminating_signals() {
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    // With every signal blocked while the handler runs, a second one cannot cut in halfway through
    // the restoring.
    sigfillset(&action.sa_mask);
    for (int sig : restoring_signals) {
        // The first call only reads the present action, since its new action is null; the handler
        // is installed in a separate step once SIG_IGN is ruled out.
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(sig, &action, nullptr);
    }
}

void release_terminating_signals() {
    for (int sig : restoring_signals) {
        struct sigaction old;
        // Only signals that still have our handler go back to the default, so ignored ones remain
        // ignored here too.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == restore_and_reraise) ::signal(sig, SIG_DFL);
    }
}

// write may take only part of the data, so the loop advances by what was taken. An interrupted
// call is repeated; on another error the rest of the text is dropped and the caller is not told.
void write_all(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

struct EscapeKey {
    // The bytes after ESC, with the modifiers already removed by extended_code_of.
    std::string_view sequence;
    std::uint8_t code;
};

// Second codes as the PC BIOS gives them for the keys terminals encode.
constexpr EscapeKey escape_keys[] = {
    {"[A", 72},    {"[B", 80},    {"[C", 77},   {"[D", 75},   {"[E", 76},   {"[H", 71},   {"[F", 79},   {"[P", 59},
    {"[Q", 60},    {"[R", 61},    {"[S", 62},   {"OA", 72},   {"OB", 80},   {"OC", 77},   {"OD", 75},   {"OE", 76},
    {"OH", 71},    {"OF", 79},    {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},   {"[1~", 71},  {"[2~", 82},
    {"[3~", 83},   {"[4~", 79},   {"[5~", 73},  {"[6~", 81},  {"[7~", 71},  {"[8~", 79},  {"[11~", 59}, {"[12~", 60},
    {"[13~", 61},  {"[14~", 62},  {"[15~", 63}, {"[17~", 64}, {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68},
    {"[23~", 133}, {"[24~", 134}, {"[[A", 59},  {"[[B", 60},  {"[[C", 61},  {"[[D", 62},  {"[[E", 63},
};

// Upper bound on the bytes collected for one sequence, the leading '[' or 'O' included, so that
// endless input cannot keep read_escape in its loop.
constexpr std::size_t longest_escape = 16;

}  // namespace

// ---- drives and paths -------------------------------------------------------

DriveRoots parse_drive_roots(std::string_view setting, std::vector<std::string>* rejected) {
    DriveRoots roots;
    std::size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. For "A=/m;C=/d", nine characters
    // long, start goes 0, 5, 10.
    while (start <= setting.size()) {
        std::size_t end = setting.find(';', start);
        if (end == std::string_view::npos) end = setting.size();
        std::string_view entry = setting.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        std::optional<std::uint16_t> drive;
        // Three characters are the least that can name a directory, so "C=" is rejected instead of
        // leaving the letter with an empty root, which would mean not mapped.
        if (entry.size() >= 3 && entry[1] == '=') drive = drive_of_letter(entry[0]);
        if (!drive) {
            if (rejected) rejected->emplace_back(entry);
            continue;
        }
        // Drive numbers count from 1, array slots from 0.
        roots[*drive - 1] = std::string(entry.substr(2));
    }
    return roots;
}

// For example, 100,000,000 bytes are 195,312 sectors. One or two sectors per cluster would give
// 195,312 or 97,656 clusters, both too many for 16 bits; four give 48,828, which fits.
DiskFree disk_free_from_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t sector = 512;
    constexpr std::uint64_t most_clusters = 0xFFFF;
    constexpr std::uint64_t largest_cluster = 64;
    std::uint64_t sectors = bytes / sector;
    std::uint64_t per_cluster = 1;
    while (per_cluster < largest_cluster && sectors / per_cluster > most_clusters) per_cluster *= 2;
    // The clamp matters once the cluster size has reached 64: 4 GiB would be 131,072 clusters and
    // is reported as 65,535. It also makes the narrowing casts below lossless.
    std::uint64_t clusters = std::min(sectors / per_cluster, most_clusters);
    return {static_cast<std::uint16_t>(clusters), static_cast<std::uint16_t>(per_cluster),
            static_cast<std::uint16_t>(sector)};
}

std::uint32_t free_kilobytes(const DiskFree& free) {
    // The first factor is widened so the product is unsigned 32-bit. The largest result of
    // disk_free_from_bytes, 65,535 x 64 x 512 = 2,147,450,880, fits.
    std::uint32_t bytes = std::uint32_t{free.available_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
    return bytes / 1024;
}

// Roots may nest, so the longest one that holds host_cwd wins. With C at "/" and D at
// "/home/me/dos", starting in "/home/me/dos/games" makes D current with the directory "games".
Dos::Dos(const DriveRoots& roots, const std::string& host_cwd) {
    std::optional<std::uint16_t> holder;
    std::size_t holder_length = 0;
    std::optional<std::uint16_t> first;
    for (std::uint16_t i = 0; i < drive_count; ++i) {
        if (roots[i].empty()) continue;
        Drive& drive = drives_[i];
        // Stored without symbolic links, because getcwd and realpath results are later compared
        // with it as plain text.
        drive.root = canonical(roots[i]);
        if (!first) first = i + 1;
        auto below = components_below(drive.root, host_cwd);
        if (below && (!holder || drive.root.size() > holder_length)) {
            holder = i + 1;
            holder_length = drive.root.size();
        }
    }
    if (holder) {
        current_ = *holder;
        drives_[*holder - 1].directory = *components_below(drives_[*holder - 1].root, host_cwd);
    } else if (first) {
        // When no root holds the current directory, the first mapped letter is used, at its root.
        // With no mapping at all, current_ keeps its initial value and drive_valid refuses it.
        current_ = *first;
    }
}

Dos Dos::from_environment() {
    DriveRoots roots;
    // The default applies only when the variable is unset; set but empty, it maps no drive.
    if (const char* setting = std::getenv("DOS_DRIVES")) {
        std::vector<std::string> rejected;
        roots = parse_drive_roots(setting, &rejected);
        for (const std::string& entry : rejected)
            std::fprintf(stderr, "install: DOS_DRIVES entry \"%s\" is not of the form letter=directory\n",
                         entry.c_str());
    } else {
        roots[2].assign(1, '/');  // drive C is the root; assign(1, c) dodges a g++ 12 -Wrestrict false alarm
    }
    std::string cwd;
    // Given a null buffer, getcwd allocates one, freed below. If it fails, cwd stays empty and
    // lies below no root, so the constructor takes the first mapped drive.
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    return Dos(roots, cwd);
}

// The directory is looked up on each call, so a drive whose directory disappears while the program
// runs becomes invalid.
bool Dos::drive_valid(std::uint16_t drive) const {
    return drive >= 1 && drive <= drive_count && !drives_[drive - 1].root.empty() &&
           is_directory(drives_[drive - 1].root);
}

bool Dos::select_drive(std::uint16_t drive) {
    if (!drive_valid(drive)) return false;
    current_ = drive;
    const Drive& d = drives_[drive - 1];
    // The remembered directory may have been removed since it was set; the host then goes to the
    // drive's root instead.
    if (::chdir(join(drive, d.directory).c_str()) != 0) return ::chdir(d.root.c_str()) == 0;
    return true;
}

// Works in three steps: split off the drive, reduce the text to a list of names, then replace
// typed names by the host's spelling. The link check comes last because it needs the real host
// names.
std::optional<std::pair<std::uint16_t, std::vector<std::string>>> Dos::resolve(std::string_view dos_path) const {
    std::uint16_t drive = current_;
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        auto named = drive_of_letter(dos_path[0]);
        if (!named) return std::nullopt;
        drive = *named;
        dos_path.remove_prefix(2);
    }
    if (!drive_valid(drive)) return std::nullopt;
    const Drive& d = drives_[drive - 1];
    std::vector<std::string> parts;
    // Without a leading separator the path is relative, even after a letter: "D:GAMES" starts from
    // D's own current directory.
    bool from_root = !dos_path.empty() && (dos_path[0] == '\\' || dos_path[0] == '/');
    std::vector<std::string> names;
    if (!from_root) names = d.directory;  // already host names
    // The number of leading names that came from the current directory and need no lookup. From
    // "games\old", the path "..\NEW" leaves "games" with known at 1, so only "NEW" is matched
    // against the disk.
    std::size_t known = names.size();
    std::size_t start = 0;
    while (start < dos_path.size()) {
        std::size_t end = dos_path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = dos_path.size();
        std::string_view name = dos_path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // At the root ".." has nothing to remove and is ignored, so the text of a path cannot
            // climb above the drive.
            if (!names.empty()) names.pop_back();
            // Once ".." has removed a known name, whatever is typed in its place must be looked
            // up.
            known = std::min(known, names.size());
            continue;
        }
        names.emplace_back(name);
    }
    // Match the typed names against the host's entries, level by level,
    // until one does not exist; from there on they are taken as typed.
    std::string host = d.root;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i >= known) {
            auto entry = find_entry(host, names[i]);
            if (!entry) {
                // Nothing can exist below a missing entry, so the remaining names are copied
                // without further lookups. This is how a path about to be created gets its host
                // name.
                parts.insert(parts.end(), names.begin() + static_cast<std::ptrdiff_t>(i), names.end());
                break;
            }
            names[i] = *entry;
        }
        parts.push_back(names[i]);
        host = join(drive, parts);
    }
    if (!stays_inside(drive, parts)) return std::nullopt;
    return std::make_pair(drive, parts);
}

// A drive contains its installation: a symbolic link on the path must lead
// to a place below the drive's directory. A link that leads nowhere counts
// as leaving, since where it would lead is unknown.
bool Dos::stays_inside(std::uint16_t drive, const std::vector<std::string>& parts) const {
    const std::string& root = drives_[drive - 1].root;  // already canonical
    std::vector<std::string> walked;
    for (const std::string& part : parts) {
        // Each leading part of the path is tested in turn, so a link in the middle is caught as
        // well as one at the end.
        walked.push_back(part);
        std::string host = join(drive, walked);
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) return true;  // nothing exists from here on, so no link either
        if (!S_ISLNK(st.st_mode)) continue;
        // realpath follows the whole chain of links, so the final target is compared with the
        // root, not just the first hop.
        char* real = ::realpath(host.c_str(), nullptr);
        if (!real) return false;
        bool inside = components_below(root, real).has_value();
        std::free(real);
        if (!inside) return false;
    }
    return true;
}

std::string Dos::join(std::uint16_t drive, const std::vector<std::string>& parts) const {
    std::string host = drives_[drive - 1].root;
    for (const std::string& part : parts) {
        // No slash is added after a root of "/", which gives "/VARN" and not "//VARN".
        if (host.empty() || host.back() != '/') host += '/';
        host += part;
    }
    return host;
}

// The path need not exist; nothing is returned only when resolve refuses it.
std::optional<std::string> Dos::host_path(std::string_view dos_path) const {
    auto resolved = resolve(dos_path);
    if (!resolved) return std::nullopt;
    return join(resolved->first, resolved->second);
}

bool Dos::change_directory(std::string_view dos_path) {
    auto resolved = resolve(dos_path);
    if (!resolved) return false;
    auto& [drive, parts] = *resolved;
    std::string host = join(drive, parts);
    if (!is_directory(host)) return false;
    // The host moves before the drive's record changes, so a failed chdir leaves both as they
    // were. For another drive only the record changes, and select_drive makes the move later.
    if (drive == current_ && ::chdir(host.c_str()) != 0) return false;
    drives_[drive - 1].directory = parts;
    return true;
}

bool Dos::make_directory(std::string_view dos_path) const {
    auto host = host_path(dos_path);
    // Creates a single level, with permissions reduced by the process umask. A directory that
    // already exists gives false, as a refused path does.
    return host && ::mkdir(host->c_str(), 0777) == 0;
}

std::FILE* Dos::open_regular_file(std::string_view dos_path) const {
    auto host = host_path(dos_path);
    if (!host) return nullptr;
    // Non-blocking, so that opening a FIFO with no writer returns at once; the check comes after
    // the open, on what was opened, so that nothing can be swapped in between.
    int fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "r");
    if (!file) ::close(fd);
    return file;
}

std::optional<DiskFree> Dos::disk_free(std::uint16_t drive) const {
    if (!drive_valid(drive)) return std::nullopt;
    std::string setting = "DOS_FREE_BYTES_";
    setting += static_cast<char>('A' + drive - 1);
    if (const char* fixed = std::getenv(setting.c_str())) {
        std::string_view digits = fixed;
        // Nineteen digits at most stay below 2^64, so strtoull cannot overflow. A value that fails
        // the test is reported, and the real free space is used instead.
        if (!digits.empty() && digits.size() <= 19 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return disk_free_from_bytes(std::strtoull(fixed, nullptr, 10));
        std::fprintf(stderr, "install: %s=\"%s\" is not a byte count; the drive's own free space is used\n",
                     setting.c_str(), fixed);
    }
    struct statvfs fs;
    if (::statvfs(drives_[drive - 1].root.c_str(), &fs) != 0) return std::nullopt;
    std::uint64_t bytes = std::uint64_t{fs.f_bavail};
    // Block counts are in units of f_frsize, with f_bsize standing in where that is zero. Should
    // both be zero, the divisor below is still 1 and the result is 0 bytes.
    std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // Clamped well above the reportable limit so the product cannot overflow.
    bytes = std::min<std::uint64_t>(bytes, (std::uint64_t{1} << 40) / std::max<std::uint64_t>(unit, 1)) * unit;
    return disk_free_from_bytes(bytes);
}

// With C at "/home/me/dos", the file "/home/me/dos/dist/install" becomes "C:\DIST\INSTALL".
// Upper-casing loses the host's spelling, which resolve recovers by matching without regard to
// case.
std::string Dos::dos_name_of(const std::string& host_file) const {
    std::string real = canonical(host_file);
    std::optional<std::uint16_t> holder;
    std::vector<std::string> parts;
    for (std::uint16_t i = 0; i < drive_count; ++i) {
        const Drive& d = drives_[i];
        if (d.root.empty()) continue;
        auto below = components_below(d.root, real);
        // As in the constructor, the deepest root wins. A path equal to a root is passed over,
        // since it names the drive and not a file on it.
        if (below && !below->empty() && (!holder || d.root.size() > drives_[*holder - 1].root.size())) {
            holder = i + 1;
            parts = *below;
        }
    }
    std::string name;
    if (holder) {
        name += static_cast<char>('A' + *holder - 1);
        name += ':';
        for (const std::string& part : parts) name += '\\' + part;
    } else {
        std::size_t slash = real.rfind('/');
        name = slash == std::string::npos ? real : real.substr(slash + 1);
    }
    std::transform(name.begin(), name.end(), name.begin(), upper);
    return name;
}

int Dos::run_program(std::string_view program_path, const std::vector<std::string>& arguments) const {
    std::vector<std::string> args;
    std::string program;
    // A COMSPEC that is set but empty counts as unset.
    if (const char* comspec = std::getenv("COMSPEC"); comspec && *comspec) {
        std::vector<std::string> words{std::string(program_path)};
        words.insert(words.end(), arguments.begin(), arguments.end());
        program = comspec;
        // The interpreter gets the whole command as one argument, so word boundaries survive only
        // through the quoting.
        args = {program, "/c", shell_quoted_line(words)};
    } else {
        auto host = host_path(program_path);
        // An empty path would resolve to the current directory, so it is refused here.
        if (program_path.empty() || !host) return -1;
        program = *host;
        args = {program};
        args.insert(args.end(), arguments.begin(), arguments.end());
    }
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must not change or move until execv has
    // used them. Building the list before the fork leaves the child nothing to do but start the
    // program.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child < 0) return -1;
    // The child leaves through _exit when execv fails, so it neither runs the parent's destructors
    // nor flushes its copied stdio buffers. The 127 reaches the caller as an exit status.
    if (child == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by a signal is told from success by a value above 128: signal 9 gives 137.
    return 128 + WTERMSIG(status);
}

std::string running_executable() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length it returned sets the end of the string.
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string shell_quoted_line(const std::vector<std::string>& words) {
    // A backslash is not in this list, so DOS paths are quoted: C:\VARN becomes 'C:\VARN', while
    // -D stays bare.
    constexpr std::string_view literal = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.,:/=+@";
    std::string quoted;
    for (const std::string& word : words) {
        if (!quoted.empty()) quoted += ' ';
        if (word.find_first_not_of(literal) == std::string::npos) {
            quoted += word;
            continue;
        }
        quoted += '\'';
        for (char c : word) {
            // A single quote cannot stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
            if (c == '\'') quoted += "'\\''";
            else quoted += c;
        }
        quoted += '\'';
    }
    return quoted;
}

// ---- console ----------------------------------------------------------------

std::uint8_t extended_code_of(std::string_view sequence) {
    // Modifier parameters ("[1;5A") do not change which key it is.
    std::string key(sequence);
    // "[1;5A" is cut to "[A" and gives 72; "[3;5~" keeps its first number, since that names the
    // key, and gives 83 through "[3~". Sequences starting "[[" are left whole because their second
    // bracket is no parameter.
    if (key.size() > 2 && key[0] == '[' && key[1] != '[') {
        char final = key.back();
        std::string params = key.substr(1, key.size() - 2);
        std::string first = params.substr(0, params.find(';'));
        key = final == '~' ? "[" + first + "~" : std::string("[") + final;
    }
    for (const EscapeKey& entry : escape_keys) {
        if (entry.sequence == key) return entry.code;
    }
    return 0;
}

Console::Console() {
    terminal_ = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_mode) == 0;
    // With input from a file or pipe, no mode is changed and no signal handler installed.
    if (!terminal_) return;
    termios raw = saved_mode;
    // Keys raw and unechoed; output processing stays as the terminal had it.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // With ICRNL off, Enter arrives as 13 and not 10. ISIG, cleared above, lets Ctrl-C arrive as
    // byte 3 for read_key to handle.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    // A read waits without a time limit for one byte; the short wait within escape sequences is
    // done by poll in next_byte.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // A terminal may have its erase character disabled; erase_ then stays empty and no byte is
    // translated.
    if (saved_mode.c_cc[VERASE] != _POSIX_VDISABLE) erase_ = saved_mode.c_cc[VERASE];
    // The handlers go in before the mode changes, so raw mode is not entered while these signals
    // would still end the process directly.
    catch_terminating_signals();
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) raw_active = 1;
}

Console::~Console() { restore(); }

void Console::restore() {
    // Makes a second call harmless, as when the destructor runs after an explicit restore.
    if (!raw_active) return;
    // The terminal comes first: with the handlers released earlier, a signal in between would end
    // the process in raw mode.
    restore_terminal_mode();
    release_terminating_signals();
}

// With wait set, this either returns a byte or ends the process, which is why read_key can use the
// result unchecked. Without it, nothing means that no byte came within about 50 ms or that the
// input ended.
std::optional<std::uint8_t> Console::next_byte(bool wait) {
    if (lookahead_) {
        std::uint8_t c = *lookahead_;
        lookahead_.reset();
        return c;
    }
    if (!wait) {
        // The rest of an escape sequence follows at once; a lone ESC does not.
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&fd, 1, 50);
        while (ready < 0 && errno == EINTR) ready = ::poll(&fd, 1, 50);
        if (ready <= 0) return std::nullopt;
    }
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        if (!wait) return std::nullopt;
        if (line_open_) write_char('\n');  // the message does not trail the prompt
        // _exit runs no destructors, so the terminal must be restored by hand before leaving.
        restore();
        std::fputs("install: no more keys to read\n", stderr);
        ::_exit(1);
    }
}

// Returns 27 for a lone ESC, or 0 with the second code queued in pending_ for the next read_key.
std::uint8_t Console::read_escape() {
    auto lead = next_byte(false);
    if (!lead) return 27;
    if (*lead != '[' && *lead != 'O') {
        // One slot is enough, since next_byte hands this byte out before it reads another.
        lookahead_ = *lead;
        return 27;
    }
    std::string sequence(1, static_cast<char>(*lead));
    bool csi = *lead == '[';
    while (sequence.size() < longest_escape) {
        auto c = next_byte(false);
        if (!c) break;
        if (*c < 0x20 || *c > 0x7E) {
            // Not part of any sequence: a key of its own, such as Ctrl-C.
            lookahead_ = *c;
            break;
        }
        sequence += static_cast<char>(*c);
        // After 'O' exactly one more byte belongs to the sequence.
        if (!csi) break;
        // The second '[' lies in the range of final bytes tested below and would end the sequence
        // one byte early.
        if (sequence == "[[") continue;
        // Digits and ';' lie below 0x40 and continue the sequence. For F5, "[15~" goes on through
        // '1' and '5', ends at '~' and gives 63.
        if (*c >= 0x40 && *c <= 0x7E) break;
    }
    pending_.push_back(extended_code_of(sequence));
    return 0;
}

std::uint8_t Console::read_key() {
    std::uint8_t key;
    // The second half of an extended key is delivered before new input, so the call after a 0
    // returns its code.
    if (!pending_.empty()) {
        key = pending_.front();
        pending_.erase(pending_.begin());
        return key;
    }
    key = *next_byte(true);
    if (key == 3) {
        write_text("^C\n");
        restore();
        ::_exit(1);
    }
    // Tested before ESC and the plain keys, so a terminal that sends 127 for this key still gives
    // 8.
    if (terminal_ && erase_ && key == *erase_) return 8;  // Backspace, whatever byte this terminal sends for it
    if (terminal_ && key == 27) return read_escape();
    // Piped lines end in '\n'; turning it into 13 lets callers test for a single Enter key.
    if (!terminal_ && key == '\n') return '\r';
    return key;
}

void Console::write_char(char c) {
    write_all(&c, 1);
    line_open_ = c != '\n';
}

void Console::write_text(std::string_view text) {
    write_all(text.data(), text.size());
    // Empty text writes nothing, so it leaves the state of the line as it was.
    if (!text.empty()) line_open_ = text.back() != '\n';
}

}  // namespace dos
