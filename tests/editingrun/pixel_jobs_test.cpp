// The split of pixel work into ten parts and the job runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pixel_jobs.h"

namespace {

TEST(JobRanges, TenPartsAreDisjointAndCoverEverything) {
    // Covers 0, totals just around multiples of 10, and 5000000000, which is above 2^32 and so
    // checks 64-bit arithmetic.
    const int64_t totals[] = {0, 1, 9, 10, 11, 19, 100, 101, 2250, 6000LL * 4000, 5000000000LL};
    for (int64_t total : totals) {
        int64_t next = 0;
        for (int part = 0; part < kJobParts; ++part) {
            const JobRange r = JobPartRange(total, part);
            // Each part starts where the previous one ended, clamped to total, and the last part
            // ends exactly at total.
            EXPECT_EQ(r.begin, std::min(next, total)) << total << " part " << part;
            EXPECT_GE(r.end, r.begin);
            EXPECT_LE(r.end, total);
            next = r.end;
        }
        EXPECT_EQ(next, total);
    }
}

TEST(JobRanges, ElevenPixels) {
    // Parts of ceil(11/10) = 2: five parts take 10 pixels, the sixth takes the remaining 1, and
    // the last four are empty.
    const int64_t sizes[kJobParts] = {2, 2, 2, 2, 2, 1, 0, 0, 0, 0};
    for (int part = 0; part < kJobParts; ++part) {
        const JobRange r = JobPartRange(11, part);
        EXPECT_EQ(r.end - r.begin, sizes[part]) << part;
    }
}

class RecordingJob : public ElementThread {
public:
    RecordingJob(int part, std::mutex& lock, std::vector<int>& parts, std::set<std::thread::id>& threads, bool fail)
        : part(part), lock(lock), parts(parts), threads(threads), fail(fail) {}
    int part;
    std::mutex& lock;
    std::vector<int>& parts;
    std::set<std::thread::id>& threads;
    bool fail;

protected:
    void Body() override {
        {
            // Jobs run at the same time on other threads, so the shared vector and set are only
            // touched under the lock.
            std::lock_guard<std::mutex> guard(lock);
            parts.push_back(part);
            threads.insert(std::this_thread::get_id());
        }
        if (fail) throw std::runtime_error("job failure");
    }
};

TEST(JobRunner, RunsEveryPartOffTheCallersThreadAndReportsFailures) {
    // -1 means no part fails, and 3 makes part 3 throw. Either way all ten parts run, none on the
    // caller's thread, and the result is false only when a part threw.
    for (int failing : {-1, 3}) {
        std::mutex lock;
        std::vector<int> parts;
        std::set<std::thread::id> threads;
        const bool ok = RunElementJobs([&](int part) {
            return std::make_unique<RecordingJob>(part, lock, parts, threads, part == failing);
        });
        EXPECT_EQ(ok, failing < 0);
        std::sort(parts.begin(), parts.end());
        EXPECT_EQ(parts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

}  // namespace
