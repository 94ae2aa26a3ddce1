/*
 * Runs a program with posix_spawn, its input from /dev/null and its standard output and error both
 * into one pipe. A thread drains the pipe while the calling thread waits for the child until the
 * deadline. The result then carries the exit status or signal, the elapsed seconds and all
 * captured text.
 */
#include "timed_child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "child_wait.h"

TimedChildRun runTimedChild(const std::vector<std::string>& arguments, std::chrono::steady_clock::time_point deadline) {
    TimedChildRun r;
    const auto started = std::chrono::steady_clock::now();
    // With no arguments nothing is spawned and the defaults come back: ended false, status -1.
    if (arguments.empty()) return r;
    // Close-on-exec, so that no other child started meanwhile holds the pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = arguments;
    std::vector<char*> argv;
    // argv points into the copy all, which outlives the spawn; posix_spawn takes non-const char
    // pointers.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets the reader see end of file once the child's side has
    // closed it too.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return r;
    }
    // The reader ends when the child and whatever it started have closed the
    // pipe, and at the deadline even when something it left behind has not.
    std::thread reader([&] {
        char buf[512];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            // The 50 ms poll timeout lets the loop recheck the deadline even while nothing
            // arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            r.output.append(buf, static_cast<size_t>(n));
        }
    });
    int raw = 0;
    r.ended = test_support::waitForChildUntil(pid, raw, deadline);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reader.join();
    close(fds[0]);
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    return r;
}
