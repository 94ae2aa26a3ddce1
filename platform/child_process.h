#pragma once
// Running a helper program without a shell and reading what it prints.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct ChildOutput {
    bool started = false;     // the program could be started
    int exitStatus = -1;      // its exit status; -1 when it did not exit normally
    bool overflowed = false;  // it printed more than allowed and was stopped
    std::string output;       // what it printed on standard output
};

// Runs arguments[0], found through PATH, with exactly these arguments: no
// shell sees them. Standard input is /dev/null, standard error is shared.
// Reads standard output up to maxBytes (a program that prints more is
// killed), then waits for the program to end.
ChildOutput runCapturingOutput(const std::vector<std::string>& arguments, size_t maxBytes);

// Waits for the child to end (through interrupted waits). Its exit status, or
// -1 when it did not exit normally or cannot be waited for.
int waitForChild(pid_t pid);

}  // namespace platform
