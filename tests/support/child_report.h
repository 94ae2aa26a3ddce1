#pragma once
// A piece of a test run in a forked child, where it may become another user
// or give up a capability for good: what the child reports comes back as
// text.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "child_wait.h"

namespace test_support {

// Forks a child that runs become and, when it succeeds, report, and hands
// back what report answered ("could not become the writer" otherwise). The
// child ends without this process's exit handlers and is waited for until
// the test's own waits give up; one that has to be killed, or that ends by
// a signal, reports "the child did not end by itself".
inline std::string reportFromChild(const std::function<bool()>& become, const std::function<std::string()>& report) {
    int answer[2];
    if (pipe(answer) != 0) return "no pipe for the child's report";
    const pid_t child = fork();
    if (child < 0) {
        close(answer[0]);
        close(answer[1]);
        return "no child";
    }
    if (child == 0) {
        close(answer[0]);
        const std::string text = become() ? report() : "could not become the writer";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(answer[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(answer[1]);
    int raw = 0;
    const bool ended = waitForChildUntil(child, raw) && WIFEXITED(raw);
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = read(answer[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(answer[0]);
    return ended ? text : "the child did not end by itself";
}

}  // namespace test_support
