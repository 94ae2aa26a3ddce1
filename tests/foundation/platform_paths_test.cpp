#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_report.h"
#include "child_wait.h"
#include "file_size_limit.h"
#include "file_writing.h"
#include "other_owner.h"
#include "paths.h"
#include "temp_home.h"

namespace {

// The permission bits of path itself (a link is not followed); ~0 when it is missing.
unsigned permissions(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : ~0u;
}

// Whether /proc shows CAP_FOWNER among this process's effective capabilities.
bool fileOwnerCapabilityShown() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> CAP_FOWNER) & 1u;
    return false;
}

// Every umask call of the process, counted: reading the mode a new file
// gets must never set the mask, which any other thread making a file at
// that moment would get.
std::atomic<int> umaskCalls{0};

}  // namespace

extern "C" mode_t umask(mode_t mask) noexcept {
    ++umaskCalls;
    static const auto real = reinterpret_cast<mode_t (*)(mode_t)>(dlsym(RTLD_NEXT, "umask"));
    return real(mask);
}

namespace {

TEST(PlatformPaths, TheModeOfANewFileIsReadWithoutSettingTheUmask) {
    for (const mode_t mask : {022, 027, 077, 002}) {
        SCOPED_TRACE(testing::Message() << std::oct << mask);
        const mode_t before = umask(mask);
        umaskCalls = 0;
        EXPECT_EQ(platform::defaultFileMode(), 0666 & ~mask);
        EXPECT_EQ(umaskCalls.load(), 0);
        umask(before);
    }
}

TEST(PlatformPaths, TempFolderIsCreatedPrivate) {
    TempHome home;
    std::string folder = platform::privateTempFolder();
    ASSERT_EQ(folder, home.path() + "/.cache/marolventa/");
    EXPECT_EQ(permissions(folder), 0700u);
}

TEST(PlatformPaths, TempFolderRefusedWhenALinkOrNotOurs) {
    TempHome home;
    std::string cache = home.path() + "/.cache";
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cache + "/elsewhere").c_str(), 0777), 0);
    chmod((cache + "/elsewhere").c_str(), 0777);
    ASSERT_EQ(symlink("elsewhere", (cache + "/marolventa").c_str()), 0);
    EXPECT_EQ(platform::privateTempFolder(), "");
    EXPECT_EQ(permissions(cache + "/elsewhere"), 0777u);  // the link's target is never touched
    ASSERT_EQ(unlink((cache + "/marolventa").c_str()), 0);
    ASSERT_EQ(mkdir((cache + "/marolventa").c_str(), 0777), 0);
    // A folder of another user stays as it is; only root can make one here.
    if (chown((cache + "/marolventa").c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
        chmod((cache + "/marolventa").c_str(), 0777);
        EXPECT_EQ(platform::privateTempFolder(), "");
        EXPECT_EQ(permissions(cache + "/marolventa"), 0777u);
    }
}

TEST(PlatformPaths, OurOwnTempFolderOpenToOthersIsMadePrivate) {
    // Any bit for group or others is one too many, down to the lowest.
    for (const mode_t openMode : {0775, 0701}) {
        SCOPED_TRACE(openMode);
        TempHome home;
        std::string cache = home.path() + "/.cache";
        ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((cache + "/marolventa").c_str(), 0755), 0);
        chmod((cache + "/marolventa").c_str(), openMode);
        EXPECT_EQ(platform::privateTempFolder(), cache + "/marolventa/");
        EXPECT_EQ(permissions(cache + "/marolventa"), 0700u);
    }
}

