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
    EXPECT_EQ(plist_check::readable(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().within);
}

const std::string kHead = kPlistHead;
// plist, dict and 30 arrays: 32 open elements at the deepest point.
const std::string kXmlAtLimit = kHead + "<dict><key>a</key>" + repeat("<array>", 30) + repeat("</array>", 30) + "</dict></plist>";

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
        DepthCase{"BinaryUtf16Value", binaryPlist({dictObject({1}, {2}), asciiObject("a"), marker(0x6, 1) + std::string("\x20\xac", 2)}), true}),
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
