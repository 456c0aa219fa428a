// Commands run through the interpreter named by ZELKSHELL, and command pipes emulated with
// temporary files.  Every host process call of the interpreter lives here.
#include "io/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "builtins/field.h"
#include "frontend/diagnostics.h"
#include "io/files.h"
#include "io/input.h"
#include "startup/cell.h"
#include "startup/pool.h"

extern char** environ;

uint16_t temp_counter = 0;

namespace {

// Read once, at the first command run; kept to the end of the run.
const char* shell_program = nullptr;
const char* shell_options = nullptr;
// Read once, at the first temporary file.
const char* temp_dir = nullptr;

char* pool_copy(const char* text, size_t length) {
    char* copy = static_cast<char*>(pool_alloc(units_for_bytes(length + 1)));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void shell_init() {
    const char* value = std::getenv("ZELKSHELL");
    if (!value) {
        report_message(0, "ZELKSHELL not set in environment");
        // No command can run: their collected output is not delivered, but no file is left.
        abandon_run(1);
    }
    size_t program_length = std::strcspn(value, " \t");
    shell_program = pool_copy(value, program_length);
    shell_options = pool_copy(value + program_length, std::strlen(value + program_length));
}

const char* temp_directory() {
    if (!temp_dir) {
        const char* value = std::getenv("ZELKTMPDIR");
        if (!value) value = "";
        temp_dir = pool_copy(value, std::strlen(value));
    }
    return temp_dir;
}

// Creates the next free temporary file exclusively, owner-only: a planted file or link is never
// followed or overwritten.  Its number in *number; -1 (errno set) when none could be created.
int create_temp_file(unsigned* number) {
    for (unsigned tries = 0; tries <= 0xFFFF; ++tries) {
        *number = temp_counter++;
        int fd = open(temp_name(*number), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

const char* temp_name(unsigned number) {
    const char* dir = temp_directory();
    int n = std::snprintf(scratch_area, scratch_size, "%sZELK%04X.TMP", dir, number & 0xFFFFu);
    if (n < 0 || static_cast<size_t>(n) >= scratch_size)
        report_runtime_limit_exceeded("temporary file name", static_cast<unsigned>(scratch_size - 1));
    return scratch_area;
}

namespace {

// Runs the command with the child's standard stream `child_fd` (0 or 1) on `fd`, or with the
// interpreter's own streams when fd is -1.  The redirection is made in the child, never written
// into the command text: a compound command sends or takes all of its data through the file,
// whatever language ZELKSHELL's interpreter speaks, and the file's name needs no quoting.
int run_redirected(const char* command, int child_fd, int fd) {
    if (!shell_program) shell_init();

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

    std::fflush(stderr);
    std::fflush(stdout);
    check_output(stdout);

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
    int spawned = posix_spawnp(&pid, shell_program, file_actions, nullptr, argv.data(), environ);
    if (file_actions) posix_spawn_file_actions_destroy(file_actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int run_shell_command(const char* command) { return run_redirected(command, -1, -1); }

void* open_command(const char* command, RedirectionKind kind, unsigned* number) {
    // Input from a command needs the shell at once: learn that it is missing before making a file.
    if (kind == RedirectionKind::from_command && !shell_program) shell_init();
    int fd = create_temp_file(number);
    if (fd < 0) {
        // Output commands get the file table's "for output" report; getline would fail silently.
        int error = errno;
        if (kind == RedirectionKind::from_command) report_message(error, "cannot open %s", temp_name(*number));
        errno = error;
        return nullptr;
    }

    if (kind == RedirectionKind::to_command) {
        FILE* stream = fdopen(fd, binmode_flags() & 2 ? "wb" : "w");
        if (!stream) {
            int error = errno;
            close(fd);
            remove_temp_file(*number);
            errno = error;
        }
        return stream;
    }

    // The command's standard output is the file just created for it, empty and exclusively ours.
    run_redirected(command, 1, fd);
    close(fd);
    std::string name = temp_name(*number);
    InputFile* in = input_open(name.c_str(), false);
    if (!in) remove_temp_file(*number);
    return in;
}

int close_to_command(const char* command, unsigned number) {
    // The file table has let go of this file already: without a shell it would be left behind.
    if (!shell_program && !std::getenv("ZELKSHELL")) remove_temp_file(number);
    if (!shell_program) shell_init();
    // A collected file that has gone meanwhile: the command cannot be given its input.
    int fd = open(temp_name(number), O_RDONLY | O_CLOEXEC);
    int status = fd < 0 ? -1 : run_redirected(command, 0, fd);
    if (fd >= 0) close(fd);
    remove_temp_file(number);
    return status;
}

void remove_temp_file(unsigned number) { unlink(temp_name(number)); }
