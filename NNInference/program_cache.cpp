/*
 * Builds and checks the compiled-program cache files. encode lays out the header and the binary,
 * and decode walks the same fields in the same order through Reader, returning the binary only
 * when every field matches. read and write wrap these with the platform's file functions, applying
 * the same size cap on both sides. cacheFileName puts the text hash into the file name, and
 * textHashFromPath takes it back out, so a path on its own names which program it holds.
 */
#include "program_cache.h"

#include <cstring>

#include "cl_info_text.h"
#include "file_writing.h"
#include "paths.h"

namespace program_cache {
namespace {

// File layout, all integers little-endian:
//   magic "TSRNPRG\0" (8), format version (u32), binary length (u64),
//   binary digest (u64, FNV-1a), program text hash (u64),
//   then three length-prefixed (u32) texts: device name, driver version,
//   OpenCL version; then the binary.
const unsigned char kMagic[8] = {'T', 'S', 'R', 'N', 'P', 'R', 'G', 0};
// decode refuses any other value, so a change to the layout must raise this for older files to
// count as cache misses.
constexpr uint32_t kFormatVersion = 1;
// Caps each identity text's length prefix, so a damaged prefix fails at once however many bytes
// follow.
constexpr size_t kMaxIdentityText = 1024;

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void putU32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putU64(std::vector<unsigned char>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putText(std::vector<unsigned char>& out, const std::string& text) {
    putU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Bounds-checked reader over the file bytes.
class Reader {
public:
    explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    // Compares n with the bytes left instead of adding n to pos_, so a huge n cannot wrap around.
    // pos_ never passes the end, so the subtraction never wraps either.
    bool take(size_t n, const unsigned char*& p) {
        if (bytes_.size() - pos_ < n) return false;
        p = bytes_.data() + pos_;
        pos_ += n;
        return true;
    }
    bool u32(uint32_t& v) {
        const unsigned char* p;
        if (!take(4, p)) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
        return true;
    }
    bool u64(uint64_t& v) {
        const unsigned char* p;
        if (!take(8, p)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return true;
    }
    // The field is consumed before the comparison, so a mismatch still leaves the reader past it,
    // though decode stops there.
    bool textEquals(const std::string& expected) {
        uint32_t length = 0;
        const unsigned char* p;
        if (!u32(length) || length > kMaxIdentityText || !take(length, p)) return false;
        return length == expected.size() && std::memcmp(p, expected.data(), length) == 0;
    }
    size_t remaining() const { return bytes_.size() - pos_; }
    const unsigned char* here() const { return bytes_.data() + pos_; }

private:
    const std::vector<unsigned char>& bytes_;
    size_t pos_ = 0;
};

}  // namespace

// 64-bit FNV-1a offset basis and prime. Empty input returns the basis unchanged.
uint64_t fnv1a64(const void* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Works byte by byte, so each byte of a multibyte character becomes its own '_'. Two names can
// then share a file name, but the device name stored in the header still tells them apart.
std::string sanitizeDeviceName(const std::string& deviceName) {
    std::string out = deviceName;
    for (char& c : out) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) c = '_';
    }
    return out;
}

// For device "GPU (x)" and hash 42 this gives "tessaron_GPU__x__42.tmp".
std::string cacheFileName(const std::string& deviceName, uint64_t textHash) {
    return "tessaron_" + sanitizeDeviceName(deviceName) + "_" + std::to_string(textHash) + ".tmp";
}

std::string cachePath(const std::string& deviceName, uint64_t textHash) {
    const std::string folder = platform::privateTempFolder();
    if (folder.empty()) return std::string();
    return folder + cacheFileName(deviceName, textHash);
}

// Reads the decimal digits between the last '_' and ".tmp". For "..._42.tmp" the result is 42. An
// empty run of digits, or any non-digit, refuses the name.
bool textHashFromPath(const std::string& path, uint64_t& textHash) {
    const std::string suffix = ".tmp";
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t end = path.size() - suffix.size();
    const size_t underscore = path.rfind('_', end);
    if (underscore == std::string::npos || underscore + 1 >= end) return false;
    uint64_t value = 0;
    for (size_t i = underscore + 1; i < end; ++i) {
        const char c = path[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Refuses any value that would pass UINT64_MAX: at 18446744073709551615 the next digit can
        // no longer be appended.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    textHash = value;
    return true;
}

DeviceIdentity identify(cl_device_id device) {
    return DeviceIdentity{clDeviceText(device, CL_DEVICE_NAME), clDeviceText(device, CL_DRIVER_VERSION),
                          clDeviceText(device, CL_DEVICE_VERSION)};
}

std::vector<unsigned char> encode(const DeviceIdentity& identity, uint64_t textHash, const unsigned char* binary,
                                  size_t binarySize) {
    // The field order here must match the order in which decode reads them.
    std::vector<unsigned char> out(kMagic, kMagic + sizeof(kMagic));
    putU32(out, kFormatVersion);
    putU64(out, binarySize);
    putU64(out, fnv1a64(binary, binarySize));
    putU64(out, textHash);
    putText(out, identity.deviceName);
    putText(out, identity.driverVersion);
    putText(out, identity.openclVersion);
    out.insert(out.end(), binary, binary + binarySize);
    return out;
}

bool decode(const std::vector<unsigned char>& file, const DeviceIdentity& identity, uint64_t textHash,
            std::vector<unsigned char>& binary) {
    binary.clear();
    Reader in(file);
    const unsigned char* magic;
    uint32_t version = 0;
    uint64_t length = 0, digest = 0, storedTextHash = 0;
    // The cheap fixed fields are checked first, and the digest over the whole binary comes last.
    if (!in.take(sizeof(kMagic), magic) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) return false;
    if (!in.u32(version) || version != kFormatVersion) return false;
    if (!in.u64(length) || !in.u64(digest) || !in.u64(storedTextHash)) return false;
    if (storedTextHash != textHash) return false;
    if (!in.textEquals(identity.deviceName) || !in.textEquals(identity.driverVersion) ||
        !in.textEquals(identity.openclVersion))
        return false;
    // The binary must fill exactly the rest of the file, so a truncated file or one with extra
    // bytes is refused, and so is a zero length.
    if (length == 0 || length != in.remaining()) return false;
    // Guards against corrupted binary bytes that an intact header would not reveal.
    if (fnv1a64(in.here(), in.remaining()) != digest) return false;
    binary.assign(in.here(), in.here() + in.remaining());
    return true;
}

bool read(const std::string& path, const DeviceIdentity& identity, uint64_t textHash,
          std::vector<unsigned char>& binary) {
    binary.clear();
    std::vector<unsigned char> file;
    if (!platform::readOwnedFile(path, file, kMaxFileBytes)) return false;
    return decode(file, identity, textHash, binary);
}

bool write(const std::string& path, const DeviceIdentity& identity, uint64_t textHash,
           const unsigned char* binary, size_t binarySize) {
    if (path.empty() || !binary || binarySize == 0) return false;
    const std::vector<unsigned char> file = encode(identity, textHash, binary, binarySize);
    // The cap covers the header as well, the same limit read applies, so any file written here can
    // be read back.
    if (file.size() > kMaxFileBytes) return false;
    return platform::atomicReplace(path, file.data(), file.size(), 0600);
}

}  // namespace program_cache
