#pragma once
// For a forked child: files it writes are limited to limit bytes, with
// SIGXFSZ at the given action and blocked or not, as a shell's `ulimit -f`
// or a host calling a plug-in may leave them.
#include <signal.h>
#include <sys/resource.h>

namespace test_support {

inline void limitFileSize(rlim_t limit, void (*action)(int) = SIG_DFL, bool blocked = false) {
    signal(SIGXFSZ, action);
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &fileSize, nullptr);
    const rlimit limits{limit, limit};
    setrlimit(RLIMIT_FSIZE, &limits);
}

}  // namespace test_support
