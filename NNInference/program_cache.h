#pragma once
// The compiled-program cache: one file per device name and program text in
// the private temporary folder, holding the device's binary behind a small
// header of our own. OpenCL implementations may crash on a damaged binary,
// so nothing reaches the driver unless the header proves the bytes are the
// ones we wrote for this program on this device and driver.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace program_cache {

// FNV-1a, 64 bits. Fixed by definition because both plug-ins share the files.
uint64_t fnv1a64(const void* data, size_t size);
inline uint64_t fnv1a64(const std::string& text) { return fnv1a64(text.data(), text.size()); }

// Every byte that is not an ASCII letter or digit becomes '_'.
std::string sanitizeDeviceName(const std::string& deviceName);

// "tessaron_" + sanitised device name + "_" + text hash in decimal + ".tmp".
std::string cacheFileName(const std::string& deviceName, uint64_t textHash);

// The full path in the private temporary folder; empty when that folder is
// not usable (caching is then off).
std::string cachePath(const std::string& deviceName, uint64_t textHash);

// The text hash a cache path was named with; false when the name is not one of ours.
bool textHashFromPath(const std::string& path, uint64_t& textHash);

// What a binary must have been built for to be loaded.
struct DeviceIdentity {
    std::string deviceName;
    std::string driverVersion;   // CL_DRIVER_VERSION
    std::string openclVersion;   // CL_DEVICE_VERSION
};
DeviceIdentity identify(cl_device_id device);

// Largest cache file read: far above any real program binary.
constexpr size_t kMaxFileBytes = 256u << 20;

// The file bytes: header followed by the binary.
std::vector<unsigned char> encode(const DeviceIdentity& identity, uint64_t textHash, const unsigned char* binary,
                                  size_t binarySize);

// The binary inside file bytes, when every header field verifies against the
// expected program and device. False (and binary empty) otherwise.
bool decode(const std::vector<unsigned char>& file, const DeviceIdentity& identity, uint64_t textHash,
            std::vector<unsigned char>& binary);

// Reads and verifies a cache file; refuses links, files of other users,
// files writable by others and oversized files.
bool read(const std::string& path, const DeviceIdentity& identity, uint64_t textHash,
          std::vector<unsigned char>& binary);

// Replaces the cache file atomically with mode 0600. An empty binary is never written.
bool write(const std::string& path, const DeviceIdentity& identity, uint64_t textHash,
           const unsigned char* binary, size_t binarySize);

}  // namespace program_cache
