#pragma once
// A stand-alone editing run of the test product with its fake networks, a
// fresh settings home, a scratch folder for image files and an empty toast
// list.
#include <FreeImage.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_product.h"
#include "image_file_fixtures.h"
#include "scratch_dir.h"
#include "settings_home.h"
#include "test_watchdog.h"
#include "toasts.h"

// The test product in file mode.
class FileModeProduct : public FakeProduct {
public:
    FileModeProduct() {
        standalone = true;
        network = installNetworks(4, invertWithMask);
    }
    ~FileModeProduct() override {
        StopNetProcessing();
        StopBatchLoader();
    }
    FakeNetwork* network = nullptr;
};

struct ToastRecord {
    std::string title;
    std::string content;
    int dismissTime;
};

inline std::vector<ToastRecord> toastRecords() {
    std::vector<ToastRecord> records;
    for (const ImGuiToast& toast : ImGui::notifications)
        records.push_back({toast.title, toast.content, toast.dismissTime});
    return records;
}

// Polls until done() or the test's own wait deadline (it grows with the
// sanitizer trees' limits); answers done().
inline bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = test_support::waitDeadline();
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

class FileModeTest : public ::testing::Test {
protected:
    void SetUp() override { ImGui::notifications.clear(); }
    void TearDown() override { ImGui::notifications.clear(); }

    // A picture file of width x height in format, optionally with a profile.
    std::string writePicture(const std::string& name, FREE_IMAGE_FORMAT format, int width, int height,
                             const std::vector<unsigned char>& profile = {}, int flags = 0) {
        FIBITMAP* bitmap = makeBitmap24(width, height);
        if (!profile.empty())
            FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(profile.data()), long(profile.size()));
        const std::string path = dir.write(name, encode(format, bitmap, flags));
        FreeImage_Unload(bitmap);
        return path;
    }
    std::string writeText(const std::string& name, const std::string& text) {
        return dir.write(name, std::vector<unsigned char>(text.begin(), text.end()));
    }
    // Entry paths of the batch list, in order.
    static std::vector<std::string> listedPaths(PhotoEngine& run) {
        std::lock_guard<std::mutex> guard(run.batchLock);
        std::vector<std::string> paths;
        for (const BatchImage& entry : run.batchList) paths.push_back(entry.path);
        return paths;
    }
    // Waits for the loader thread's passes to end.
    static bool loaderEnded(PhotoEngine& run) {
        return waitUntil([&] { return !run.batchThread.joinable() || run.batchEnded.load(); });
    }

    SettingsHome settings;
    ScratchDir dir;
};