TEST(PlatformPaths, NamedPipesAreRefusedWithoutWaiting) {
    TempHome home;
    const std::string pipe = home.path() + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    alarm(20);  // an open that waits for the other end ends the test here
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(platform::readOwnedFile(pipe, bytes, 100));
    EXPECT_FALSE(platform::appendToOwnedFile(pipe, "entry"));
    EXPECT_EQ(platform::openRegularFile(pipe, O_RDONLY), -1);
    EXPECT_EQ(platform::openRegularFile(pipe, O_WRONLY), -1);
    alarm(0);
    // A regular file comes back as a blocking descriptor.
    const std::string file = home.path() + "/file";
    int fd = platform::openRegularFile(file, O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Whole texts go in and come back, over more than one read.
    const std::string text = std::string(10000, 'x') + "end";
    EXPECT_TRUE(platform::writeAll(fd, text.data(), text.size()));
    close(fd);
    fd = platform::openRegularFile(file, O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string back;
    errno = EINTR;  // left by some earlier call: no read of this one was interrupted
    EXPECT_TRUE(platform::readToEnd(fd, back));
    EXPECT_EQ(back, text);
    close(fd);
}

// Only an absolute XDG folder is followed: a relative or empty one would put
// settings, log and cache wherever the host happens to run, so the home
// folder's defaults are kept.
TEST(PlatformPaths, XdgFoldersAreFollowedOnlyWhenAbsolute) {
    const struct {
        const char* variable;
        std::string (*folder)();
        const char* homeDefault;  // under the home folder
        const char* xdgTail;      // what the folder adds to an XDG value
    } kinds[] = {
        {"XDG_CONFIG_HOME", platform::applicationSupportFolder, "/.config/", "/"},
        {"XDG_CACHE_HOME", platform::privateTempFolder, "/.cache/marolventa/", "/marolventa/"},
    };
    for (const auto& kind : kinds) {
        TempHome home;
        const struct {
            std::string value;
            std::string expected;
            const char* homeValue = nullptr;  // HOME in place of the test's; "" unsets it
        } values[] = {
            {home.path() + "/xdg", home.path() + "/xdg" + kind.xdgTail},
            {"relative/xdg", home.path() + kind.homeDefault},
            {"xdg", home.path() + kind.homeDefault},
            {"", home.path() + kind.homeDefault},
            // Nor a relative or missing HOME: then there is no such folder.
            {"", "", "relative/home"},
            {"", "", ""},
        };
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(kind.variable) + "='" + v.value + "' HOME='" +
                         (v.homeValue ? v.homeValue : home.path()) + "'");
            setenv(kind.variable, v.value.c_str(), 1);
            if (v.homeValue && v.homeValue[0]) setenv("HOME", v.homeValue, 1);
            if (v.homeValue && !v.homeValue[0]) unsetenv("HOME");
            EXPECT_EQ(kind.folder(), v.expected);
            setenv("HOME", home.path().c_str(), 1);
        }
        unsetenv(kind.variable);
        EXPECT_EQ(kind.folder(), home.path() + kind.homeDefault);
    }
}

TEST(PlatformPaths, OwnedFileChecksRefuseLinksAndSharedFiles) {
    TempHome home;
    std::string target = home.path() + "/target";
    { std::ofstream(target) << "secret"; }
    chmod(target.c_str(), 0600);
    std::string link = home.path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::appendToOwnedFile(link, "x"));
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(platform::readOwnedFile(link, bytes, 100));
    chmod(target.c_str(), 0622);
    EXPECT_FALSE(platform::readOwnedFile(target, bytes, 100));
    chmod(target.c_str(), 0600);
    ASSERT_TRUE(platform::readOwnedFile(target, bytes, 100));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "secret");
    EXPECT_FALSE(platform::readOwnedFile(target, bytes, 3));  // over the cap
    ASSERT_TRUE(platform::appendToOwnedFile(target, " kept"));
    ASSERT_TRUE(platform::readOwnedFile(target, bytes, 11));  // at the cap
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "secret kept");
    // The smallest files read back whole too.
    for (const std::string contents : {"", "1"}) {
        SCOPED_TRACE(contents.size());
        const std::string small = home.path() + "/small" + contents;
        ASSERT_TRUE(platform::appendToOwnedFile(small, contents));
        bytes.assign(3, 'x');
        EXPECT_TRUE(platform::readOwnedFile(small, bytes, 100));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), contents);
    }

    // Descriptor 0 is as good as any: a host started with standard input
    // closed gets its files, and its folder, as descriptor 0.
    const int savedStdin = dup(0);
    close(0);
    EXPECT_TRUE(platform::readOwnedFile(target, bytes, 100));
    EXPECT_TRUE(platform::appendToOwnedFile(target, "."));
    EXPECT_EQ(platform::privateTempFolder(), home.path() + "/.cache/marolventa/");
    const auto lockedElsewhere = [&] {
        const int other = open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool locked = flock(other, LOCK_EX | LOCK_NB) != 0;
        close(other);
        return locked;
    };
    {
        platform::FolderLock lock(home.path());
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(lockedElsewhere());
    }
    EXPECT_FALSE(lockedElsewhere());  // released with the object
    if (savedStdin >= 0) {
        dup2(savedStdin, 0);
        close(savedStdin);
    }
}

