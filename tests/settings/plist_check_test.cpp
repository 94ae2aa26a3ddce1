// Checking a property list's bytes: nesting measured on XML as the reader
// lexes it (regions it skips hide no closing tags) and on binary over the
// object graph (shared objects measured once, cycles and broken tables
// refused); zero bytes and repeated keys refused.
#include <cstdlib>

#include "plist_check.h"
#include "plist_fixtures.h"
#include "settings_file.h"

namespace {

using namespace plist_fixtures;

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A binary list as libplist writes it: a dictionary of 20 strings.
std::string libplistBinary() {
    plist_t dict = plist_new_dict();
    for (int i = 0; i < 20; ++i)
        plist_dict_set_item(dict, ("key" + std::to_string(i)).c_str(), plist_new_string(std::to_string(i).c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(dict);
    return out;
}

struct DepthCase {
    const char* name;
    std::string bytes;
    bool within;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class PlistCheck : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PlistCheck, IsMeasuredOnTheBytes) {
    // A copy of exactly the file's size: a read past its end is one a
    // sanitizer sees.
    const std::vector<char> bytes(GetParam().bytes.begin(), GetParam().bytes.end());
    EXPECT_EQ(plist_check::readable(bytes.data(), bytes.size()), GetParam().within);
}

const std::string kHead = kPlistHead;
// plist, dict and 30 arrays: 32 open elements at the deepest point.
const std::string kXmlAtLimit = kHead + "<dict><key>a</key>" + repeat("<array>", 30) + repeat("</array>", 30) + "</dict></plist>";
const std::string kTooDeep = repeat("<array>", 40);

// The trailer's bytes from `at` (0 to 31) replaced by `with`.
std::string withTrailer(std::string bytes, size_t at, const std::string& with) {
    return bytes.replace(bytes.size() - 32 + at, with.size(), with);
}
// The trailer's first four bytes, read as one more 4-byte table entry: an
// offset that points at a real object just past the objects the trailer counts.
std::string withEntryPastTheTable(const std::string& bytes, char offset) {
    return withTrailer(bytes, 0, std::string("\0\0\0", 3) + offset);
}
const std::string kInteger = "\x10\x05";

// A top array holding a chain of 31 arrays twice: directly both times (32
// deep at most), or once more inside another array (33).
std::string sharedChain(bool deeper) {
    // 0: the top array; 1: an array around the chain; 2 on: the chain.
    std::vector<std::string> objects = {deeper ? arrayObject({2, 1}) : arrayObject({2, 2}), arrayObject({2})};
    for (uint32_t level = 0; level < 31; ++level)
        objects.push_back(level + 1 < 31 ? arrayObject({level + 3}) : arrayObject({}));
    return binaryPlist(objects);
}

// 32 arrays, the deepest holding one string twice.
std::vector<std::string> sharedStringAtTheLimit() {
    std::vector<std::string> objects;
    for (uint32_t level = 0; level < 32; ++level) objects.push_back(level + 1 < 32 ? arrayObject({level + 1}) : arrayObject({32, 32}));
    objects.push_back(asciiObject("x"));
    return objects;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlistCheck,
    ::testing::Values(
        DepthCase{"OwnXmlFile", kHead + "<dict>\n\t<key>a</key>\n\t<string>1</string>\n</dict>\n</plist>\n", true},
        DepthCase{"XmlAtTheLimit", kXmlAtLimit, true},
        DepthCase{"XmlOneBeyond", kHead + "<dict><key>a</key>" + repeat("<array>", 31) + "</dict></plist>", false},
        DepthCase{"XmlManySiblings", kHead + "<array>" + repeat("<array></array><array/><array />", 5000) + "</array></plist>", true},
        DepthCase{"XmlClosersInCommentsDoNotCount",
                  kHead + repeat("<array><!-- </array> -->", 40) + "</plist>", false},
        DepthCase{"XmlClosersInCdataDoNotCount",
                  kHead + repeat("<array><string><![CDATA[</string></array>]]>", 40), false},
        DepthCase{"XmlClosersInDoctypeSubsetDoNotCount",
                  repeat("<array><!DOCTYPE x [ </array> ]>", 40), false},
        DepthCase{"XmlTagsInsideCommentsAreSkipped", kHead + "<dict><!--" + repeat("<array>", 100) + "--></dict></plist>", true},
        DepthCase{"BinaryFromLibplist", libplistBinary(), true},
        DepthCase{"BinaryAtTheLimit", nestedBinaryPlist(31), true},  // the dictionary and 31 arrays
        DepthCase{"BinaryOneBeyond", nestedBinaryPlist(32), false},
        DepthCase{"BinaryCycle", binaryPlist({arrayObject({1}), arrayObject({0})}), false},
        DepthCase{"BinarySelfReference", binaryPlist({arrayObject({0})}), false},
        DepthCase{"BinaryReferenceOutsideTheObjects", binaryPlist({arrayObject({7})}), false},
        DepthCase{"BinaryTopOutsideTheObjects", binaryPlist({asciiObject("x")}, 3), false},
        DepthCase{"BinaryCountPastTheObjects", binaryPlist({marker(0xA, 1000) + "\x00\x00\x00\x00"}), false},
        DepthCase{"BinaryTrailerOnly", std::string("bplist00") + std::string(32, '\0'), false},
        DepthCase{"BinaryNoTrailer", std::string("bplist00\x01\x02", 10), false},
        DepthCase{"XmlZeroByte", kHead + "<dict><key>a</key><string>" + std::string(1, '\0') + "</string></dict></plist>", false},
        DepthCase{"BinaryKeyWithZero", binaryPlist({dictObject({1}, {1}), asciiObject(std::string("a\0", 2))}), false},
        DepthCase{"BinaryKeyNotAString", binaryPlist({dictObject({1}, {1}), arrayObject({})}), false},
        DepthCase{"BinaryValueWithZero", binaryPlist({dictObject({1}, {2}), asciiObject("a"), asciiObject(std::string("x\0", 2))}), false},
        DepthCase{"BinaryUtf16ValueWithZero",
                  binaryPlist({dictObject({1}, {2}), asciiObject("a"), marker(0x6, 2) + std::string("\0x\0\0", 4)}), false},
        DepthCase{"BinaryUtf16Value", binaryPlist({dictObject({1}, {2}), asciiObject("a"), marker(0x6, 1) + std::string("\x20\xac", 2)}), true},
        // Where each skipped region ends, as the reader finds it.
        DepthCase{"XmlTagsJustBeforeACommentsEnd", kHead + "<dict>" + repeat("<!--<a-->", 40) + "</dict></plist>", true},
        DepthCase{"XmlEmptyComment", kHead + "<!---->" + kTooDeep, false},
        DepthCase{"XmlCommentNotEndedByItsOwnDashes", kHead + "<array><!--->" + kTooDeep + "--></array></plist>", true},
        DepthCase{"XmlInstructionNotEndedByItsOwnMark", kHead + "<array><?>" + kTooDeep + "?></array></plist>", true},
        DepthCase{"XmlShortestInstruction", kHead + "<?" "?>" + kTooDeep, false},
        DepthCase{"XmlEmptyCdata", kHead + "<array><string><![CDATA[]]></string>" + kTooDeep, false},
        DepthCase{"XmlCdataJustAfterACdataEnd", kHead + "<string>]]><![CDATA[x]]></string></plist>", true},
        DepthCase{"XmlDoctypeSubsetRightAfterTheName", "<!DOCTYPE[" + kTooDeep + "]>" + kHead + "</plist>", true},
        DepthCase{"XmlTagRightAfterADoctype", repeat("<!DOCTYPE x><array>", 40), false},
        DepthCase{"XmlDoctypeEndingInALessThan", repeat("<!DOCTYPE x<>", 40), true},
        // Tags the count takes as they stand: no head, empty names, closers
        // with nothing open, a tag the file ends inside.
        DepthCase{"XmlNoHeadOneBeyond", repeat("<array>", 33), false},
        DepthCase{"XmlAtTheLimitAfterASibling", "<a></a>" + repeat("<array>", 32), true},
        DepthCase{"XmlClosersWithNothingOpenGiveNoRoom", kHead + repeat("</x>", 2) + repeat("<array>", 33), false},
        DepthCase{"XmlTagRightAfterACloser", repeat("<array><array></", 40), false},
        DepthCase{"XmlEmptyNameTag", kHead + "<></plist>", true},
        DepthCase{"XmlEmptyNameTags", kHead + repeat("<>", 40), false},
        DepthCase{"XmlUnendedTagBeforeAnEmptyOne", kHead + repeat("<a<b/>", 40), true},
        DepthCase{"XmlAtTheLimitThenTheFileEndsInATag", repeat("<array>", 32) + "<x", true},
        DepthCase{"XmlEndsWithALessThan", kHead + "<dict><", true},
        DepthCase{"XmlCommentNeverEnded", kHead + "<!-- " + kTooDeep, true},
        DepthCase{"XmlDoctypeNeverEnded", kHead + "<!DOCTYPE x", true},
        // Binary tables and trailers at their edges.
        DepthCase{"NoBytes", "", true},
        DepthCase{"BinaryMagicOnly", "bplist00", false},
        DepthCase{"BinaryOfAnotherVersion", "bplist01" + binaryPlist({asciiObject("x")}).substr(8), false},
        DepthCase{"BinaryOneString", binaryPlist({asciiObject("x")}), true},
        DepthCase{"BinaryTopNotTheFirstObject", binaryPlist({asciiObject("x"), arrayObject({0})}, 1), true},
        DepthCase{"BinaryOneByteOffsetsTwoByteReferences", binaryPlist({arrayObject({1}, 2), asciiObject("x")}, 0, 1, 2), true},
        DepthCase{"BinaryEightByteOffsetsOneByteReferences", binaryPlist({arrayObject({1}, 1), asciiObject("x")}, 0, 8, 1), true},
        DepthCase{"BinaryOneByteOffsetsEightByteReferences", binaryPlist({arrayObject({1}, 8), asciiObject("x")}, 0, 1, 8), true},
        DepthCase{"BinaryNineByteOffsets", binaryPlist({arrayObject({1}), asciiObject("x")}, 0, 9, 4), false},
        DepthCase{"BinaryNineByteReferences", binaryPlist({arrayObject({1}, 9), asciiObject("x")}, 0, 4, 9), false},
        DepthCase{"BinaryNoOffsetSize", withTrailer(binaryPlist({arrayObject({1}), asciiObject("x")}), 6, std::string(1, '\0')), false},
        DepthCase{"BinaryNoReferenceSize", withTrailer(binaryPlist({arrayObject({1}), asciiObject("x")}), 7, std::string(1, '\0')), false},
        DepthCase{"BinaryTableFarPastTheEnd", withTrailer(binaryPlist({asciiObject("x")}), 26, std::string(1, '\x01')), false},
        DepthCase{"BinaryTableRunsIntoTheTrailer", withTrailer(binaryPlist({asciiObject("x")}), 15, "\x03"), false},
        DepthCase{"BinaryTopJustPastTheObjects", withEntryPastTheTable(binaryPlist({kInteger}, 1), 8), false},
        DepthCase{"BinaryReferenceJustPastTheObjects", withEntryPastTheTable(binaryPlist({arrayObject({2}), kInteger}), 13), false},
        DepthCase{"BinaryKeyJustPastTheObjects", withEntryPastTheTable(binaryPlist({dictObject({2}, {1}), asciiObject("a")}), 17), false},
        DepthCase{"BinaryKeyOutsideTheObjects", binaryPlist({dictObject({5}, {1}), asciiObject("a")}), false},
        DepthCase{"BinaryObjectInTheHeader", binaryPlist({asciiObject("x")}, 0, 1, 1).replace(10, 1, "\x07"), false},
        DepthCase{"BinaryObjectAtTheTable", binaryPlist({asciiObject("x")}, 0, 1, 1).replace(10, 1, "\x0a"), false},
        // Counts of 15 and more, in an integer object of 1, 2, 4 or 8 bytes.
        DepthCase{"BinaryLongString", binaryPlist({asciiObject(std::string(20, 'x'))}), true},
        DepthCase{"BinaryCountInOneByte", binaryPlist({"\x5f\x10\x01x"}), true},
        DepthCase{"BinaryCountInTwoBytes", binaryPlist({std::string("\x5f\x11\x00\x01x", 5)}), true},
        DepthCase{"BinaryCountInEightBytes", binaryPlist({"\x5f\x13" + std::string(7, '\0') + "\x01x"}), true},
        DepthCase{"BinaryCountInSixteenBytes", binaryPlist({"\x5f\x14" + std::string(15, '\0') + "\x01x"}), false},
        DepthCase{"BinaryCountNotAnInteger", binaryPlist({std::string("\x5f\x22\x00\x00\x00\x01x", 7)}), false},
        DepthCase{"BinaryArrayCountNotAnInteger", binaryPlist({std::string("\xaf\x22\x00\x00\x00\x01", 6)}), false},
        DepthCase{"BinaryCountNotAnIntegerBeforeText", binaryPlist({"\x5f\x22" + std::string(16, 'x')}), false},
        DepthCase{"BinaryEmptyStringWithItsCountLast", binaryPlist({std::string("\x5f\x10\x00", 3)}), true},
        DepthCase{"BinaryCountRunsIntoTheTable", binaryPlist({"\x5f\x13\x01"}, 0, 1, 1), false},
        DepthCase{"BinaryStringRunsIntoTheTable", binaryPlist({marker(0x5, 2) + "x"}, 0, 1, 1), false},
        // Strings with a zero where the check must look, and none where a
        // byte of a UTF-16 unit is zero.
        DepthCase{"BinaryValueStartingWithZero", binaryPlist({dictObject({1}, {2}), asciiObject("a"), asciiObject(std::string("\0x", 2))}), false},
        DepthCase{"BinaryUtf16Ascii", binaryPlist({dictObject({1}, {2}), asciiObject("a"), marker(0x6, 2) + std::string("\0A\0B", 4)}), true},
        DepthCase{"BinaryUtf16LowByteZero", binaryPlist({dictObject({1}, {2}), asciiObject("a"), marker(0x6, 1) + std::string("\x80\0", 2)}), true},
        // An object met again is measured from where it is met.
        DepthCase{"BinarySharedAtTheLimit", sharedChain(false), true},
        DepthCase{"BinarySharedOneBeyond", sharedChain(true), false},
        DepthCase{"BinarySharedStringAtTheLimit", binaryPlist(sharedStringAtTheLimit()), true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// Twenty levels of arrays that each hold the next one 15 times: 15^20 paths,
// measured in one visit per object.
TEST(PlistCheckShared, SharedObjectsAreMeasuredOnce) {
    std::vector<std::string> objects;
    for (uint32_t level = 0; level < 20; ++level)
        objects.push_back(level + 1 < 20 ? arrayObject(std::vector<uint32_t>(15, level + 1)) : arrayObject({}));
    const std::string bytes = binaryPlist(objects);
    EXPECT_TRUE(plist_check::readable(bytes.data(), bytes.size()));
    EXPECT_FALSE(plist_check::readable(bytes.data(), bytes.size(), 19));
}

TEST(PlistCheckShared, TheSettingsReaderRefusesDeepFilesAndKeysNamedTwiceAndReadsFlatFiles) {
    const std::string deep = nestedXmlPlist(40000);
    EXPECT_EQ(settings_file::parse(deep.data(), deep.size()), nullptr);
    // A key named more than once is refused wherever the repeats stand:
    // reads would find its first value and a rewrite would keep the last.
    const struct {
        const char* order;
        std::vector<std::string> keys;  // each an ASCII text object
        bool reads;
    } orders[] = {
        {"repeat first", {"ab", "ab", "c"}, false},
        {"repeat in the middle", {"c", "ab", "ab", "d"}, false},
        {"repeat last", {"c", "d", "ab", "ab"}, false},
        {"repeat apart", {"ab", "c", "ab", "d"}, false},
        {"named three times", {"ab", "c", "ab", "ab"}, false},
        {"all distinct", {"ab", "c", "d", "abc"}, true},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(o.order);
        std::vector<std::string> objects = {""};  // the dictionary, made once its references are known
        std::vector<uint32_t> keys;
        for (const std::string& key : o.keys) {
            keys.push_back(static_cast<uint32_t>(objects.size()));
            objects.push_back(asciiObject(key));
        }
        objects[0] = dictObject(keys, std::vector<uint32_t>(keys.size(), keys.back()));
        const std::string bytes = binaryPlist(objects);
        EXPECT_EQ(settings_file::parse(bytes.data(), bytes.size()) != nullptr, o.reads);
    }
    // The same key written once as ASCII and once as UTF-16 (the library reads
    // both as the same UTF-8 text).
    const std::string utf16 = marker(0x6, 2) + std::string("\0a\0b", 4);
    const std::string twice = binaryPlist({dictObject({1, 2, 3}, {1, 1, 1}), asciiObject("ab"), utf16, asciiObject("c")});
    EXPECT_EQ(settings_file::parse(twice.data(), twice.size()), nullptr);
    const std::string binary = libplistBinary();
    settings_file::PlistPtr dict = settings_file::parse(binary.data(), binary.size());
    ASSERT_NE(dict, nullptr);
    std::string value;
    EXPECT_TRUE(settings_file::stringEntry(dict.get(), "key7", value));
    EXPECT_EQ(value, "7");
}

}  // namespace
