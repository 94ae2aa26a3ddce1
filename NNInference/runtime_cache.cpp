#include "runtime_cache.h"

#include <cstdlib>

namespace runtime_cache {

const char* const kPoclPlatformName = "Portable Computing Language";

// PoCL writes while building a program, while loading one from a binary,
// and when a kernel is first launched: to POCL_CACHE_DIR when set (a
// relative one from the working folder); else to "pocl/kcache" (or
// "pocl/uncached" when POCL_KERNEL_CACHE does not start with 1) under
// $XDG_CACHE_HOME when not empty, under $HOME/.cache, or under /tmp.
std::string folder(const std::string& platformName) {
    if (platformName != kPoclPlatformName) return std::string();
    if (const char* folder = std::getenv("POCL_CACHE_DIR")) return folder;
    const char* kernelCache = std::getenv("POCL_KERNEL_CACHE");
    const std::string leaf = !kernelCache || kernelCache[0] == '1' ? "pocl/kcache" : "pocl/uncached";
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] != '\0') return std::string(cacheHome) + "/" + leaf;
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.cache/" + leaf;
    return "/tmp/" + leaf;
}

// PoCL takes a POCL_CACHE_DIR that is set as its folder whatever it holds,
// and asserts, ending the process, when it is empty. Every other folder it
// cannot use (a file, a folder it cannot make or write, a path too long)
// makes it report no devices or fail the build, which the engine meets as
// any other failing device.
std::string unusableSetting(const std::string& platformName) {
    if (platformName != kPoclPlatformName) return std::string();
    const char* cacheDir = std::getenv("POCL_CACHE_DIR");
    if (cacheDir && cacheDir[0] == '\0')
        return "The OpenCL runtime cannot use its kernel cache: POCL_CACHE_DIR is set but empty; "
               "set it to a folder or unset it.";
    return std::string();
}

}  // namespace runtime_cache
