// Reading, storing and migrating settings in a settings folder that exists.
#include <climits>

#include "settings_fixture.h"
#include "settings_keys.h"

namespace {

// Every test in this fixture runs with the settings folder already in place, so the store can
// create the file in it.
class SettingsStore : public SettingsTest {
protected:
    void SetUp() override { makeSettingsFolder(); }
};

TEST_F(SettingsStore, FileLivesInTheMarolventaFolderOfTheConfigFolder) {
    EXPECT_EQ(settingsFilePath(), settingsFile());
}

TEST_F(SettingsStore, FirstReadStoresTheDefaultAsTheOnlyEntryOfAnXmlPlist) {
    EXPECT_EQ(getFromReg("Tessaron", "logging", "0"), "0");

    auto bytes = settingsFileBytes();
    ASSERT_TRUE(bytes);
    // rfind at position 0 is a prefix check: the file must begin with the XML declaration.
    EXPECT_EQ(bytes->rfind("<?xml version=\"1.0\"", 0), 0u);
    EXPECT_NE(bytes->find("<plist version=\"1.0\">"), std::string::npos);
    SettingsFileContents file = parseSettingsXml(*bytes);
    ASSERT_TRUE(file.isDict);
    EXPECT_EQ(file.strings, (std::map<std::string, std::string>{{"Tessaron_logging", "0"}}));
    EXPECT_TRUE(file.otherKeys.empty());
    // The store must flush user defaults at least once during a read that writes.
    EXPECT_GE(defaults.synchronizeCount(), 1);
}

TEST_F(SettingsStore, StoredValueWinsOverTheDefaultAndWritesKeepOtherEntries) {
    setToReg("Tessaron", "tilessplit", "7");
    setToReg("Marolventa Pellaro", "reluindex", "3");
    // The same key again overwrites its entry, so the file ends up with one entry per key.
    setToReg("Tessaron", "tilessplit", "8");  // replaces, never duplicates

    EXPECT_EQ(getFromReg("Tessaron", "tilessplit", "0"), "8");
    EXPECT_EQ(getFromRegInt("Marolventa Pellaro", "reluindex", 0), 3);
    // Writing one key keeps every other entry already in the file.
    EXPECT_EQ(settingsFileContents().strings,
              (std::map<std::string, std::string>{{"Tessaron_tilessplit", "8"},
                                                  {"Marolventa Pellaro_reluindex", "3"}}));
}

// The key is the section, an underscore and the name. Matching is case-sensitive, so sections
// differing only in case stay apart.
TEST_F(SettingsStore, SectionAndNameAreJoinedUnchanged) {
    setToReg(settings::kOrnillaDisplayName, settings::kScaleFactor, "150");
    setToReg("Tessaron", "logging", "1");
    setToReg("TessAron", "logging", "0");
    setToReg(" Tessaron ", "a_b", "x");  // no trimming, no escaping

    auto strings = settingsFileContents().strings;
    EXPECT_EQ(strings["Marolventa Ornilla_scaleFactor"], "150");
    EXPECT_EQ(strings["Tessaron_logging"], "1");
    EXPECT_EQ(strings["TessAron_logging"], "0");
    EXPECT_EQ(strings[" Tessaron _a_b"], "x");
    // Four writes with four distinct joined keys give exactly four entries.
    EXPECT_EQ(strings.size(), 4u);
    EXPECT_EQ(getFromReg("Tessaron", "logging", "9"), "1");
    EXPECT_EQ(getFromReg("TessAron", "logging", "9"), "0");
}

TEST_F(SettingsStore, TextNeedingXmlEscapesAndNonAsciiRoundTrip) {
    // Holds every XML special character, a newline, a tab and non-ASCII bytes. It must come back
    // byte for byte, both through the store and through libplist.
    const std::string device = "Intel <R> & \"Co\" 'GPU'\ncaf\xc3\xa9\t1";
    setToReg("Tessaron", "Device", device);
    EXPECT_EQ(getFromReg("Tessaron", "Device", ""), device);
    EXPECT_EQ(settingsFileContents().strings["Tessaron_Device"], device);
}

// An empty stored value counts as present, so the string read returns it instead of the default.
TEST_F(SettingsStore, EmptyStoredValueIsReturnedAsIsAndNothingIsWritten) {
    setToReg("Tessaron", "tilessplit", "");
    auto before = settingsFileBytes();

    EXPECT_EQ(getFromReg("Tessaron", "tilessplit", "5"), "");
    // The integer read of empty text falls back to the default but stores nothing.
    EXPECT_EQ(getFromRegInt("Tessaron", "tilessplit", 5), 5);
    // Equal bytes before and after show that neither read rewrote the file.
    EXPECT_EQ(settingsFileBytes(), before);
}

TEST_F(SettingsStore, OldValueMovesFromUserDefaultsIntoTheFile) {
    // Old user-defaults keys are the section and name run together with no separator.
    defaults.setString("Marolventa PellarotessaronFlags", "2");

    EXPECT_EQ(getFromReg("Marolventa Pellaro", "tessaronFlags", "0"), "2");
    // A migrated value is deleted from user defaults once it is in the file.
    EXPECT_FALSE(defaults.has("Marolventa PellarotessaronFlags"));
    EXPECT_EQ(settingsFileContents().strings["Marolventa Pellaro_tessaronFlags"], "2");
    // Now served from the file.
    EXPECT_EQ(getFromRegInt("Marolventa Pellaro", "tessaronFlags", 0), 2);
}

TEST_F(SettingsStore, FileValueWinsOverOldValueWhichIsRemovedAllTheSame) {
    setToReg("Tessaron", "logging", "1");
    // The old key is set after the file already holds the setting.
    defaults.setString("Tessaronlogging", "0");

    EXPECT_EQ(getFromReg("Tessaron", "logging", "0"), "1");
    EXPECT_FALSE(defaults.has("Tessaronlogging"));
    EXPECT_EQ(settingsFileContents().strings["Tessaron_logging"], "1");
}

TEST_F(SettingsStore, OldValueThatIsNotTextOrIsEmptyGivesTheDefault) {
    // A number, not text, under the old key is dropped rather than converted.
    defaults.setNumber("TessAronOpenCLPlatformSkip", 4);
    defaults.setString("Tessarontilessplit", "");

    EXPECT_EQ(getFromRegInt("TessAron", "OpenCLPlatformSkip", 0), 0);
    // Empty old text is also dropped, so the default is both returned and stored.
    EXPECT_EQ(getFromReg("Tessaron", "tilessplit", "0"), "0");
    EXPECT_FALSE(defaults.has("TessAronOpenCLPlatformSkip"));
    EXPECT_FALSE(defaults.has("Tessarontilessplit"));
    auto strings = settingsFileContents().strings;
    EXPECT_EQ(strings["TessAron_OpenCLPlatformSkip"], "0");
    EXPECT_EQ(strings["Tessaron_tilessplit"], "0");
}

TEST_F(SettingsStore, IntegerEntryCountsAsAbsentAndIsReplacedByTheDefault) {
    writeSettingsFile(std::string(kPlistHead) +
                      "<dict>\n"
                      "\t<key>Tessaron_tilessplit</key>\n\t<integer>5</integer>\n"
                      "\t<key>Tessaron_logging</key>\n\t<true/>\n"
                      "\t<key>Tessaron_Device</key>\n\t<string>cpu</string>\n"
                      "</dict>\n</plist>\n");

    std::string out = "untouched";
    // A non-string entry makes the lookup fail and leaves the output argument untouched.
    EXPECT_FALSE(getFromPlist("Tessaron_tilessplit", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(getFromRegInt("Tessaron", "tilessplit", 0), 0);

    SettingsFileContents file = settingsFileContents();
    EXPECT_EQ(file.strings["Tessaron_tilessplit"], "0");
    EXPECT_EQ(file.strings["Tessaron_Device"], "cpu");
    // The boolean entry is never read here, so it survives the rewrite unchanged.
    EXPECT_EQ(file.otherKeys, (std::set<std::string>{"Tessaron_logging"}));  // left as it was
}

TEST_F(SettingsStore, NewFileGetsModeFromUmask) {
    // With umask 027 the new file gets 0666 & ~027 = 0640. The old mask is restored before any
    // assertion can end the test.
    mode_t old = umask(027);
    setToReg("Tessaron", "Device", "cpu");
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

struct IntCase {
    const char* stored;
    int defaultValue;
    int expected;
};

// Names the stored text and the default in failure messages; the expected value is not printed.
void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.stored << "\" default " << c.defaultValue; }

class SettingsIntRead : public SettingsStore, public ::testing::WithParamInterface<IntCase> {};

TEST_P(SettingsIntRead, ReadsLikeStrtolAndFallsBackToTheDefault) {
    const IntCase& c = GetParam();
    // The stored text is written first, so the integer read below sees a value that is present.
    setToReg("Marolventa Ornilla", "scaleFactor", c.stored);
    EXPECT_EQ(getFromRegInt("Marolventa Ornilla", "scaleFactor", c.defaultValue), c.expected);
    // A read never rewrites a value that is present, even a bad one.
    EXPECT_EQ(settingsFileContents().strings["Marolventa Ornilla_scaleFactor"], c.stored);
}

// Leading whitespace and a sign are accepted, and trailing junk is ignored. Text with no digits
// right after the optional sign, or a value outside int, gives the default. For example
// "2147483648" is INT_MAX + 1, so it yields 100.
INSTANTIATE_TEST_SUITE_P(Values, SettingsIntRead,
                         ::testing::Values(IntCase{"  42xyz", 0, 42}, IntCase{"-7", 0, -7}, IntCase{"12abc", 0, 12},
                                           IntCase{"+5", 0, 5}, IntCase{"\t\n 9", 0, 9}, IntCase{"007", 1, 7},
                                           IntCase{"2147483647", 0, INT_MAX}, IntCase{"-2147483648", 0, INT_MIN},
                                           IntCase{"", 100, 100}, IntCase{"  ", 100, 100}, IntCase{"abc", 100, 100},
                                           IntCase{"-", 100, 100}, IntCase{"- 5", 100, 100},
                                           IntCase{"2147483648", 100, 100}, IntCase{"-2147483649", 100, 100},
                                           IntCase{"99999999999999999999999", 100, 100}));

// A missing setting read as an integer is stored as its decimal text, with the sign kept.
TEST_F(SettingsStore, IntReadOfAMissingSettingStoresTheDefaultsDecimalText) {
    EXPECT_EQ(getFromRegInt("Marolventa Pellaro", "modelrevision", -1), -1);
    EXPECT_EQ(settingsFileContents().strings["Marolventa Pellaro_modelrevision"], "-1");
}

}  // namespace
