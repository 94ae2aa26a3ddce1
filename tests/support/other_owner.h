#pragma once
// Owners other than the test's own, for files whose owner a write keeps or
// judges. Only root can give a file to another user.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// The user and group root gives a file that belongs to someone else.
inline constexpr uid_t kOtherUser = 1234;
inline constexpr gid_t kOtherGroup = 1235;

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
