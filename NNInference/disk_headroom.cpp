#include "disk_headroom.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>

#include "cl_info_text.h"
#include "paths.h"

namespace disk_headroom {
namespace {

// The folder that holds path: "/" for a top-level entry, "." for a bare name,
// empty past the root.
std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/" || path == ".") return std::string();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    for (std::string path = folder.empty() ? "." : folder; !path.empty(); path = parentOf(path)) {
        struct statvfs fs;
        if (statvfs(path.c_str(), &fs) == 0) return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        // A folder not made yet is made on its parent's file system.
        if (errno != ENOENT && errno != ENOTDIR) return kUnknown;
    }
    return kUnknown;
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
