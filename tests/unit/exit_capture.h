// Runs a call that ends the process (program_exit, the fatal reports) in a child and reports how
// it ended: its exit status and exactly what it wrote.  Status 254 means the call returned.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zelk_test {

struct ExitResult {
    int status;
    std::string err;
    std::string out;
};

inline std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

template <class F> ExitResult capture_exit(F f) {
    std::fflush(stdout);
    std::fflush(stderr);
    int err_pipe[2], out_pipe[2];
    if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) return {-1, "pipe failed", ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_pipe[1], 2);
        dup2(out_pipe[1], 1);
        close(err_pipe[0]);
        close(err_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        f();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(254);
    }
    close(err_pipe[1]);
    close(out_pipe[1]);
    ExitResult r{0, read_all(err_pipe[0]), read_all(out_pipe[0])};
    close(err_pipe[0]);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace zelk_test
