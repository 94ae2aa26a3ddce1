// The engine's error texts and its log file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "child_wait.h"
#include "engine_log.h"
#include "file_size_limit.h"
#include "paths.h"
#include "temp_home.h"

namespace {

// The collected texts and globalLogging are process-wide, so every test starts from cleared texts
// and leaves logging off for the next one.
class EngineTexts : public ::testing::Test {
protected:
    void SetUp() override { engine_texts::resetForTesting(); }
    void TearDown() override {
        engine_texts::resetForTesting();
        globalLogging = 0;
    }
};

// For a file that cannot be opened nothing is inserted, so the result is an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The message of one log entry (without its two line feeds) when it starts
// with "Y-M-D h:m:s ": plain decimal numbers without leading zeros.
bool entryMessage(const std::string& entry, std::string& message) {
    // %n stores how many characters were consumed and is not counted in sscanf's return, so 6
    // means all six numbers were read; used stays 0 when matching stopped before %n.
    int y, mo, d, h, mi, s, used = 0;
    if (std::sscanf(entry.c_str(), "%d-%d-%d %d:%d:%d %n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used == 0)
        return false;
    // Rebuilding the stamp from the parsed numbers and comparing it with the entry's start rejects
    // the leading zeros, signs and extra spaces that %d and the format's space accept: "2025-01-07
    // 9:5:3 " parses but rebuilds as "2025-1-7 9:5:3 " and fails.
    std::string stamp = std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d) + " " +
                        std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s) + " ";
    // Only month and day get range checks; hours, minutes and seconds are taken as parsed.
    if (entry.compare(0, stamp.size(), stamp) != 0 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    message = entry.substr(stamp.size());
    return true;
}

TEST_F(EngineTexts, FailedCallOpensTheLogWithTheHeading) {
    // -5 against an expected 0 is a failure, so the default heading "GPU " comes first, then the
    // report and the message, each ending in two line feeds.
    __oclCheckErrorEX(-5, 0, nullptr, "engine.cpp", 42, "Failed to create a buffer");
    EXPECT_EQ(engine_texts::errorLog(),
              "GPU !!! Error # -5 (CL_OUT_OF_RESOURCES) at line 42 , in file engine.cpp !!!\n\n"
              "Failed to create a buffer\n\n");
}

TEST_F(EngineTexts, StatusNamesAndNumbers) {
    struct Case {
        int code, expected;
        std::string number, name;
    };
    // A report is written only when code differs from expected; its number is the code, except
    // success where failure was expected, which is reported as -9999. Codes with an empty name
    // print as "()".
    const Case cases[] = {
        {0, 1, "-9999", "Unspecified Error"},      // success where failure was expected
        {-20, 0, "-20", ""},                       // the gap in the table
        {-13, 0, "-13", ""},
        {-29, 0, "-29", ""},
        {-30, 0, "-30", "CL_INVALID_VALUE"},
        {-63, 0, "-63", "CL_INVALID_GLOBAL_WORK_SIZE"},
        {-12, 0, "-12", "CL_MAP_FAILURE"},
        {-64, 0, "-64", "Unspecified Error"},
        {-1001, 0, "-1001", "Unspecified Error"},
        {3, 0, "3", "Unspecified Error"},
    };
    for (const Case& c : cases) {
        // Each row starts from a cleared log with an empty heading, so the expected text holds
        // only that row's report.
        engine_texts::resetForTesting();
        engine_texts::setErrorPrefix("");
        __oclCheckErrorEX(c.code, c.expected, nullptr, "f", 1, "x");
        EXPECT_EQ(engine_texts::errorLog(),
                  "!!! Error # " + c.number + " (" + c.name + ") at line 1 , in file f !!!\n\nx\n\n");
        // The report's name is the lookup's name for the reported code.
        EXPECT_EQ(oclErrorString(std::stoi(c.number)), c.name) << c.number;
    }
    engine_texts::resetForTesting();
    __oclCheckErrorEX(-5, -5, nullptr, "f", 1, "x");  // the expected status is no error
    EXPECT_EQ(engine_texts::errorLog(), "");
    // 0 and -1 are checked directly because the table above passes through no code that names
    // CL_SUCCESS or CL_DEVICE_NOT_FOUND.
    EXPECT_STREQ(oclErrorString(0), "CL_SUCCESS");
    EXPECT_STREQ(oclErrorString(-1), "CL_DEVICE_NOT_FOUND");
}

// The cleanup lambda captures nothing, so it reports through this global; starting it at 1 shows
// the callback really ran.
int cleanupCode = 0;
TEST_F(EngineTexts, CleanupReceivesTheReportedCode) {
    cleanupCode = 1;
    // 0 against an expected 7 is success where failure was expected, so the cleanup gets -9999,
    // not 0.
    __oclCheckErrorEX(0, 7, [](int code) { cleanupCode = code; }, "f", 1, "x");
    EXPECT_EQ(cleanupCode, -9999);
}

TEST_F(EngineTexts, EachHeadingIsWrittenOnce) {
    // The heading is written once, before the first report; a message without a final line feed
    // gains one, and "third\n" gains a second, leaving an empty line.
    NNreportError("first");
    NNreportError("second");
    EXPECT_EQ(engine_texts::errorLog(), "GPU \nfirst\nsecond\n");
    NNreportError("third\n");
    EXPECT_EQ(engine_texts::errorLog(), "GPU \nfirst\nsecond\nthird\n\n");

    // A new heading is written before the next report only.
    engine_texts::setErrorPrefix("Tessaron on PoCL");
    // The new heading appears once, before this report, and not before "fifth".
    NNreportError("fourth");
    NNreportError("fifth");
    EXPECT_EQ(engine_texts::errorLog(), "GPU \nfirst\nsecond\nthird\n\nTessaron on PoCL\nfourth\nfifth\n");
}

TEST_F(EngineTexts, HeadingOpenedByAFailedCallIsNotRepeated) {
    // The failed call already wrote the heading, so the later message follows with no heading of
    // its own.
    __oclCheckErrorEX(-5, 0, nullptr, "f", 1, "x");
    NNreportError("then a message");
    EXPECT_EQ(engine_texts::errorLog(),
              "GPU !!! Error # -5 (CL_OUT_OF_RESOURCES) at line 1 , in file f !!!\n\nx\n\nthen a message\n");
}

TEST_F(EngineTexts, CollectedMessagesGainAnEmptyLine) {
    // The three messages collect as "ends in a line feed\n\nplain": one extra line feed between
    // the first and the last, none after "plain".
    collectErrorMessage("ends in a line feed\n");
    collectErrorMessage("");
    collectErrorMessage("plain");
    EXPECT_EQ(engine_texts::collectedMessages(), "ends in a line feed\n\nplain");
    NNreportError("log");
    std::string collected, log;
    // drain hands out both texts and leaves both empty.
    engine_texts::drain(collected, log);
    EXPECT_EQ(collected, "ends in a line feed\n\nplain");
    EXPECT_EQ(log, "GPU \nlog\n");
    EXPECT_EQ(engine_texts::collectedMessages(), "");
    EXPECT_EQ(engine_texts::errorLog(), "");
}

TEST(EngineLog, EntryFormatHasNoLeadingZeros) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 prints as month 1 and tm_mon 11 as
    // 12.
    t.tm_year = 2025 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(logEntry(t, "hello"), "2025-1-7 9:5:3 hello\n\n");
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    EXPECT_EQ(logEntry(t, ""), "2025-12-31 23:59:58 \n\n");
}

TEST(EngineLog, EntriesAreAppendedToTheLogInThePrivateFolder) {
    TempHome home;
    addLineToTempLog("tessaron.log", "first");
    addLineToTempLog("tessaron.log", "second");
    std::string path = platform::privateTempFolder() + "tessaron.log";
    std::string text = readFile(path);
    // Entries end in "\n\n": the first runs up to split, and the second lies between split + 2 and
    // the file's last two line feeds, hence its length size - split - 4.
    size_t split = text.find("\n\n");
    ASSERT_NE(split, std::string::npos) << text;
    std::string first, second;
    EXPECT_TRUE(entryMessage(text.substr(0, split), first)) << text;
    EXPECT_EQ(first, "first");
    // Makes sure that length cannot go negative before substr is called.
    ASSERT_GE(text.size(), split + 4);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_TRUE(entryMessage(text.substr(split + 2, text.size() - split - 4), second)) << text;
    EXPECT_EQ(second, "second");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 077 keeps the group and other permission bits; zero means only the owner has
    // access.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(EngineLog, FailedCallsAreLoggedWhenLoggingIsOn) {
    TempHome home;
    engine_texts::resetForTesting();
    __oclCheckErrorEX(-5, 0, nullptr, "f", 1, "not logged");
    // The -5 call above ran with logging off, so only the -6 report may reach the file.
    globalLogging = 1;
    __oclCheckErrorEX(-6, 0, nullptr, "f", 2, "logged");
    globalLogging = 0;
    engine_texts::resetForTesting();
    std::string text = readFile(platform::privateTempFolder() + "tessaron.log");
    EXPECT_EQ(text.find("not logged"), std::string::npos);
    // The report's own two closing line feeds and the log entry's two give the four at the end.
    EXPECT_NE(text.find(" !!! Error # -6 (CL_OUT_OF_HOST_MEMORY) at line 2 , in file f !!!\n\nlogged\n\n\n\n"),
              std::string::npos)
        << text;
}

TEST(EngineLog, LinkAtTheLogPathIsLeftUntouched) {
    TempHome home;
    std::string target = home.path() + "/elsewhere.txt";
    { std::ofstream(target) << "keep"; }
    std::string link = platform::privateTempFolder() + "tessaron.log";
    // The link points at an existing file, which must keep its contents.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    addLineToTempLog("tessaron.log", "must not land anywhere");
    EXPECT_EQ(readFile(target), "keep");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A dangling link is not followed to create its target either.
    std::string missing = home.path() + "/created.txt";
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(missing.c_str(), link.c_str()), 0);
    addLineToTempLog("tessaron.log", "x");
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST(EngineLog, AnOpenFolderOfOursIsMadePrivateBeforeTheLogIsWritten) {
    TempHome home;
    std::string folder = platform::privateTempFolder();
    ASSERT_FALSE(folder.empty());
    // The folder is opened to everyone first, so the log write has to narrow it back to 0700.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    addLineToTempLog("tessaron.log", "x");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(access((folder + "tessaron.log").c_str(), F_OK), 0);
}

// With logging on and the log at or past the process's file-size limit
// (`ulimit -f`), SIGXFSZ at its default action, which ends the process, an
// entry is left out and the run goes on: one the limit would cut short
// leaves no torn piece, and the log's earlier entries stay as they were. The
// limit and the signal's action belong to the process, so each row logs in
// a child.
TEST(EngineLog, AnEntryPastTheFileSizeLimitIsLeftOutAndTheRunGoesOn) {
    // An exit code of its own proves the child reached _exit, rather than dying from SIGXFSZ or
    // ending some other way.
    constexpr int kWentOn = 42;
    for (const bool cutShort : {true, false}) {
        SCOPED_TRACE(cutShort ? "room for part of the entry" : "the log past the limit");
        TempHome home;
        addLineToTempLog("tessaron.log", "first");
        addLineToTempLog("tessaron.log", "second");
        const std::string path = platform::privateTempFolder() + "tessaron.log", earlier = readFile(path);
        ASSERT_GT(earlier.size(), 10u);
        // cutShort leaves 10 bytes of room, too few for the new entry; otherwise the log is
        // already 10 bytes past the limit.
        const rlim_t limit = cutShort ? earlier.size() + 10 : earlier.size() - 10;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The limit is set only in the child, so the parent can still read and compare the
            // log.
            test_support::limitFileSize(limit);
            globalLogging = 1;
            engineLog("an entry longer than the room the limit leaves");
            __oclCheckErrorEX(-5, 0, nullptr, "f", 1, "a failed call");
            // _exit leaves out atexit handlers and the test framework's teardown in the forked
            // copy.
            _exit(kWentOn);
        }
        int status = 0;
        ASSERT_TRUE(test_support::waitForChildUntil(child, status));
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kWentOn);
        // Neither row may add any bytes: the earlier entries stay and no partial entry is
        // appended.
        EXPECT_EQ(readFile(path), earlier);
    }
}

TEST(EngineLog, ANamedPipeAtTheLogPathIsNotWaitedFor) {
    TempHome home;
    const std::string pipe = platform::privateTempFolder() + "tessaron.log";
    // Owner-only mode for the pipe, like the log file itself.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    alarm(20);  // an open that waits for a reader ends the test here
    addLineToTempLog("tessaron.log", "x");
    alarm(0);
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    // The write must leave the pipe in place rather than swapping in a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