// The kernel's protected_symlinks rule: a link in a sticky folder everyone
// may write is followed only by its owner, or when the folder's owner made it.
TEST(PlatformPaths, LinksInASharedFolderAreFollowedOnlyWhereTheKernelFollowsThem) {
    constexpr uid_t follower = 100, other = 200, third = 300;
    const struct {
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    } cases[] = {
        {01777, 0, other, false},         // /tmp: planted by another user
        {01777, follower, other, false},  // the follower's own shared folder
        {01757, third, other, false},     // writable by others alone is enough
        {01777, 0, follower, true},       // the follower's own link
        {01777, other, other, true},      // the folder owner's link
        {00777, 0, other, true},          // not sticky
        {01775, 0, other, true},          // sticky, but not writable by everyone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.folderMode << std::dec << " folder of " << c.folderOwner
                                        << ", link of " << c.linkOwner);
        struct stat folder {};
        folder.st_mode = S_IFDIR | c.folderMode;
        folder.st_uid = c.folderOwner;
        EXPECT_EQ(platform::mayFollowLink(c.linkOwner, folder, follower), c.followed);
    }
}

// The kernel's rule for sticky folders: a file there is replaced (or
// removed) only by its owner, the folder's owner, or a process holding
// CAP_FOWNER, whatever the file's own bits allow; root without the
// capability is refused like anyone else.
TEST(PlatformPaths, AFileInAStickyFolderIsReplacedOnlyWhereTheKernelReplacesIt) {
    constexpr uid_t writer = 100, other = 200, third = 300;
    const struct {
        mode_t folderMode;
        uid_t folderOwner, fileOwner, user;
        bool ownsAnyFile;  // CAP_FOWNER
        bool replaced;
    } cases[] = {
        {01777, 0, other, writer, false, false},  // /tmp: another user's file
        {01755, 0, other, writer, false, false},  // sticky alone is enough
        {01777, 0, other, writer, true, true},    // with CAP_FOWNER
        {01777, third, other, 0, false, false},   // root without CAP_FOWNER
        {01777, 0, writer, writer, false, true},  // the writer's own file
        {01777, writer, other, writer, false, true},  // the writer's own folder
        {00777, 0, other, writer, false, true},   // not sticky
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.folderMode << std::dec << " folder of " << c.folderOwner
                                        << ", file of " << c.fileOwner << ", written by " << c.user
                                        << (c.ownsAnyFile ? " with CAP_FOWNER" : ""));
        struct stat folder {}, file {};
        folder.st_mode = S_IFDIR | c.folderMode;
        folder.st_uid = c.folderOwner;
        file.st_mode = S_IFREG | 0666;
        file.st_uid = c.fileOwner;
        EXPECT_EQ(platform::mayReplaceIn(folder, file, c.user, c.ownsAnyFile), c.replaced);
    }
    // The capability as the kernel shows it, not the user: root gives it up.
    EXPECT_EQ(platform::holdsFileOwnerCapability(), fileOwnerCapabilityShown());
    if (geteuid() == 0) {
        EXPECT_EQ(test_support::reportFromChild(dropFileOwnerCapability,
                                                [] { return platform::holdsFileOwnerCapability() ? "held" : "not held"; }),
                  "not held");
    }
}

