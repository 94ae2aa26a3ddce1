/*
 * Polls waitpid without blocking every 5 ms until the child ends or the deadline passes; a child
 * still running then is killed with SIGKILL and reaped with a blocking wait.
 */
#include "child_wait.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace test_support {

bool waitForChildUntil(pid_t pid, int& raw, std::chrono::steady_clock::time_point deadline) {
    raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) return true;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
