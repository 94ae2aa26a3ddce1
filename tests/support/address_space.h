#pragma once
// The address space a process holds now, for helpers that run a step with
// only a little more allowed (setrlimit RLIMIT_AS).
#include <unistd.h>

#include <cstdint>
#include <cstdio>

inline uint64_t addressSpaceInUse() {
    unsigned long long pages = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    if (std::fscanf(file, "%llu", &pages) != 1) pages = 0;
    std::fclose(file);
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}
