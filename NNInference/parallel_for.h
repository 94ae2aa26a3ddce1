#pragma once
// Pixel work over many threads: [0, count) is cut into contiguous ranges, at
// most one per hardware thread and none shorter than minimumPerThread; each
// range runs body(begin, end) on a thread of its own (the first on the
// caller's), and all are joined before parallelFor returns. Every index is
// handled exactly once by the same code, so the result does not depend on the
// split. A thread that cannot be started leaves its range to the caller. The
// body must not throw.
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

template <typename Body>
void parallelFor(int64_t count, int64_t minimumPerThread, const Body& body) {
    if (count <= 0) return;
    const int64_t hardware = std::max<int64_t>(1, std::thread::hardware_concurrency());
    const int64_t parts = std::clamp<int64_t>(count / std::max<int64_t>(1, minimumPerThread), 1, hardware);
    const int64_t step = (count + parts - 1) / parts;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(parts));
    for (int64_t begin = step; begin < count; begin += step) {
        const int64_t end = std::min(count, begin + step);
        try {
            threads.emplace_back([&body, begin, end] { body(begin, end); });
        } catch (...) {
            body(begin, end);
        }
    }
    body(int64_t(0), std::min(count, step));
    for (std::thread& thread : threads) thread.join();
}
