#pragma once
// Owners other than the test's own, for files whose owner a write keeps or
// judges. Only root can give a file to another user, or become one.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// The user and group root gives a file that belongs to someone else.
inline constexpr uid_t kOtherUser = 1234;
inline constexpr gid_t kOtherGroup = 1235;
// A user no file is given to: a writer that owns neither a file nor its folder.
inline constexpr uid_t kThirdUser = 1236;
inline constexpr gid_t kThirdGroup = 1237;

struct Ownership {
    uid_t owner;
    gid_t group;
};

// The owner and group an existing file is given: root gives it to someone
// else; anyone else keeps it but gives it a group of theirs other than the
// one new files get, where they have one.
inline Ownership foreignOwnership() {
    if (geteuid() == 0) return {kOtherUser, kOtherGroup};
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
        if (g != getegid()) return {geteuid(), g};
    return {geteuid(), getegid()};
}

// Makes the calling process, which must be root, user and group for good:
// no supplementary groups, real, effective and saved ids all changed, and
// with them every capability. For a forked child; false when it cannot.
inline bool becomeUser(uid_t user, gid_t group) {
    return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 && setresuid(user, user, user) == 0;
}

// Takes CAP_FOWNER from the calling process, which stays root: from the
// bounding set, so a program it starts does not get it back, and from the
// sets it holds. For a forked child; false when it cannot.
inline bool dropFileOwnerCapability() {
    if (prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0) return false;
    const __u32 bit = 1u << (CAP_FOWNER % 32);
    sets[CAP_FOWNER / 32].effective &= ~bit;
    sets[CAP_FOWNER / 32].permitted &= ~bit;
    sets[CAP_FOWNER / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &header, sets) == 0;
}
