/*
 * Starts a helper program with posix_spawnp and collects its standard output through a pipe.
 * runCapturingOutput builds the argument vector, sets up the child's descriptors through
 * SpawnActions, reads the pipe until end of file or the byte limit, and then reaps the child with
 * waitForChild.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {
namespace {

// Owns a posix_spawn file-actions record.
class SpawnActions {
public:
    // ok_ records whether init succeeded, so destroy runs only on an initialised record.
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

int waitForChild(pid_t pid) {
    int status = 0;
    // Interrupted waits are retried; any other error, such as no such child, gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal, such as the SIGKILL sent on overflow, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildOutput runCapturingOutput(const std::vector<std::string>& arguments, size_t maxBytes) {
    ChildOutput result;
    if (arguments.empty()) return result;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // posix_spawnp takes non-const pointers; the strings outlive the call, and the list ends with
    // the null pointer it needs.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Both ends are close-on-exec: the child gets the write end only as its
    // standard output, and no other program started meanwhile inherits them.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
    SpawnActions actions;
    pid_t pid = 0;
    const bool spawned = actions.ok() &&
                         posix_spawn_file_actions_adddup2(actions.get(), pipeEnds[1], STDOUT_FILENO) == 0 &&
                         posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                         posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) == 0;
    ::close(pipeEnds[1]);
    if (!spawned) {
        ::close(pipeEnds[0]);
        return result;
    }
    result.started = true;

    char chunk[4096];
    // End of file comes once the child exits, because the parent's write end was closed before
    // this loop.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Checked before appending, so output never exceeds maxBytes: with 10000 allowed, 8192
        // held and 4096 read, the chunk is dropped and the child killed.
        if (result.output.size() + static_cast<size_t>(n) > maxBytes) {
            result.overflowed = true;
            ::kill(pid, SIGKILL);
            break;
        }
        result.output.append(chunk, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    // The child is waited for even after the kill, so it does not linger as a zombie.
    result.exitStatus = waitForChild(pid);
    return result;
}

}  // namespace platform
