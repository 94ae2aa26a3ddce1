// The settings file under failure: a missing folder, a file that is not a
// dictionary property list, a named pipe in its place, and many writers at
// once, in threads and in processes.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plist_fixtures.h"
#include "settings_fixture.h"

namespace {

// An unopenable or missing folder gives an empty list, the same as an empty folder. readdir's
// order is unspecified, so comparisons here use at most one name.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link or a FIFO at the path counts as present.
    return lstat(path.c_str(), &st) == 0;
}

// With no config folder, a value in the old defaults store (its name being the section joined to
// the key) is returned once and then deleted. Reads give defaults, writes go nowhere, and nothing
// is created under the home folder.
TEST_F(SettingsTest, MissingFolderCreatesNothingAndReadsGiveMigratedValueOrDefault) {
    defaults.setString("Marolventa OrnillatextureMode", "0");

    EXPECT_EQ(getFromReg("Marolventa Ornilla", "textureMode", "1"), "0");
    EXPECT_FALSE(defaults.has("Marolventa OrnillatextureMode"));
    EXPECT_EQ(getFromReg("Marolventa Ornilla", "textureMode", "1"), "1");  // the old value is gone for good
    EXPECT_EQ(getFromRegInt("Tessaron", "tilessplit", 3), 3);
    setToReg("Tessaron", "Device", "cpu");
    std::string out;
    EXPECT_FALSE(getFromPlist("Tessaron_Device", out));

    EXPECT_FALSE(exists(configFolder()));
    EXPECT_TRUE(folderEntries(home.path()).empty());
}

// A config folder without the settings subfolder is left empty; the subfolder is not created by
// reads or writes.
TEST_F(SettingsTest, ConfigFolderWithoutMarolventaFolderGainsNothing) {
    ASSERT_EQ(mkdir(configFolder().c_str(), 0700), 0);
    EXPECT_EQ(getFromReg("Tessaron", "logging", "0"), "0");
    setToReg("Tessaron", "logging", "1");
    EXPECT_TRUE(folderEntries(configFolder()).empty());
}

// Without HOME there is no settings path at all. HOME is restored before the check and before the
// fixture's teardown.
TEST_F(SettingsTest, NoHomeMeansNoFileAnywhere) {
    std::string home = getenv("HOME");
    unsetenv("HOME");
    EXPECT_EQ(settingsFilePath(), "");
    EXPECT_EQ(getFromReg("Tessaron", "logging", "0"), "0");
    setToReg("Tessaron", "logging", "1");
    setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(exists(configFolder()));
}

struct CorruptCase {
    const char* name;
    std::string bytes;
};
// gtest prints only the case name instead of bytes that can run to 40,000 nesting levels.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class SettingsCorruptFile : public SettingsTest, public ::testing::WithParamInterface<CorruptCase> {
protected:
    // Each case's bytes are written as the settings file before the test body runs.
    void SetUp() override {
        makeSettingsFolder();
        writeSettingsFile(GetParam().bytes);
    }
};

