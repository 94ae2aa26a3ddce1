#pragma once
// Running photohost with the invert test plug-in as a child of the test:
// through a shell, or directly with a file-size limit, a time limit and an
// optional launcher in front.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "test_watchdog.h"

namespace photohost_run {

struct RunResult {
    int status = -1;
    std::string output;
};

inline RunResult runPhotohost(const std::string& args) {
    const std::string command = std::string("'") + PHOTOHOST + "' --plugin '" + INVERT_BUNDLE + "' " + args + " 2>&1";
    RunResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
    int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Runs photohost as a child with files it writes limited to fileSizeLimit
// bytes. A write past it fails with EFBIG; it also raises SIGXFSZ, which the
// child ignores unless fileSizeSignal is SIG_DFL, as a shell's `ulimit -f`
// leaves it. A child still running at deadline (by default, when the running
// test's own waits give up) is killed: status -1 and timedOut. A child ended
// by a signal has status -1 and that signal.
struct ChildResult : RunResult {
    bool timedOut = false;
    int signal = 0;
};
// With a launcher, photohost is started through it (the launcher's program
// and arguments, then photohost's command line). inChild runs in the child
// before photohost starts (to become another user, say); when it fails the
// child ends with status 126.
inline ChildResult runPhotohostChild(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY,
                                     std::chrono::steady_clock::time_point deadline = test_support::waitDeadline(),
                                     const std::vector<std::string>& launcher = {},
                                     void (*fileSizeSignal)(int) = SIG_IGN,
                                     const std::function<bool()>& inChild = nullptr) {
    std::vector<std::string> all = launcher;
    for (const char* a : {PHOTOHOST, "--plugin", INVERT_BUNDLE}) all.push_back(a);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    ChildResult r;
    if (pipe(pipeFds) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        test_support::limitFileSize(fileSizeLimit, fileSizeSignal);
        if (inChild && !inChild()) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.output.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return r;
}

}  // namespace photohost_run
