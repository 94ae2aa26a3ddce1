// Resources of the plug-in's own bundle, found from the shared library that
// holds the code, and the path arithmetic behind it.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mac_utils.h"
#include "scratch_dir.h"

namespace {

struct RootCase {
    const char* executable;
    const char* root;
};

// The root is the folder three levels above the executable. "." and ".." are resolved from the
// text alone: "/a/Other/../B.plugin/..." gives "/a/B.plugin". A relative path stays relative, and
// a path with fewer than three folders above the file gives an empty string.
TEST(BundlePaths, RootIsThreeLevelsAboveTheExecutable) {
    const RootCase cases[] = {
        {"/opt/Host/Plug-ins/Pellaro.plugin/Contents/Linux/Pellaro.so", "/opt/Host/Plug-ins/Pellaro.plugin"},
        {"/a/B.plugin/Contents/Linux/./x.so", "/a/B.plugin"},
        {"/a/Other/../B.plugin/Contents/Linux/x.so", "/a/B.plugin"},
        {"rel/B.plugin/Contents/Linux/x.so", "rel/B.plugin"},
        {"B.plugin/Contents/Linux/x.so", "B.plugin"},
        {"Contents/Linux/x.so", ""},
        {"x.so", ""},
        {"", ""},
    };
    for (const RootCase& c : cases) {
        // Streaming the executable makes a failure name the case that broke.
        EXPECT_EQ(bundle::rootForExecutable(c.executable), c.root) << c.executable;
    }
}

// The name and the type are joined with one dot after "Contents/Resources/". A trailing slash on
// the root is not doubled, and dots already in the name stay, so "model.v2" gives "model.v2.cnn".
// An empty root, or a null name or type, gives an empty path.
TEST(BundlePaths, ResourcePathAppendsTypeAfterOneMoreDot) {
    EXPECT_EQ(bundle::resourcePath("/b/P.plugin", "Quicksand-Regular", "ttf"),
              "/b/P.plugin/Contents/Resources/Quicksand-Regular.ttf");
    EXPECT_EQ(bundle::resourcePath("/b/P.plugin/", "model.v2", "cnn"), "/b/P.plugin/Contents/Resources/model.v2.cnn");
    EXPECT_EQ(bundle::resourcePath("", "Pellaro", "cnn"), "");
    EXPECT_EQ(bundle::resourcePath("/b", nullptr, "cnn"), "");
    EXPECT_EQ(bundle::resourcePath("/b", "Pellaro", nullptr), "");
}

TEST(BundlePaths, ReadWholeFileTreatsEmptyMissingAndFoldersAsMissing) {
    ScratchDir dir;
    const std::vector<unsigned char> bytes = {0, 1, 2, 255, 0};
    // `out` starts non-empty so the first check shows a successful read replaces its contents
    // rather than appending to them.
    std::vector<unsigned char> out = {9};
    EXPECT_TRUE(bundle::readWholeFile(dir.write("full.bin", bytes), out));
    EXPECT_EQ(out, bytes);
    // An empty file is refused like a missing one, and it also leaves `out` empty.
    EXPECT_FALSE(bundle::readWholeFile(dir.write("empty.bin", {}), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(bundle::readWholeFile(dir.file("missing.bin"), out));
    // The scratch folder itself is refused, so only a file with bytes counts as read.
    EXPECT_FALSE(bundle::readWholeFile(dir.path(), out));
    EXPECT_FALSE(bundle::readWholeFile("", out));
}

// The expected value goes through realpath, so getExecPath must give the absolute, resolved path
// of the running test program.
TEST(ExecutablePath, NamesTheProgramHoldingTheCode) {
    char self[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    EXPECT_EQ(getExecPath(), self);
}

// The probe library copied into a temporary bundle and loaded from there.
class BundleResources : public ::testing::Test {
protected:
    using LoadBuffer = int (*)(const char*, const char*, unsigned char**, size_t*);
    using FreeBuffer = void (*)(unsigned char*);
    using LoadVector = size_t (*)(const char*, const char*, unsigned char*, size_t);
    using Paths = void (*)(char*, char*, size_t, const char*, const char*);

    // The library is copied into a bundle whose name holds a space, and the resources are written
    // beside it. Only then is it opened, so its own location must pick the bundle. RTLD_NOW
    // resolves every symbol at load, so a missing one fails here.
    void SetUp() override {
        root = dir.file("Probe Product.plugin");
        libraryPath = root + "/Contents/Linux/ProbeProduct.so";
        std::filesystem::create_directories(root + "/Contents/Linux");
        std::filesystem::copy_file(RESOURCE_PROBE_PATH, libraryPath);
        weights = std::vector<unsigned char>(1500);
        // Bytes are i*7+3 truncated to a byte (i=37 gives 262, stored as 6), so a shifted or
        // partial read would not match.
        for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<unsigned char>(i * 7 + 3);
        dir.write("Probe Product.plugin/Contents/Resources/Pellaro.cnn", weights);
        dir.write("Probe Product.plugin/Contents/Resources/font.v2.ttf", {'f', 'o', 'n', 't'});
        // This file exists but has no bytes, so the library must refuse it just as it refuses a
        // missing one.
        dir.write("Probe Product.plugin/Contents/Resources/empty.cnn", {});

        handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        loadBuffer = reinterpret_cast<LoadBuffer>(dlsym(handle, "probe_load_buffer"));
        freeBuffer = reinterpret_cast<FreeBuffer>(dlsym(handle, "probe_free"));
        loadVector = reinterpret_cast<LoadVector>(dlsym(handle, "probe_load_vector"));
        paths = reinterpret_cast<Paths>(dlsym(handle, "probe_paths"));
        // A fatal failure in SetUp skips the test body, so no null function pointer is called.
        ASSERT_TRUE(loadBuffer && freeBuffer && loadVector && paths);
    }
    void TearDown() override {
        // Only a library that opened is closed.
        if (handle) dlclose(handle);
    }

    // `data` and `size` are seeded with non-null, non-zero junk, so the check shows a miss resets
    // both. The found flag must agree with a non-null buffer. The buffer is released through
    // probe_free, so delete[] runs in the library that allocated it.
    std::vector<unsigned char> viaBuffer(const char* name, const char* type) {
        unsigned char* data = reinterpret_cast<unsigned char*>(this);  // must be reset
        size_t size = 12345;
        const int found = loadBuffer(name, type, &data, &size);
        EXPECT_EQ(found != 0, data != nullptr);
        std::vector<unsigned char> bytes;
        if (data) bytes.assign(data, data + size);
        else EXPECT_EQ(size, 0u);
        // On a miss this is delete[] of a null pointer, which does nothing.
        freeBuffer(data);
        return bytes;
    }
    std::vector<unsigned char> viaVector(const char* name, const char* type) {
        std::vector<unsigned char> out(4096);
        // The probe copies at most the capacity but returns the full size. With 4096 bytes, larger
        // than every resource here, the resized vector holds the whole resource.
        out.resize(loadVector(name, type, out.data(), out.size()));
        return out;
    }

    ScratchDir dir;
    std::string root;
    std::string libraryPath;
    std::vector<unsigned char> weights;
    void* handle = nullptr;
    LoadBuffer loadBuffer = nullptr;
    FreeBuffer freeBuffer = nullptr;
    LoadVector loadVector = nullptr;
    Paths paths = nullptr;
};

TEST_F(BundleResources, ReadsTheResourceOfTheLibrarysOwnBundle) {
    EXPECT_EQ(viaBuffer("Pellaro", "cnn"), weights);
    EXPECT_EQ(viaVector("Pellaro", "cnn"), weights);
    const std::vector<unsigned char> font = {'f', 'o', 'n', 't'};
    // A name with its own dot is found as "font.v2.ttf".
    EXPECT_EQ(viaBuffer("font.v2", "ttf"), font);
    EXPECT_EQ(viaVector("font.v2", "ttf"), font);
}

// Every listed pair fails for its own reason: a missing file, an empty file, a wrong type, or the
// same dots split so that no file matches.
TEST_F(BundleResources, MissingAndEmptyResourcesGiveNothing) {
    for (const auto& [name, type] : {std::pair{"missing", "cnn"}, {"empty", "cnn"}, {"Pellaro", "pb"},
                                     {"font", "v2.ttf.x"}}) {
        EXPECT_TRUE(viaBuffer(name, type).empty()) << name << "." << type;
        EXPECT_TRUE(viaVector(name, type).empty()) << name << "." << type;
    }
}

TEST_F(BundleResources, ReportsTheLibraryAndResourcePaths) {
    char exec[PATH_MAX];
    char lib[PATH_MAX];
    char resolvedRoot[PATH_MAX];
    // The root is resolved because the library reports resolved paths.
    ASSERT_NE(realpath(root.c_str(), resolvedRoot), nullptr);
    // Inside the library getExecPath names the shared library, not the test program checked in
    // NamesTheProgramHoldingTheCode.
    paths(exec, lib, sizeof(exec), "Pellaro", "cnn");
    EXPECT_EQ(std::string(exec), std::string(resolvedRoot) + "/Contents/Linux/ProbeProduct.so");
    EXPECT_EQ(std::string(lib), std::string(resolvedRoot) + "/Contents/Resources/Pellaro.cnn");
    paths(exec, lib, sizeof(exec), "missing", "cnn");
    // A resource that does not exist gives an empty path, so getLibPath checks that the file is
    // there.
    EXPECT_EQ(std::string(lib), "");
}

TEST(OwnBundle, TheTestProgramHasNoResources) {
    // The test program does not lie in a bundle: nothing is found, nothing fails.
    unsigned char* data = nullptr;
    size_t size = 0;
    loadResource("Pellaro", "cnn", data, size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(loadResource("Pellaro", "cnn").empty());
    EXPECT_EQ(getLibPath("Pellaro", "cnn"), "");
}

}  // namespace