// A file that is not a readable dictionary leaves `out` as it was. A migrated value is still
// returned and its old store dropped, an integer read gives its default, and writes are dropped.
// The file's bytes and the folder's single entry are unchanged afterwards, so no temporary file is
// left either.
TEST_P(SettingsCorruptFile, IsNeverReadNorOverwritten) {
    const std::string original = GetParam().bytes;
    defaults.setString("TessAronlogging", "1");

    std::string out = "untouched";
    EXPECT_FALSE(getFromPlist("Tessaron_logging", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(getFromReg("TessAron", "logging", "0"), "1");  // migrated value, its store dropped
    EXPECT_FALSE(defaults.has("TessAronlogging"));
    EXPECT_EQ(getFromRegInt("Tessaron", "tilessplit", 4), 4);
    setToReg("Tessaron", "Device", "cpu");
    updatePlist("1", "Tessaron_logging");

    EXPECT_EQ(settingsFileBytes(), original);
    EXPECT_EQ(folderEntries(settingsFolder()), std::vector<std::string>{"Marolventa.plist"});
}

// The lambda names each instance after its case so failures read as, say,
// "Files/SettingsCorruptFile.IsNeverReadNorOverwritten/Truncated".
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsCorruptFile,
    ::testing::Values(
        CorruptCase{"PlainText", "Tessaron_logging=1\n"},
        CorruptCase{"Truncated", std::string(kPlistHead) + "<dict>\n\t<key>Tessaron_logging</key>\n\t<str"},
        CorruptCase{"ArrayRoot", std::string(kPlistHead) + "<array>\n\t<string>Tessaron_logging</string>\n</array>\n</plist>\n"},
        CorruptCase{"StringRoot", std::string(kPlistHead) + "<string>Tessaron_logging</string>\n</plist>\n"},
        CorruptCase{"BinaryJunk", std::string("\x00\xff\x13\x37\x00\x01garbage", 14)},
        CorruptCase{"BinaryPlistHeaderOnly", std::string("bplist00\x01\x02", 10)},
        // 40,000 nested arrays: the property-list library would recurse once per level.
        CorruptCase{"DeeplyNestedXml", nestedXmlPlist(40000)},
        CorruptCase{"DeeplyNestedBinary", nestedBinaryPlist(40000)},
        // The library aborts the process on a key with a zero byte inside.
        CorruptCase{"XmlWithAZeroByte", std::string(kPlistHead) + "<dict>\n\t<key>Tessaron_logging</key>\n\t<string>1" +
                                            std::string(1, '\0') + "</string>\n</dict>\n</plist>\n"},
        CorruptCase{"BinaryKeyWithAZeroByte",
                    plist_fixtures::binaryPlist({plist_fixtures::dictObject({1}, {2}),
                                                 plist_fixtures::asciiObject(std::string("Tessaron\0logging", 16)),
                                                 plist_fixtures::asciiObject("1")})},
        // A rewrite would put the zero into the XML text, cutting the file short.
        CorruptCase{"BinaryValueWithAZeroCharacter",
                    plist_fixtures::binaryPlist({plist_fixtures::dictObject({1}, {2}),
                                                 plist_fixtures::asciiObject("Tessaron_logging"),
                                                 plist_fixtures::marker(0x6, 3) + std::string("\0a\0\0\0b", 6)})},
        // Reads would find the first entry, a rewrite would keep the last.
        CorruptCase{"BinaryKeyNamedTwice",
                    plist_fixtures::binaryPlist({plist_fixtures::dictObject({1, 1}, {2, 3}),
                                                 plist_fixtures::asciiObject("Tessaron_logging"),
                                                 plist_fixtures::asciiObject("1"), plist_fixtures::asciiObject("0")})}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

// Unlike a corrupt file, an empty one is treated as absent. A default-storing read therefore
// writes a new dictionary holding only Tessaron_logging=0.
TEST_F(SettingsTest, AnEmptyFileCountsAsNoFileAndIsReplaced) {
    makeSettingsFolder();
    writeSettingsFile("");
    std::string out;
    EXPECT_FALSE(getFromPlist("Tessaron_logging", out));
    EXPECT_EQ(getFromReg("Tessaron", "logging", "0"), "0");
    EXPECT_EQ(settingsFileContents().strings, (std::map<std::string, std::string>{{"Tessaron_logging", "0"}}));
}

TEST_F(SettingsTest, ANamedPipeInPlaceOfTheFileIsNeitherWaitedForNorReplaced) {
    makeSettingsFolder();
    ASSERT_EQ(mkfifo(settingsFile().c_str(), 0600), 0);
    // An open for reading on a FIFO blocks until a writer appears; SIGALRM's default action ends
    // the process if any call below waits.
    alarm(20);  // an open that waits for a writer ends the test here
    std::string out;
    EXPECT_FALSE(getFromPlist("Tessaron_logging", out));
    EXPECT_EQ(getFromReg("Tessaron", "logging", "0"), "0");
    setToReg("Tessaron", "Device", "cpu");
    // The counter starts from nothing and reports 1.
    EXPECT_EQ(incrementRegInt("Tessaron", "tilessplit"), 1);
    alarm(0);
    struct stat st;
    ASSERT_EQ(lstat(settingsFile().c_str(), &st), 0);
    // The path is still a FIFO, so no rename put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// For as long as it lives, the calling thread is without the capabilities
// that let root read or write any file: permission bits bind it as they bind
// every other user. Without those capabilities it changes nothing.
class PermissionBitsBind {
public:
    // The current sets are read into `saved_`. Only the two effective bits are cleared, both of
    // which lie in the first 32-bit word. If capget fails, nothing changes and `dropped_` stays
    // false.
    PermissionBitsBind() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    // The saved sets are restored only when the drop took effect.
    ~PermissionBitsBind() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    // Copies are deleted so the saved capabilities are restored exactly once.
    PermissionBitsBind(const PermissionBitsBind&) = delete;
    PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;

private:
    // Version 3 uses two data words; pid 0 names the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

TEST_F(SettingsTest, UnreadableFileIsNotReplaced) {
    makeSettingsFolder();
    writeSettingsFile(std::string(kPlistHead) + "<dict>\n\t<key>Tessaron_logging</key>\n\t<string>1</string>\n</dict>\n</plist>\n");
    auto before = settingsFileBytes();
    // Mode 0200 leaves the owner write access only.
    ASSERT_EQ(chmod(settingsFile().c_str(), 0200), 0);
    {
        PermissionBitsBind asAnyUser;
        // The assertion makes sure the read really fails, even when run as root, before a write
        // tries to replace the file.
        ASSERT_FALSE(settingsFileBytes()) << "the file is still readable";
        setToReg("Tessaron", "Device", "cpu");
    }
    // Read access comes back only to compare the bytes with those before.
    chmod(settingsFile().c_str(), 0600);
    EXPECT_EQ(settingsFileBytes(), before);
}

// Each of 8 threads stores 12 values and 12 read defaults, giving 2*8*12 = 192 entries. The
// watcher parses every state of the file it manages to read, so a partly written file would count
// as a bad read.
TEST_F(SettingsTest, ConcurrentWritersNeverLeaveAPartialFileOrLoseAnEntry) {
    makeSettingsFolder();
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 12;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};

    // Watches the file while it is replaced: every state seen must parse.
    std::thread watcher([&] {
        while (writing.load()) {
            if (auto bytes = settingsFileBytes()) {
                ++reads;
                if (!parseSettingsXml(*bytes).isDict) ++badReads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop variable changes while the threads run.
        writers.emplace_back([t] {
            for (int k = 0; k < kKeysPerThread; ++k) {
                std::string name = "key" + std::to_string(t) + "_" + std::to_string(k);
                setToReg("Tessaron", name, std::to_string(t * 100 + k));
                // The key is new, so this read stores its default `k` under the TessAron_ prefix.
                getFromReg("TessAron", name, std::to_string(k));  // reads that store their default
            }
        });
    }
    for (auto& w : writers) w.join();
    // The watcher stops only after every writer has joined, so it covers the whole span of
    // writing.
    writing = false;
    watcher.join();

    EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";
    SettingsFileContents file = settingsFileContents();
    ASSERT_TRUE(file.isDict);
    // Any writer that replaced the file from a stale read would have lost someone's entry, and
    // this count would fall short.
    EXPECT_EQ(file.strings.size(), size_t(2 * kThreads * kKeysPerThread));
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
            std::string name = "key" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ(file.strings["Tessaron_" + name], std::to_string(t * 100 + k)) << name;
            EXPECT_EQ(file.strings["TessAron_" + name], std::to_string(k)) << name;
        }
    }
    // No temporary file left behind.
    EXPECT_EQ(folderEntries(settingsFolder()), std::vector<std::string>{"Marolventa.plist"});
}

// Eight processes each add 25 to two counters, so tilessplit must go from 5 to 205 and reluindex
// from nothing to 200. Threads in one process cannot share a lock with another process, so a lost
// read-modify-write in any process lowers a count.
TEST_F(SettingsTest, CountsOfConcurrentProcessesAreNeverLost) {
    makeSettingsFolder();
    constexpr int kProcesses = 8;
    constexpr int kIncrements = 25;
    setToReg("Tessaron", "tilessplit", "5");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            for (int k = 0; k < kIncrements; ++k) {
                incrementRegInt("Tessaron", "tilessplit");
                incrementRegInt("Marolventa Pellaro", "reluindex");
            }
            // _exit skips atexit handlers and stdio flushing, so the child does not run the
            // parent's test-framework teardown or print its buffered output twice.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that crashed or exited nonzero fails the test even if the counts happen to
        // match.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(getFromRegInt("Tessaron", "tilessplit", 0), 5 + kProcesses * kIncrements);
    EXPECT_EQ(getFromRegInt("Marolventa Pellaro", "reluindex", 0), kProcesses * kIncrements);
    EXPECT_EQ(folderEntries(settingsFolder()), std::vector<std::string>{"Marolventa.plist"});
}

}  // namespace
