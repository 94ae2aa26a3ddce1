#include "disk_headroom.h"

#include <filesystem>
#include <system_error>

#include "cl_info_text.h"
#include "runtime_cache.h"

namespace disk_headroom {
namespace {

constexpr uint64_t kUnknown = UINT64_MAX;

// Bytes an unprivileged writer may still put on the file system that holds
// the folder, or its nearest existing parent when the folder does not exist
// yet; kUnknown (never short) when not even the root of the path can be
// examined.
uint64_t bytesAt(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(folder.empty() ? "." : folder, error);
    if (error) return kUnknown;
    for (;; path = path.parent_path()) {
        const std::filesystem::space_info room = std::filesystem::space(path, error);
        if (!error) return room.available;
        // A folder not made yet is made on its parent's file system.
        if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) return kUnknown;
        if (path == path.root_path()) return kUnknown;
    }
}

// The folder where the device's OpenCL runtime writes its compiled kernels;
// empty when the runtime is not one whose folder is known.
std::string runtimeCacheFolder(cl_device_id device) {
    cl_platform_id platform = nullptr;
    if (clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr) != CL_SUCCESS)
        return std::string();
    return runtime_cache::folder(clInfoText(clGetPlatformInfo, platform, CL_PLATFORM_NAME));
}

}  // namespace

bool hasRoom(const std::string& folder, uint64_t reserve) { return bytesAt(folder) >= reserve; }

std::string runtimeShortage(cl_device_id device, uint64_t reserve) {
    std::string folder = runtimeCacheFolder(device);
    if (folder.empty() || hasRoom(folder, reserve)) return std::string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return "Not enough disk space in " + folder + ": " + std::to_string(reserve >> 20) + " MB free needed!";
}

}  // namespace disk_headroom
