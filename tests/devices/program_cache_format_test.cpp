// The cache file name and the header that guards every cached binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_cache.h"
#include "temp_home.h"

namespace {

using program_cache::DeviceIdentity;

// With no bytes to mix in, the empty string hashes to the starting value unchanged.
TEST(ProgramCacheName, HashIsFnv1a64) {
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(program_cache::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(program_cache::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(program_cache::fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(ProgramCacheName, DeviceNameIsSanitisedAndHashWrittenInDecimal) {
    // Each character that is not a letter or digit becomes one '_', so "(R) " turns into "_R__"
    // and the letters, digits and their order are kept.
    EXPECT_EQ(program_cache::sanitizeDeviceName("Intel(R) Iris(TM) Plus"), "Intel_R__Iris_TM__Plus");
    // Each of the two non-ASCII bytes at the end becomes its own '_', as do '-', '/' and both
    // dots.
    EXPECT_EQ(program_cache::sanitizeDeviceName("pthread-skylake/../x\xc3\xa9"), "pthread_skylake____x__");
    // Each end of each kept range, and the character just outside it.
    EXPECT_EQ(program_cache::sanitizeDeviceName("@AZ[`az{/09:"), "_AZ__az__09_");
    // The file name is "tessaron_", the sanitised device name, '_', the text hash in decimal and
    // ".tmp".
    EXPECT_EQ(program_cache::cacheFileName("Intel(R) Iris(TM) Plus", 42),
              "tessaron_Intel_R__Iris_TM__Plus_42.tmp");
    // The largest 64-bit hash prints as all twenty decimal digits, with no sign and no cut.
    EXPECT_EQ(program_cache::cacheFileName("A", 18446744073709551615ull),
              "tessaron_A_18446744073709551615.tmp");

    // The cache path is built under the temporary home, so it can be checked against home.path().
    TempHome home;
    const std::string path = program_cache::cachePath("GPU 1", 7);
    EXPECT_EQ(path, home.path() + "/.cache/marolventa/tessaron_GPU_1_7.tmp");
    // One output variable is reused across every parse; each good case overwrites it before it is
    // compared.
    uint64_t hash = 0;
    const struct {
        std::string path;
        uint64_t hash;
    } named[] = {{path, 7},
                 {"tessaron_x_9876543210.tmp", 9876543210ull},
                 {"/a_b/tessaron_GPU_1_18446744073709551615.tmp", 18446744073709551615ull}};
    // The hash is read from the digits after the last '_' and before ".tmp", so a directory in
    // front or underscores inside the device name do not disturb it.
    for (const auto& n : named) {
        EXPECT_TRUE(program_cache::textHashFromPath(n.path, hash)) << n.path;
        EXPECT_EQ(hash, n.hash) << n.path;
    }
    // Refused in turn: no digits, a non-digit among them, another extension, and one more than the
    // largest 64-bit value, which must fail rather than wrap round.
    for (const char* bad : {"tessaron_x_.tmp", "tessaron_x_12a.tmp", "tessaron_x_12.bin",
                            "tessaron_x_18446744073709551616.tmp"})
        EXPECT_FALSE(program_cache::textHashFromPath(bad, hash)) << bad;
}

// Each test encodes the same identity, hash and binary, so any change in the bytes or in what
// decode is given is the only difference.
class CacheHeader : public ::testing::Test {
protected:
    const DeviceIdentity identity{"pthread-cpu", "3.1", "OpenCL 3.0 PoCL"};
    // Eleven bytes, an odd length, beside the even lengths tried in the table below.
    const std::vector<unsigned char> binary = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // An odd hash; the table tries an even one ending in e.
    const uint64_t textHash = 0x1234567890abcdefull;
    // The encoded file is the header followed by the binary bytes, which is why its size minus the
    // binary's size gives the header size below.
    std::vector<unsigned char> file() const {
        return program_cache::encode(identity, textHash, binary.data(), binary.size());
    }
};

TEST_F(CacheHeader, RoundTripGivesTheBinaryBack) {
    std::vector<unsigned char> out;
    // Decoding with the identity and hash used to encode gives back exactly the eleven bytes.
    ASSERT_TRUE(program_cache::decode(file(), identity, textHash, out));
    EXPECT_EQ(out, binary);

    // Texts empty, of even length and as long as a field may be; an even text
    // hash; a binary of one byte, also through a file.
    const std::string longest(1024, 'n');
    // Each row encodes, decodes, then writes and reads a file, and says whether the data must come
    // back.
    const struct {
        const char* name;
        DeviceIdentity identity;
        uint64_t textHash;
        std::vector<unsigned char> binary;
        bool read;
    } rows[] = {
        {"empty texts", {"", "", ""}, 2, binary, true},
        {"even lengths", {"pthread-cpu1", "3.10", "OpenCL 3.0 PoCL6"}, 0x1234567890abcdeeull, {2, 4}, true},
        {"longest device name", {longest, "3.1", "OpenCL 3.0"}, textHash, binary, true},
        {"longest driver version", {"cpu", longest, "OpenCL 3.0"}, textHash, binary, true},
        {"one byte", identity, textHash, {42}, true},
        {"device name one past the longest", {longest + "n", "3.1", "OpenCL 3.0"}, textHash, binary, false},
    };
    // Files written in the loop land under this temporary home.
    TempHome home;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<unsigned char> bytes =
            program_cache::encode(r.identity, r.textHash, r.binary.data(), r.binary.size());
        // The over-long device name still encodes; only decoding refuses it.
        EXPECT_EQ(program_cache::decode(bytes, r.identity, r.textHash, out), r.read);
        // On refusal the output is emptied, not left holding the previous row's binary.
        EXPECT_EQ(out, r.read ? r.binary : std::vector<unsigned char>());
        // The path uses at most the first eight characters of the device name; rows that share a
        // path simply overwrite the earlier file.
        const std::string path = program_cache::cachePath(r.identity.deviceName.substr(0, 8), r.textHash);
        // Writing succeeds for every row, so a refused read comes from the file's contents, not
        // from a missing file.
        ASSERT_TRUE(program_cache::write(path, r.identity, r.textHash, r.binary.data(), r.binary.size()));
        EXPECT_EQ(program_cache::read(path, r.identity, r.textHash, out), r.read);
        EXPECT_EQ(out, r.read ? r.binary : std::vector<unsigned char>());
    }
}

TEST_F(CacheHeader, EveryDamageOrMismatchIsRefused) {
    const std::vector<unsigned char> good = file();
    // The header size, used below to check that an empty binary encodes to exactly the header.
    const size_t headerSize = good.size() - binary.size();
    std::vector<unsigned char> out;

    // Every single-bit flip anywhere in the file, header or binary.
    for (size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<unsigned char> bytes = good;
            bytes[i] ^= static_cast<unsigned char>(1 << bit);
            EXPECT_FALSE(program_cache::decode(bytes, identity, textHash, out)) << "byte " << i << " bit " << bit;
            EXPECT_TRUE(out.empty());
        }
    }
    // Every truncation, down to nothing, and trailing bytes.
    for (size_t n = 0; n < good.size(); ++n) {
        // Lengths from zero up to one byte short of the full file are each refused.
        std::vector<unsigned char> bytes(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(program_cache::decode(bytes, identity, textHash, out)) << "length " << n;
    }
    // One extra zero byte past the end is refused as well.
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(program_cache::decode(longer, identity, textHash, out));

    // A device name's length past the longest a field may be, followed by
    // fields that would match were that length skipped.
    std::vector<unsigned char> forged =
        program_cache::encode(DeviceIdentity{"", identity.driverVersion, identity.openclVersion}, textHash,
                              binary.data(), binary.size());
    // Thirty-six bytes come before the device name's length, so its second byte is at offset 37.
    const size_t deviceNameLength = 8 + 4 + 8 + 8 + 8;
    // With the empty name's length of zero, setting this byte gives 2048, twice the 1024
    // characters a field may hold.
    forged[deviceNameLength + 1] = 0x08;  // 2048
    EXPECT_FALSE(program_cache::decode(forged, identity, textHash, out));

    // Right bytes, wrong program or device.
    EXPECT_FALSE(program_cache::decode(good, identity, textHash + 1, out));
    // Each identity changes exactly one of its three fields from the one encoded.
    for (DeviceIdentity other : {DeviceIdentity{"pthread-cpu2", "3.1", "OpenCL 3.0 PoCL"},
                                 DeviceIdentity{"pthread-cpu", "3.2", "OpenCL 3.0 PoCL"},
                                 DeviceIdentity{"pthread-cpu", "3.1", "OpenCL 1.2 PoCL"}})
        EXPECT_FALSE(program_cache::decode(good, other, textHash, out));

    // An empty binary is neither written nor accepted.
    std::vector<unsigned char> empty = program_cache::encode(identity, textHash, nullptr, 0);
    // Encoding zero bytes produces only the header.
    EXPECT_EQ(empty.size(), headerSize);
    EXPECT_FALSE(program_cache::decode(empty, identity, textHash, out));
    TempHome home;
    // Writing a zero-length binary returns false.
    EXPECT_FALSE(program_cache::write(program_cache::cachePath("x", 1), identity, 1, nullptr, 0));
    // Nor is a file that is not there.
    EXPECT_FALSE(program_cache::read(program_cache::cachePath("x", 1), identity, 1, out));
}

}  // namespace