// A folder the user may not write takes neither a new file nor a rename
// into it: a place there is refused as FolderNotWritable, for a new file and
// for one the user may write alike, and so is the folder itself for new
// files. Root may write any folder, so as root the walks run in a child that
// has become another user.
TEST(PlatformPaths, AFolderTheUserMayNotWriteIsRefused) {
    TempHome home;
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const std::string locked = home.path() + "/locked", open = locked + "/open.png";
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    { std::ofstream(open) << "x"; }
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const std::string reasons = test_support::reportFromChild(
        [] { return geteuid() != 0 || becomeUser(kOtherUser, kOtherGroup); },
        [&] {
            std::string text;
            for (const platform::OutputPlace& place :
                 {platform::openOutputPlace(locked + "/new.png", 0644), platform::openOutputPlace(open, 0644),
                  platform::openOutputFolder(locked, 0644)})
                text += std::to_string(static_cast<int>(place.problem.reason)) + (place.folder.get() < 0 ? " " : "+ ");
            return text;
        });
    const std::string refused = std::to_string(static_cast<int>(platform::WriteRefusal::FolderNotWritable)) + " ";
    EXPECT_EQ(reasons, refused + refused + refused);
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);  // for the folder's removal
}

// openOutputPlace follows links one at a time and refuses, at any step, one
// that another user planted in a shared folder, a folder on the way as much
// as the file itself: as root it would otherwise lead to a file only root
// may write. A link of another user is made by root alone; rows that need
// one are not tried for anyone else.
TEST(PlatformPaths, OutputPlaceRefusesEveryLinkPlantedInASharedFolder) {
    enum Owner { Self, Other };
    struct Link {
        const char* name;  // in the shared folder
        const char* to;
        Owner owner;
    };
    const struct {
        const char* what;
        mode_t folderMode;
        Owner folderOwner;
        const char* written;      // the path written to, in the shared folder
        std::vector<Link> links;
        const char* refused;      // the link refused, as the walk shows it; null: the private file is the place
    } cases[] = {
        {"OwnLink", 01777, Self, "out", {{"out", "../private", Self}}, nullptr},
        {"Planted", 01777, Self, "out", {{"out", "../private", Other}}, "out"},
        {"PlantedBehindAnOwnLink", 01777, Self, "out", {{"out", "hop", Self}, {"hop", "../private", Other}}, "hop"},
        {"PlantedBehindAnAbsoluteLink", 01777, Self, "out",
         {{"out", "<shared>/hop", Self}, {"hop", "../private", Other}}, "hop"},
        {"FolderOwnersLink", 01777, Other, "out", {{"out", "../private", Other}}, nullptr},
        {"NotSticky", 0777, Self, "out", {{"out", "../private", Other}}, nullptr},
        // Links as folders on the way to the file.
        {"PlantedFolder", 01777, Self, "mid/private", {{"mid", "..", Other}}, "mid"},
        {"PlantedFolderToALink", 01777, Self, "mid/private", {{"mid", "hop", Other}, {"hop", "..", Self}}, "mid"},
        {"OwnFolderToAPlantedLink", 01777, Self, "mid/private", {{"mid", "hop", Self}, {"hop", "..", Other}}, "hop"},
        {"OwnLinkThroughAPlantedFolder", 01777, Self, "out",
         {{"out", "mid/private", Self}, {"mid", "..", Other}}, "mid"},
        {"PlantedFolderAfterADot", 01777, Self, "./mid/private", {{"mid", "..", Other}}, "./mid"},
        {"OwnFolder", 01777, Self, "mid/private", {{"mid", "..", Self}}, nullptr},
        {"FolderOwnersFolder", 01777, Other, "mid/private", {{"mid", "..", Other}}, nullptr},
        {"FolderInAFolderNotSticky", 0777, Self, "mid/private", {{"mid", "..", Other}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const std::string shared = home.path() + "/shared", privateFile = home.path() + "/private";
        { std::ofstream(privateFile) << "secret"; }
        ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        bool made = c.folderOwner == Self || lchown(shared.c_str(), kOtherUser, static_cast<gid_t>(-1)) == 0;
        for (const Link& link : c.links) {
            std::string to = link.to;
            if (to.rfind("<shared>", 0) == 0) to.replace(0, 8, shared);
            const std::string at = shared + "/" + link.name;
            ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
            if (link.owner == Other) made = made && lchown(at.c_str(), kOtherUser, static_cast<gid_t>(-1)) == 0;
        }
        if (!made) {
            std::printf("%s: only root can make another user's link; not tried\n", c.what);
            continue;
        }
        const std::string written = shared + "/" + c.written;
        const platform::OutputPlace place = platform::openOutputPlace(written, 0644);
        if (c.refused) {
            EXPECT_EQ(place.problem.reason, platform::WriteRefusal::PlantedLink);
            EXPECT_EQ(place.problem.link, shared + "/" + c.refused);
            EXPECT_EQ(place.folder.get(), -1);
        } else {
            ASSERT_FALSE(place.problem.refused()) << static_cast<int>(place.problem.reason);
            // The place is the private file, in a folder held open.
            struct stat held, folder;
            ASSERT_EQ(fstat(place.folder.get(), &held), 0);
            ASSERT_EQ(stat(home.path().c_str(), &folder), 0);
            EXPECT_TRUE(held.st_dev == folder.st_dev && held.st_ino == folder.st_ino);
            EXPECT_EQ(place.name, "private");
            EXPECT_EQ(place.mode, 0600u);
            EXPECT_EQ(place.owner, geteuid());
            EXPECT_EQ(place.problem.link, "");
        }
        // A new file made in the folder of a path (Save beside the photo)
        // reaches that folder by the same walk, judged the same way.
        if (std::string(c.written).find('/') == std::string::npos) continue;
        const platform::OutputPlace folder = platform::openOutputFolder(written.substr(0, written.rfind('/')), 0644);
        if (c.refused) {
            EXPECT_EQ(folder.problem.reason, platform::WriteRefusal::PlantedLink);
            EXPECT_EQ(folder.problem.link, shared + "/" + c.refused);
            EXPECT_EQ(folder.folder.get(), -1);
        } else {
            ASSERT_FALSE(folder.problem.refused()) << static_cast<int>(folder.problem.reason);
            struct stat held, homeFolder;
            ASSERT_EQ(fstat(folder.folder.get(), &held), 0);
            ASSERT_EQ(stat(home.path().c_str(), &homeFolder), 0);
            EXPECT_TRUE(held.st_dev == homeFolder.st_dev && held.st_ino == homeFolder.st_ino);
            EXPECT_EQ(folder.name, "");
            EXPECT_EQ(folder.mode, 0644u);
        }
    }
}

// Why a place is refused, for links, folders and files on the way, and
// where an allowed walk ends: a link that leads to nothing at any step is
// one, but a folder missing from the path as written is missing.
TEST(PlatformPaths, OutputPlaceSaysWhyItIsRefused) {
    using platform::WriteRefusal;
    const struct {
        const char* what;
        const char* written;  // in the scratch folder, which holds sub/, file, pipe and the links
        WriteRefusal reason;
        const char* folder;  // allowed: the place's folder in the scratch folder ("" for itself)
        const char* name;
    } cases[] = {
        {"LinkToNothing", "dead", WriteRefusal::LinkToNothing, nullptr, nullptr},
        {"LinkIntoAMissingFolder", "intogone", WriteRefusal::LinkToNothing, nullptr, nullptr},
        {"FolderLinkToNothing", "dead/new", WriteRefusal::LinkToNothing, nullptr, nullptr},
        {"MissingFolder", "gone/new", WriteRefusal::MissingFolder, nullptr, nullptr},
        {"FileAsAFolder", "file/new", WriteRefusal::NotAFolder, nullptr, nullptr},
        {"FileWithASlash", "file/", WriteRefusal::NotAFolder, nullptr, nullptr},
        {"LinkToItself", "loop", WriteRefusal::TooManyLinks, nullptr, nullptr},
        {"FolderLinkInALoop", "deeploop/new", WriteRefusal::TooManyLinks, nullptr, nullptr},
        {"Folder", "sub", WriteRefusal::NotARegularFile, nullptr, nullptr},
        {"FolderWithASlash", "sub/", WriteRefusal::NotARegularFile, nullptr, nullptr},
        {"FolderWithADot", "sub/.", WriteRefusal::NotARegularFile, nullptr, nullptr},
        {"LinkToAFolder", "tosub", WriteRefusal::NotARegularFile, nullptr, nullptr},
        {"LinkWithASlashToAFile", "tofile/", WriteRefusal::NotAFolder, nullptr, nullptr},
        {"NamedPipe", "pipe", WriteRefusal::NotARegularFile, nullptr, nullptr},
        {"NewFile", "new", WriteRefusal::None, "", "new"},
        {"ExistingFile", "file", WriteRefusal::None, "", "file"},
        {"NewFileThroughAFolderLink", "tosub/new", WriteRefusal::None, "sub", "new"},
        {"BackOutOfAFolder", "sub/../new", WriteRefusal::None, "", "new"},
        {"LinkToAFileThroughAFolderLink", "deep", WriteRefusal::None, "sub", "inner"},
        {"AbsoluteLink", "absolute", WriteRefusal::None, "sub", "inner"},
    };
    TempHome home;
    const std::string at = home.path() + "/";
    ASSERT_EQ(mkdir((at + "sub").c_str(), 0700), 0);
    { std::ofstream(at + "file") << "x"; }
    { std::ofstream(at + "sub/inner") << "x"; }
    ASSERT_EQ(chmod((at + "file").c_str(), 0640), 0);
    ASSERT_EQ(mkfifo((at + "pipe").c_str(), 0600), 0);
    const std::pair<const char*, std::string> links[] = {
        {"dead", "nowhere"},    {"intogone", "gone/new"}, {"loop", "loop"},
        {"deeploop", "deeploop/x"}, {"tosub", "sub"},      {"tofile", "file"},
        {"deep", "tosub/inner"}, {"absolute", at + "tosub/inner"},
    };
    for (const auto& link : links) ASSERT_EQ(symlink(link.second.c_str(), (at + link.first).c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::OutputPlace place = platform::openOutputPlace(at + c.written, 0604);
        EXPECT_EQ(static_cast<int>(place.problem.reason), static_cast<int>(c.reason));
        if (c.reason != WriteRefusal::None) {
            EXPECT_EQ(place.folder.get(), -1);
            continue;
        }
        struct stat held {}, folder {}, file {};
        ASSERT_EQ(fstat(place.folder.get(), &held), 0);
        ASSERT_EQ(stat((at + c.folder).c_str(), &folder), 0);
        EXPECT_TRUE(held.st_dev == folder.st_dev && held.st_ino == folder.st_ino);
        EXPECT_EQ(place.name, c.name);
        const bool exists = stat((at + c.folder + "/" + c.name).c_str(), &file) == 0;
        EXPECT_EQ(place.mode, exists ? file.st_mode & 0777 : 0604u);
        EXPECT_EQ(place.owner, exists ? file.st_uid : static_cast<uid_t>(-1));
    }
}

// A write past the file-size limit fails with EFBIG and leaves the file as
// it was, though SIGXFSZ is at its default action, which ends the process:
// the writing thread holds the signal back, takes the one the write raised
// and leaves its mask as it found it (a caller that blocked the signal itself
// keeps it, and the signal pending when the write raised one). An append
// the limit cuts short is taken back whole, so the file holds no torn entry. The limit and the signal's
// action belong to the process, so each row writes in a child.
TEST(PlatformPaths, AWritePastTheFileSizeLimitFailsWithoutEndingTheProcess) {
    enum ChildEnd { Passed, Written, OtherError, MaskChanged, PendingChanged };
    const std::string earlier(50, 'e');
    const struct {
        const char* what;
        bool appends;  // to a file holding earlier; otherwise a new file is written
        rlim_t limit;
        bool signalled;  // a write starts at the limit: the kernel raises SIGXFSZ
        bool (*write)(const std::string& path);
    } writers[] = {
        {"a new file", false, 10, true,
         [](const std::string& path) {
             const char bytes[100] = {};
             return platform::atomicReplace(path, bytes, sizeof bytes, 0600);
         }},
        {"an append cut short at the limit", true, 60, false,
         [](const std::string& path) { return platform::appendToOwnedFile(path, std::string(100, 'x')); }},
        {"an append to a file past the limit", true, 10, true,
         [](const std::string& path) { return platform::appendToOwnedFile(path, std::string(100, 'x')); }},
    };
    for (const auto& writer : writers) {
        for (const bool blockedBefore : {false, true}) {
            SCOPED_TRACE(std::string(writer.what) + (blockedBefore ? ", SIGXFSZ blocked by the caller" : ""));
            TempHome home;
            const std::string path = home.path() + "/file";
            if (writer.appends) {
                ASSERT_TRUE(platform::appendToOwnedFile(path, earlier));
            }
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                test_support::limitFileSize(writer.limit, SIG_DFL, blockedBefore);
                errno = EEXIST;  // as left by an earlier call
                const bool written = writer.write(path);
                const int error = errno;
                sigset_t mask, pending;
                sigprocmask(SIG_BLOCK, nullptr, &mask);
                sigpending(&pending);
                ChildEnd end = Passed;
                if (written) end = Written;
                else if (error != EFBIG) end = OtherError;
                else if (sigismember(&mask, SIGXFSZ) != blockedBefore) end = MaskChanged;
                else if (sigismember(&pending, SIGXFSZ) != (blockedBefore && writer.signalled)) end = PendingChanged;
                _exit(end);
            }
            int status = 0;
            ASSERT_TRUE(test_support::waitForChildUntil(child, status));
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), Passed);
            std::vector<std::string> left;
            if (DIR* folder = opendir(home.path().c_str())) {
                while (const dirent* entry = readdir(folder))
                    if (std::string(entry->d_name).rfind(".tmp", 0) == 0 || std::string(entry->d_name) == "file")
                        left.push_back(entry->d_name);
                closedir(folder);
            }
            EXPECT_EQ(left, writer.appends ? std::vector<std::string>{"file"} : std::vector<std::string>());
            if (writer.appends) {
                std::ifstream in(path);
                EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), earlier);
            }
        }
    }
}

