#include "disk_headroom.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cl_info_text.h"
#include "paths.h"

namespace disk_headroom {
namespace {

// Where PoCL writes, by its own settings: POCL_CACHE_DIR when set; else
// "pocl/kcache" (or "pocl/uncached" when POCL_KERNEL_CACHE does not start
// with 1) under $XDG_CACHE_HOME when not empty, under $HOME/.cache, or under
// /tmp. It writes there while building a program, while loading one from a
// binary, and when a kernel is first launched. These variables belong to the
// runtime; they are read only to find the folder it writes to.
std::string poclCacheFolder() {
    if (const char* folder = std::getenv("POCL_CACHE_DIR")) return folder;
    const char* kernelCache = std::getenv("POCL_KERNEL_CACHE");
    const std::string leaf = !kernelCache || kernelCache[0] == '1' ? "pocl/kcache" : "pocl/uncached";
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] != '\0') return std::string(cacheHome) + "/" + leaf;
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.cache/" + leaf;
    return "/tmp/" + leaf;
}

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
    if (clInfoText(clGetPlatformInfo, platform, CL_PLATFORM_NAME) != "Portable Computing Language")
        return std::string();
    return poclCacheFolder();
}

}  // namespace

std::string shortage(cl_device_id device, uint64_t reserve) {
    for (std::string folder : {platform::privateTempFolder(), runtimeCacheFolder(device)}) {
        if (folder.empty() || bytesAt(folder) >= reserve) continue;
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return "Not enough disk space in " + folder + ": " + std::to_string(reserve >> 20) + " MB free needed!";
    }
    return std::string();
}

}  // namespace disk_headroom
