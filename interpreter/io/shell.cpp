// Commands run through the interpreter named by ZELKSHELL (in the modern profile, without it,
// /bin/sh -c): on real pipes, or on pipes emulated with temporary files in the DOS dialect.
// Every host process call of the interpreter lives here.
#include "io/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "data/separators.h"
#include "io/input.h"
#include "values/cell.h"
#include "values/diagnostics.h"
#include "values/pool.h"
#include "values/profile.h"

extern char** environ;

uint16_t temp_counter = 0;

namespace {

// Read once, at the first command run; kept to the end of the run.  shell_path is where the
// program was found, once: a later change of PATH or of the current directory runs the same one.
const char* shell_program = nullptr;
const char* shell_options = nullptr;
const char* shell_path = nullptr;
// Read once, at the first temporary file.
const char* temp_dir = nullptr;
// The interpreter when ZELKSHELL is not set: none in the DOS dialect.
const char* default_shell = nullptr;
// What a signal that ended a command adds to its number in a status.
int killed_status_base = 128;

char* pool_copy(const char* text, size_t length) {
    char* copy = static_cast<char*>(pool_alloc(units_for_bytes(length + 1)));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// 0 when `path` names a file this process may run, else the reason it cannot.
int runnable(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    return access(path, X_OK) == 0 ? 0 : errno;
}

// Finds the program as the system's own search does: a name with a slash is a path, any other is
// looked for in each directory of PATH (an empty entry is the current directory).  0 and the
// path in *found, or the reason the program cannot run (from the first candidate that exists).
int find_program(const char* program, std::string* found) {
    if (!*program) return ENOENT;
    if (std::strchr(program, '/')) {
        *found = program;
        return runnable(program);
    }
    const char* path = std::getenv("PATH");
    if (!path) path = "/bin:/usr/bin";
    int reason = ENOENT;
    for (const char* dir = path;; ++dir) {
        const char* end = std::strchr(dir, ':');
        size_t length = end ? static_cast<size_t>(end - dir) : std::strlen(dir);
        std::string candidate = length ? std::string(dir, length) + "/" + program : std::string(program);
        int error = runnable(candidate.c_str());
        if (error == 0) {
            *found = candidate;
            return 0;
        }
        if (reason == ENOENT && error != ENOENT) reason = error;
        if (!end) return reason;
        dir = end;
    }
}

CommandResult shell_init() {
    if (shell_path) return {};
    if (!shell_program) {
        const char* value = std::getenv("ZELKSHELL");
        if (!value) value = default_shell;
        if (!value) return {CommandFault::shell_not_set, 0};
        size_t program_length = std::strcspn(value, " \t");
        shell_program = pool_copy(value, program_length);
        shell_options = pool_copy(value + program_length, std::strlen(value + program_length));
    }
    std::string found;
    if (int error = find_program(shell_program, &found)) return {CommandFault::shell_unusable, error};
    shell_path = pool_copy(found.data(), found.size());
    return {};
}

const char* temp_directory() {
    if (!temp_dir) {
        const char* value = std::getenv("ZELKTMPDIR");
        if (!value) value = "";
        temp_dir = pool_copy(value, std::strlen(value));
    }
    return temp_dir;
}

// ---- temporary files left behind by no way out ----------------------------------------------
//
// The file table removes the files of an orderly exit.  Every other way out (a fatal signal, an
// exit at once, the regular-expression engine's own exit) removes the files still on disk from
// this list of the live numbers.  The list changes only while the signals that read it are held,
// and the names are rebuilt with nothing but async-signal-safe calls.  It has room for every
// name there is; the newest are at its end, where the file table's closes mostly find them.

constexpr unsigned most_live_temp_files = 0x10000;
volatile uint16_t live_temp[most_live_temp_files];
volatile sig_atomic_t live_temp_count = 0;
const char* volatile cleanup_dir = nullptr;
size_t cleanup_dir_length = 0;
char* cleanup_name = nullptr;   // the handler's own buffer for the names

// Every signal whose default action ends the process and that can be caught, but the faults of
// the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP), which are left to their default
// action and to the sanitizers.
constexpr int cleanup_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
sigset_t cleanup_set;

// Holds the cleanup signals while the list and the files on disk change together.
class CleanupHeld {
public:
    CleanupHeld() { sigprocmask(SIG_BLOCK, &cleanup_set, &saved_); }
    ~CleanupHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    CleanupHeld(const CleanupHeld&) = delete;
    CleanupHeld& operator=(const CleanupHeld&) = delete;

private:
    sigset_t saved_;
};

void set_cleanup_digits(unsigned number) {
    constexpr char hex[] = "0123456789ABCDEF";
    char* digits = cleanup_name + cleanup_dir_length + 4;
    for (int i = 0; i < 4; ++i) digits[i] = hex[(number >> (12 - 4 * i)) & 0xF];
}

void remove_live_temp_files() {
    if (!cleanup_dir) return;
    for (sig_atomic_t i = 0; i < live_temp_count; ++i) {
        set_cleanup_digits(live_temp[i]);
        unlink(cleanup_name);
    }
    live_temp_count = 0;
}

// SA_RESETHAND and SA_NODEFER: the signal raised again takes its default action at once, so the
// process still ends by the signal that was sent.
void on_fatal_signal(int sig) {
    remove_live_temp_files();
    raise(sig);
}

void install_cleanup() {
    if (cleanup_dir) return;
    const char* dir = temp_directory();
    cleanup_dir_length = std::strlen(dir);
    cleanup_name = static_cast<char*>(pool_alloc(units_for_bytes(cleanup_dir_length + sizeof "ZELK0000.TMP")));
    std::memcpy(cleanup_name, dir, cleanup_dir_length);
    std::memcpy(cleanup_name + cleanup_dir_length, "ZELK0000.TMP", sizeof "ZELK0000.TMP");
    cleanup_dir = dir;
    std::atexit(remove_live_temp_files);
    sigemptyset(&cleanup_set);
    for (int sig : cleanup_signals) {
        sigaddset(&cleanup_set, sig);
        struct sigaction old;
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &action, nullptr);
    }
}

// Creates the next free temporary file exclusively, owner-only, for reading and writing: a
// planted file or link is never followed or overwritten, and the descriptor is kept for every
// later use so that the file cannot be swapped under it.  Its number in *number; -1 (errno set)
// when none could be created.
int create_temp_file(unsigned* number) {
    install_cleanup();
    CleanupHeld held;
    for (unsigned tries = 0; tries <= 0xFFFF; ++tries) {
        *number = temp_counter++;
        if (live_temp_count == most_live_temp_files) {
            errno = EMFILE;
            return -1;
        }
        int fd = open(temp_name(*number), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            live_temp[live_temp_count] = static_cast<uint16_t>(*number & 0xFFFFu);
            live_temp_count = live_temp_count + 1;
        }
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes a temporary file, by name, once nothing reads or writes it any more.
void remove_temp_file(unsigned number) {
    CleanupHeld held;
    unlink(temp_name(number));
    for (sig_atomic_t i = live_temp_count - 1; i >= 0; --i) {
        if (live_temp[i] != (number & 0xFFFFu)) continue;
        live_temp[i] = live_temp[live_temp_count - 1];
        live_temp_count = live_temp_count - 1;
        break;
    }
}

bool rewind_fd(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

}  // namespace

const char* shell_program_name() { return shell_program ? shell_program : ""; }

const char* temp_name(unsigned number) {
    const char* dir = temp_directory();
    int n = std::snprintf(scratch_area, scratch_size, "%sZELK%04X.TMP", dir, number & 0xFFFFu);
    if (n < 0 || static_cast<size_t>(n) >= scratch_size)
        report_runtime_limit_exceeded("temporary file name", static_cast<unsigned>(scratch_size - 1));
    return scratch_area;
}

namespace {

// ---- starting and waiting ----------------------------------------------------------------------

// Starts the command with the child's standard stream `child_fd` (0 or 1) on `fd`, or with the
// interpreter's own streams when fd is -1: its process id, or -1.  The redirection is made in the
// child, never written into the command text: a compound command sends or takes all of its data
// through the file, whatever language the interpreter speaks, and no name needs quoting.  Every
// other descriptor of the interpreter is close-on-exec, so the command holds no pipe of another.
pid_t start_command(const char* command, int child_fd, int fd) {
    // The options split into words at blanks and tabs; the command is one final argument.
    std::string options = shell_options;
    std::vector<std::string> words;
    for (size_t i = 0; i < options.size();) {
        size_t start = options.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        size_t end = options.find_first_of(" \t", start);
        if (end == std::string::npos) end = options.size();
        words.push_back(options.substr(start, end - start));
        i = end;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(shell_program));
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(const_cast<char*>(command));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* file_actions = nullptr;
    if (fd >= 0) {
        if (posix_spawn_file_actions_init(&actions) != 0) return -1;
        file_actions = &actions;
        // dup2 clears close-on-exec on the child's copy only.
        if (posix_spawn_file_actions_adddup2(&actions, fd, child_fd) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
    }
    pid_t pid;
    int spawned = posix_spawn(&pid, shell_path, file_actions, nullptr, argv.data(), environ);
    if (file_actions) posix_spawn_file_actions_destroy(file_actions);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    return pid;
}

int exit_status_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return killed_status_base + WTERMSIG(status);
    return -1;
}

int wait_command(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exit_status_of(status);
}

int run_redirected(const char* command, int child_fd, int fd) {
    pid_t pid = start_command(command, child_fd, fd);
    return pid < 0 ? -1 : wait_command(pid);
}

CommandResult run_with_own_streams(const char* command, int* status) {
    *status = -1;
    CommandResult shell = shell_init();
    if (!shell.ok()) return shell;
    *status = run_redirected(command, -1, -1);
    return {};
}

// ---- the DOS dialect: pipes emulated with temporary files ------------------------------------

bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Runs the command with its standard output into a pipe and copies everything it writes into fd,
// so that a file that cannot take it all is noticed here.  Reading stops at the end of the data,
// or once the command has ended and nothing more is waiting (a process it left running in the
// background may hold the pipe open).  0, or the system error of the failed copy.
int collect_output(const char* command, int fd) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    pid_t pid = start_command(command, 1, pipe_fds[1]);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        return 0;   // a command that cannot start leaves no output, as the file approach did
    }
    int error = 0;
    bool ended = false;
    char block[65536];
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        int ready = poll(&p, 1, ended ? 0 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (ended) break;
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
            continue;
        }
        ssize_t n = ready < 0 ? -1 : read(pipe_fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        if (!write_all(fd, block, static_cast<size_t>(n))) {
            error = errno ? errno : EIO;
            break;
        }
    }
    close(pipe_fds[0]);
    if (!ended) wait_command(pid);
    return error;
}

CommandResult open_collected_output(const char*, FILE** stream, CommandPipe* pipe) {
    unsigned number;
    int fd = create_temp_file(&number);
    pipe->temp_number = static_cast<uint16_t>(number);
    if (fd < 0) return {CommandFault::temp_file, errno};
    *stream = fdopen(fd, binmode_flags() & 2 ? "wb" : "w");
    if (!*stream) {
        int error = errno;
        close(fd);
        remove_temp_file(number);
        return {CommandFault::temp_file, error};
    }
    return {};
}

CommandResult run_on_collected_output(const char* command, FILE* collected, const CommandPipe& pipe, bool deliver,
                                      int* status) {
    *status = -1;
    CommandResult result;
    if (deliver) {
        result = shell_init();
        if (result.ok()) {
            int fd = fileno(collected);
            if (rewind_fd(fd)) *status = run_redirected(command, 0, fd);
        }
    }
    std::fclose(collected);
    remove_temp_file(pipe.temp_number);
    return result;
}

CommandResult collect_input(const char* command, InputFile** in, CommandPipe* pipe) {
    // The command needs the shell at once: learn that it is missing before making a file.
    CommandResult shell = shell_init();
    if (!shell.ok()) return shell;
    unsigned number;
    int fd = create_temp_file(&number);
    pipe->temp_number = static_cast<uint16_t>(number);
    if (fd < 0) return {CommandFault::temp_file, errno};
    int error = collect_output(command, fd);
    if (error == 0 && !rewind_fd(fd)) error = errno;
    if (error != 0) {
        close(fd);
        remove_temp_file(number);
        return {CommandFault::collect, error};
    }
    *in = input_open_fd(fd, false);
    return {};
}

int drop_collected_input(InputFile* in, const CommandPipe& pipe) {
    input_free(in);
    remove_temp_file(pipe.temp_number);
    return 0;
}

constexpr CommandOps emulated_pipes = {
    run_with_own_streams, open_collected_output, run_on_collected_output, collect_input, drop_collected_input,
    false, false,
};

// ---- the modern profile: real pipes ------------------------------------------------------------

// A program need not close a command whose output it has read to the end: the processes that
// have ended are reaped whenever another command starts, so that none lingers as a zombie, and
// their statuses are kept for the close that may still come.  Every child of the interpreter
// is a command of this table or one that system() or the emulation waits for by its id before
// going on, so the reaping takes nothing that another wait expects.
std::unordered_map<pid_t, int> ended_commands;

void reap_ended_commands() {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) ended_commands[pid] = exit_status_of(status);
}

int wait_pipe_command(pid_t pid) {
    auto ended = ended_commands.find(pid);
    if (ended == ended_commands.end()) return wait_command(pid);
    int status = ended->second;
    ended_commands.erase(ended);
    return status;
}

CommandResult run_after_reaping(const char* command, int* status) {
    reap_ended_commands();
    return run_with_own_streams(command, status);
}

volatile sig_atomic_t pipe_signal_caught = 0;

// A SIGPIPE raised by a write of this process (the kernel sends it as from the process itself)
// is left to the write's EPIPE; any other, sent by another process, ends the process as ever.
void on_pipe_signal(int sig, siginfo_t* info, void*) {
    if (info->si_code == SI_USER && info->si_pid == getpid()) return;
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_pipe_signal() {
    if (pipe_signal_caught) return;
    struct sigaction old;
    // A signal ignored by whoever started us stays ignored: every write then sees EPIPE anyway.
    if (sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_sigaction = on_pipe_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(SIGPIPE, &action, nullptr) == 0) pipe_signal_caught = 1;
}

// Starts the command on a new pipe, the child's `child_fd` (0 or 1) on its far end; our end in
// *fd.  A fault, or none.
CommandResult start_on_pipe(const char* command, int child_fd, int* fd, CommandPipe* pipe) {
    CommandResult shell = shell_init();
    if (!shell.ok()) return shell;
    reap_ended_commands();
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {CommandFault::start, errno};
    int ours = pipe_fds[child_fd == 0 ? 1 : 0];
    int theirs = pipe_fds[child_fd == 0 ? 0 : 1];
    pid_t pid = start_command(command, child_fd, theirs);
    int error = errno;
    close(theirs);
    if (pid < 0) {
        close(ours);
        return {CommandFault::start, error};
    }
    pipe->pid = pid;
    *fd = ours;
    return {};
}

CommandResult open_output_pipe(const char* command, FILE** stream, CommandPipe* pipe) {
    catch_pipe_signal();
    int fd;
    CommandResult result = start_on_pipe(command, 0, &fd, pipe);
    if (!result.ok()) return result;
    *stream = fdopen(fd, binmode_flags() & 2 ? "wb" : "w");
    if (!*stream) {
        int error = errno;
        close(fd);
        wait_pipe_command(pipe->pid);
        return {CommandFault::start, error};
    }
    return {};
}

CommandResult close_output_pipe(const char*, FILE* stream, const CommandPipe& pipe, bool deliver, int* status) {
    // The command sees the end of its input here, and its status comes once it has finished.
    std::fclose(stream);
    int exit_status = wait_pipe_command(pipe.pid);
    *status = deliver ? exit_status : -1;
    return {};
}

CommandResult open_input_pipe(const char* command, InputFile** in, CommandPipe* pipe) {
    int fd;
    CommandResult result = start_on_pipe(command, 1, &fd, pipe);
    if (!result.ok()) return result;
    *in = input_open_fd(fd, false);
    (*in)->flags |= streaming;
    return {};
}

int close_input_pipe(InputFile* in, const CommandPipe& pipe) {
    // A command still writing meets a closed pipe and ends.
    input_free(in);
    return wait_pipe_command(pipe.pid);
}

constexpr CommandOps real_pipes = {
    run_after_reaping, open_output_pipe, close_output_pipe, open_input_pipe, close_input_pipe, true, true,
};

}  // namespace

const CommandOps* command_ops = &emulated_pipes;

void init_commands() {
    if (profile == Profile::modern) {
        command_ops = &real_pipes;
        default_shell = "/bin/sh -c";
        killed_status_base = 256;
    } else {
        command_ops = &emulated_pipes;
        default_shell = nullptr;
        killed_status_base = 128;
    }
}

void end_by_broken_pipe() {
    if (!pipe_signal_caught) return;
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
}
