// Runs a program with mounts of its own. In a mount namespace of its own, a
// fresh tmpfs of ROOM_KB kilobytes is mounted over each --tmpfs FOLDER (a
// nearly full disk, hiding what the folder held) and /dev/null is bound over
// each --null-device FILE (a device node where a file was), and each
// --read-only FOLDER is bound over itself read-only (a folder even root may
// not write), and each --bind FILE TARGET binds FILE over TARGET (a /proc
// file with contents of the test's making); then PROGRAM
// replaces this process. Nothing outside the namespace sees the mounts, and
// they go when the program ends.
//
// Root makes the mount namespace directly. Any other user (or root without
// the mount capability) gets it inside a user namespace of its own that maps
// the user to itself, so files keep their owner: the mounts are made with the
// capabilities that creating the namespace gives, and the program, started
// as the same user, runs without them, with that user's rights as outside.
//
// Exit status 125 when the mounts cannot be made, 124 when the kernel lets
// this user make no user namespace (or none that may mount); otherwise the
// program's.
// Usage: in-own-mounts [--tmpfs FOLDER ROOM_KB]... [--null-device FILE]... [--read-only FOLDER]...
//                      [--bind FILE TARGET]... PROGRAM [ARGUMENTS...]
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kSetupFailed = 125;
constexpr int kNoUserNamespace = 124;

bool inUserNamespace = false;

int fail(const std::string& step) {
    std::fprintf(stderr, "in-own-mounts: %s: %s\n", step.c_str(), std::strerror(errno));
    return kSetupFailed;
}

// A namespace step refused in a user namespace: the kernel (or a security
// module) gives such namespaces no rights to map or mount.
int namespaceStepFailed(const std::string& step) {
    const int error = errno;
    fail(step);
    return inUserNamespace && (error == EPERM || error == EACCES) ? kNoUserNamespace : kSetupFailed;
}

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return (close(fd) == 0) && ok;
}

// A mount namespace for this process; for a user without the mount
// capability, inside a user namespace where the user (and group) is itself.
int enterMountNamespace() {
    if (unshare(CLONE_NEWNS) == 0) return 0;
    if (errno != EPERM) return fail("unshare");
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        const int error = errno;
        std::fprintf(stderr, "in-own-mounts: no user namespace: %s\n", std::strerror(error));
        return kNoUserNamespace;
    }
    inUserNamespace = true;
    // An unprivileged map of the group needs setgroups refused first.
    if (!writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
        return namespaceStepFailed("uid_map");
    if (!writeProcFile("/proc/self/setgroups", "deny")) return namespaceStepFailed("setgroups");
    if (!writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
        return namespaceStepFailed("gid_map");
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: in-own-mounts [--tmpfs FOLDER ROOM_KB]... [--null-device FILE]... [--read-only FOLDER]... "
                 "[--bind FILE TARGET]... PROGRAM [ARGUMENTS...]\n");
    return kSetupFailed;
}

// Binds folder over itself, then makes that mount read-only. The flags the
// mount already has go with the remount: in a user namespace they are locked.
int bindReadOnly(const char* folder) {
    struct statvfs fs;
    if (statvfs(folder, &fs) != 0) return fail(std::string("statvfs ") + folder);
    if (mount(folder, folder, nullptr, MS_BIND, nullptr) != 0)
        return namespaceStepFailed(std::string("bind ") + folder);
    const struct {
        unsigned long has, flag;
    } kept[] = {{ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC}, {ST_NOATIME, MS_NOATIME},
                {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    for (const auto& k : kept)
        if (fs.f_flag & k.has) flags |= k.flag;
    if (mount(nullptr, folder, nullptr, flags, nullptr) != 0)
        return namespaceStepFailed(std::string("remount read-only ") + folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The options are checked before anything is made.
    int programAt = 1;
    while (programAt < argc) {
        const std::string option = argv[programAt];
        if (option == "--tmpfs" && programAt + 2 < argc && std::atoll(argv[programAt + 2]) >= 1) programAt += 3;
        else if ((option == "--null-device" || option == "--read-only") && programAt + 1 < argc) programAt += 2;
        else if (option == "--bind" && programAt + 2 < argc) programAt += 3;
        else break;
    }
    if (programAt >= argc || argv[programAt][0] == '-') return usage();

    if (const int status = enterMountNamespace()) return status;
    // Without this the new mounts would spread to the namespaces that share ours.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return namespaceStepFailed("mount --make-rprivate /");
    for (int i = 1; i < programAt;) {
        const std::string option = argv[i];
        if (option == "--tmpfs") {
            const std::string options = "size=" + std::string(argv[i + 2]) + "k";
            if (mount("tmpfs", argv[i + 1], "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
                return namespaceStepFailed(std::string("mount tmpfs on ") + argv[i + 1]);
            i += 3;
        } else if (option == "--read-only") {
            if (const int status = bindReadOnly(argv[i + 1])) return status;
            i += 2;
        } else if (option == "--bind") {
            if (mount(argv[i + 1], argv[i + 2], nullptr, MS_BIND, nullptr) != 0)
                return namespaceStepFailed(std::string("bind ") + argv[i + 1] + " on " + argv[i + 2]);
            i += 3;
        } else {
            if (mount("/dev/null", argv[i + 1], nullptr, MS_BIND, nullptr) != 0)
                return namespaceStepFailed(std::string("bind /dev/null on ") + argv[i + 1]);
            i += 2;
        }
    }
    execv(argv[programAt], argv + programAt);
    return fail(std::string("exec ") + argv[programAt]);
}
