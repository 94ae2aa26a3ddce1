/*
 * Estimates spare memory as the lesser of the room under RLIMIT_AS and the system's available
 * memory plus free swap, both read from /proc. Each side reports kUnknown when it cannot be
 * measured.
 */
#include "memory_headroom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace memory_headroom {
namespace {

// The process's current address-space size in bytes; 0 when unknown.
uint64_t addressSpaceInUse() {
    // The first statm field is the process's total size in pages.
    FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file) return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return read && pageSize > 0 ? pages * static_cast<uint64_t>(pageSize) : 0;
}

uint64_t addressSpaceRoom() {
    rlimit limit{};
    // With no limit set, this side imposes no bound, and kUnknown lets the min pick the system
    // figure.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
    const uint64_t used = addressSpaceInUse();
    // A process already above its limit has no room, rather than a wrapped difference.
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// MemAvailable plus SwapFree from /proc/meminfo; kUnknown without MemAvailable.
uint64_t systemRoom() {
    FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file) return kUnknown;
    unsigned long long available = 0, swapFree = 0, kilobytes = 0;
    bool haveAvailable = false;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "MemAvailable: %llu", &kilobytes) == 1) {
            available = kilobytes;
            haveAvailable = true;
        } else if (std::sscanf(line, "SwapFree: %llu", &kilobytes) == 1) {
            swapFree = kilobytes;
        }
    }
    std::fclose(file);
    // meminfo reports kB: 1000 kB available plus 24 kB of swap gives 1048576 bytes.
    return haveAvailable ? (available + swapFree) * 1024 : kUnknown;
}

}  // namespace

const char* const kShortText = "Not enough memory RAM!";

uint64_t bytes() { return std::min(addressSpaceRoom(), systemRoom()); }

}  // namespace memory_headroom