TEST(PlatformPaths, AtomicReplaceWritesWholeFileWithMode) {
    TempHome home;
    std::string path = home.path() + "/file";
    const std::string text = "new contents";
    ASSERT_TRUE(platform::atomicReplace(path, text.data(), text.size(), 0600));
    std::ifstream in(path);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, text);
    EXPECT_EQ(permissions(path), 0600u);
    // It belongs to whoever wrote it, as a file made there the plain way does.
    const std::string plain = home.path() + "/plain";
    { std::ofstream(plain) << "x"; }
    struct stat written, made;
    ASSERT_EQ(stat(path.c_str(), &written), 0);
    ASSERT_EQ(stat(plain.c_str(), &made), 0);
    EXPECT_EQ(written.st_uid, made.st_uid);
    EXPECT_EQ(written.st_gid, made.st_gid);
    EXPECT_FALSE(platform::atomicReplace(home.path() + "/missing/file", "x", 1, 0600));
    // A new file made in a folder of the walk takes only a free name, whatever
    // errno held before, and leaves a name that is taken as it was; it is
    // one name in that folder, never a path out of it.
    const platform::OutputPlace folder = platform::openOutputFolder(home.path(), 0600);
    ASSERT_FALSE(folder.problem.refused());
    const std::string fresh = home.path() + "/fresh";
    errno = EINVAL;
    EXPECT_FALSE(platform::createInOutputFolder(folder, "fresh", "a", 1).refused());
    const platform::WriteProblem taken = platform::createInOutputFolder(folder, "fresh", "b", 1);
    EXPECT_EQ(taken.reason, platform::WriteRefusal::SystemError);
    EXPECT_EQ(taken.error, EEXIST);
    std::ifstream freshIn(fresh);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(freshIn)), std::istreambuf_iterator<char>()), "a");
    EXPECT_EQ(permissions(fresh), 0600u);
    for (const char* name : {"../outside", "", ".."})
        EXPECT_EQ(platform::createInOutputFolder(folder, name, "c", 1).error, EINVAL) << name;

    // A relative path into a folder of one letter: the temporary file goes
    // beside the file, not into the root folder.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    ASSERT_EQ(mkdir((home.path() + "/d").c_str(), 0700), 0);
    ASSERT_EQ(chdir(home.path().c_str()), 0);
    EXPECT_TRUE(platform::atomicReplace("d/file", text.data(), text.size(), 0600));
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(permissions(home.path() + "/d/file"), 0600u);
}

}  // namespace
