// Runs a program with a nearly full disk under one folder: in a mount
// namespace of its own, a fresh tmpfs of ROOM_KB kilobytes is mounted over
// FOLDER (hiding what it held), then PROGRAM replaces this process. Nothing
// outside the namespace sees the mount, and it goes when the program ends.
// Needs root (or the mount capability). Exit status 125 when the disk cannot
// be set up; otherwise the program's.
// Usage: on-small-disk FOLDER ROOM_KB PROGRAM [ARGUMENTS...]
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fail(const char* step) {
    std::perror(step);
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::atoll(argv[2]) < 1) {
        std::fprintf(stderr, "usage: on-small-disk FOLDER ROOM_KB PROGRAM [ARGUMENTS...]\n");
        return 125;
    }
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
    // Without this the new mount would spread to the namespaces that share ours.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount --make-rprivate /");
    const std::string options = "size=" + std::string(argv[2]) + "k";
    if (mount("tmpfs", argv[1], "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return fail("mount tmpfs");
    execv(argv[3], argv + 3);
    return fail("exec");
}
