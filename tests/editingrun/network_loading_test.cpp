// Loading the networks from the bundle resources: the checks, the toasts and
// the settings that loading reads and repairs. This program lives in a
// bundle layout; each test writes the resources it needs next to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_product.h"
#include "mac_utils.h"
#include "settings_home.h"
#include "settings_keys.h"
#include "toasts.h"
#include "utils_registry_mac.h"

namespace {

// Settings section that setToReg and getFromReg use in these tests; it is also the start of every
// toast title compared below, followed by " Error".
const char kSection[] = "Marolventa Testprodukt";

// Each test gets its own resource names taken from the test's name, so a .cnn file written by one
// test is never found by another.
class NetworkLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // ImGui::notifications is global, so a toast left over from an earlier test would break
        // every toastTexts comparison.
        ImGui::notifications.clear();
        // Resources go under the bundle root found from the executable path; create_directories
        // also succeeds when the folder already exists.
        resources = bundle::rootForExecutable(getExecPath()) + "/Contents/Resources";
        std::filesystem::create_directories(resources);
        // Gives file names such as LoadsBothNetworksFromTheBundle_product and
        // LoadsBothNetworksFromTheBundle_face, with ".cnn" added by writeResource.
        const std::string prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        productName = prefix + "_product";
        faceName = prefix + "_face";
    }
    void TearDown() override {
        // Removes only the files this fixture wrote, even when an assertion ended the test early;
        // the resources folder stays.
        for (const std::string& name : written) std::filesystem::remove(name);
        ImGui::notifications.clear();
    }
    // Writes a file of exactly size bytes in which byte i holds i*7 truncated to a char. For
    // example, byte 40 holds 280 mod 256 = 24, so the content is not uniform.
    void writeResource(const std::string& name, size_t size) {
        const std::string path = resources + "/" + name + ".cnn";
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
        // Recorded before any check runs so that TearDown cleans it up whatever the test's
        // outcome.
        written.push_back(path);
    }
    // A run with fake facades under the test's resource names.
    void prepare(FakeProduct& run) {
        // Four output channels with invertWithMask, the same setup PassTest::load uses for four
        // channels.
        run.installNetworks(4, invertWithMask);
        // Index 0 names the product network and index 1 the face network.
        // LoadsBothNetworksFromTheBundle confirms this order: LoadModel loads productName into
        // nets[0] and LoadModelSystem loads faceName into faceNetwork.
        run.modelNames = {productName, faceName};
        // nets[0]'s model logic is expected to be a FakeNetwork. If it were not, main would be
        // null and the tests that dereference it would crash.
        main = dynamic_cast<FakeNetwork*>(run.nets[0]->modelLogic.get());
        face = run.faceNetwork;
    }
    std::vector<std::string> toastTexts() const {
        std::vector<std::string> texts;
        // Joins title and content as "title|content", so one vector comparison checks both fields,
        // the number of toasts and their order.
        for (const ImGuiToast& t : ImGui::notifications) texts.push_back(std::string(t.title) + "|" + t.content);
        return texts;
    }

    SettingsHome settings;
    std::string resources, productName, faceName;
    std::vector<std::string> written;
    FakeNetwork* main = nullptr;
    FakeNetwork* face = nullptr;
};

TEST_F(NetworkLoading, LoadsBothNetworksFromTheBundle) {
    writeResource(productName, 3000);
    writeResource(faceName, 2000);
    FakeProduct run;
    prepare(run);
    // LoadModelSystem loads only the face network: 2000 bytes reach it, and network 0 has not been
    // loaded at this point.
    ASSERT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_EQ(face->loadedSizes, std::vector<unsigned>{2000});
    EXPECT_EQ(main->loads, 0) << "network 0 is LoadModel's";
    // LoadModel then reads the 3000-byte product file into network 0.
    ASSERT_TRUE(run.LoadModel(ModelSystemOpenCL, false));
    EXPECT_EQ(main->loadedSizes, std::vector<unsigned>{3000});
    EXPECT_TRUE(toastTexts().empty());
    // After both calls modelBytes holds one entry per resource read.
    EXPECT_EQ(run.modelBytes.size(), 2u);
    EXPECT_STREQ(run.engineBuildText, "AI000Mac000000");

    // Later calls load nothing again and leave facade 0 loaded.
    EXPECT_FALSE(run.LoadModel(ModelSystemOpenCL, true));
    // The second LoadModel returns false and leaves loads at 1, so nothing is read again.
    EXPECT_EQ(main->loads, 1);
    EXPECT_TRUE(run.nets[0]->modelLoaded());
}

TEST_F(NetworkLoading, MissingFaceNetworkIsToastedAndSkipped) {
    writeResource(productName, 3000);
    FakeProduct run;
    prepare(run);
    // A missing face resource still leaves LoadModelSystem returning true; the face network is
    // simply never loaded.
    EXPECT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_EQ(face->loads, 0);
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Marolventa Testprodukt Error|Failed to load model " + faceName +
                                                     "!Can't continue."});
    // This error toast stays 36000000, which is 3600 times the 10000 of the device-reset toast
    // below.
    EXPECT_EQ(ImGui::notifications[0].dismissTime, 36000000);
}

TEST_F(NetworkLoading, TooSmallResourceIsToastedAndUsedAsItIs) {
    // At 500 bytes the file gets the same "Failed to load" toast as a missing one, yet all 500
    // bytes are still handed to the network. Files of 2000 bytes and more load without a toast in
    // these tests.
    writeResource(faceName, 500);
    FakeProduct run;
    prepare(run);
    EXPECT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_EQ(face->loadedSizes, std::vector<unsigned>{500});
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Marolventa Testprodukt Error|Failed to load model " + faceName +
                                                     "!Can't continue."});
}

TEST_F(NetworkLoading, CorruptNetworkEndsLoadingWithTheEngineText) {
    writeResource(faceName, 4000);
    FakeProduct run;
    prepare(run);
    // When the fake refuses the model, LoadModelSystem returns false. The toast adds the network's
    // engineText after a newline.
    face->acceptModel = false;
    face->engineText = "bad layer count";
    EXPECT_FALSE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Marolventa Testprodukt Error|Failed to parse model " + faceName +
                                                     "!Can't continue.\nbad layer count"});
}

TEST_F(NetworkLoading, ProductNetworkMissingFromResources) {
    writeResource(faceName, 4000);
    FakeProduct run;
    prepare(run);
    ASSERT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
    // With no product file, LoadModel fails and raises two toasts in order: the general load
    // failure, then the "from resources" one.
    EXPECT_FALSE(run.LoadModel(ModelSystemOpenCL, false));
    EXPECT_EQ(toastTexts(),
              (std::vector<std::string>{
                  "Marolventa Testprodukt Error|Failed to load model " + productName + "!Can't continue.",
                  "Marolventa Testprodukt Error|Failed to load model " + productName + " from resources"}));
}

TEST_F(NetworkLoading, CorruptProductNetwork) {
    writeResource(productName, 4000);
    writeResource(faceName, 4000);
    FakeProduct run;
    prepare(run);
    main->acceptModel = false;
    ASSERT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_FALSE(run.LoadModel(ModelSystemOpenCL, false));
    // reloadMarker keeps its constructor value of -1 when parsing fails.
    EXPECT_EQ(run.reloadMarker, -1);
    // engineText is never set here, so the toast ends with a bare newline.
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Marolventa Testprodukt Error|Failed to parse model " +
                                                     productName + "!Can't continue.\n"});
}

TEST_F(NetworkLoading, DeviceIndexOutsideTheListIsResetAndLoadingGoesOn) {
    writeResource(faceName, 4000);
    // With deviceCount 2 the valid indices are 0 and 1, so each of "5", "2" and "-1" is out of
    // range and gets reset.
    for (const char* stored : {"5", "2", "-1"}) {
        SCOPED_TRACE(stored);
        // Cleared on every pass, because the fixture clears only once per test and the size check
        // below expects exactly one toast.
        ImGui::notifications.clear();
        setToReg(kSection, settings::kTessaronFlags, stored);
        FakeProduct run;
        prepare(run);
        main->deviceCount = 2;
        EXPECT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
        ASSERT_EQ(ImGui::notifications.size(), 1u);
        EXPECT_STREQ(ImGui::notifications[0].content,
                     "Selected OpenCL device number higher than number of available devices. Reseting to the first "
                     "device.");
        EXPECT_STREQ(ImGui::notifications[0].title, "");
        EXPECT_EQ(ImGui::notifications[0].dismissTime, 10000);
        // The stored index is rewritten to "0", and the face network still loads once afterwards.
        EXPECT_EQ(getFromReg(kSection, settings::kTessaronFlags, "x"), "0");
        EXPECT_EQ(face->loads, 1);
    }
}

// The facades of a run with a negative stored index open the first device,
// as they do for an index past the list, so that this run loads too.
TEST_F(NetworkLoading, NegativeDeviceIndexOpensTheFirstDevice) {
    // Uses the facades made by InitTessaron instead of the fakes, so device handling is checked on
    // the real engine path.
    setToReg(kSection, settings::kTessaronFlags, "-1");
    FakeProduct run;
    run.modelNames = {productName, faceName};
    run.InitTessaron(ModelSystemOpenCL);
    ASSERT_EQ(run.nets.size(), 2u);
    for (Tessaron* net : run.nets) {
        // Zero-filled, so the text is terminated even if nothing is written into it.
        char text[2048] = {};
        int devices = 0;
        net->getNNEngineInformation(kSection, text, &devices);
        EXPECT_GE(devices, 1);
        EXPECT_NE(std::string(text).find("Number of devices: "), std::string::npos) << text;
    }
}

TEST_F(NetworkLoading, DeviceIndexWithinTheCountIsKept) {
    writeResource(faceName, 4000);
    // Index 1 is below the device count of 2, so it raises no toast and the stored "1" stays as it
    // is.
    setToReg(kSection, settings::kTessaronFlags, "1");
    FakeProduct run;
    prepare(run);
    main->deviceCount = 2;
    EXPECT_TRUE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_TRUE(toastTexts().empty());
    EXPECT_EQ(getFromReg(kSection, settings::kTessaronFlags, "x"), "1");
}

TEST_F(NetworkLoading, ModelRevisionBelowOneIsStoredBackAsOne) {
    writeResource(productName, 4000);
    // "0" and "-3" are raised to 1 and written back as "1". "x" also yields revision 1, but the
    // stored text "x" is left unchanged.
    for (const char* stored : {"0", "-3", "x"}) {
        setToReg(kSection, settings::kModelRevision, stored);
        FakeProduct run;
        prepare(run);
        // One empty entry is placed in modelBytes because LoadModelSystem is not called in this
        // test.
        run.modelBytes.emplace_back();
        EXPECT_TRUE(run.LoadModel(ModelSystemOpenCL, false)) << stored;
        EXPECT_EQ(run.modelRevision, 1) << stored;
        EXPECT_EQ(getFromReg(kSection, settings::kModelRevision, "?"), stored == std::string("x") ? "x" : "1");
    }
}

TEST_F(NetworkLoading, NoFacadesNoLoading) {
    FakeProduct run;
    // Without installNetworks or InitTessaron there are no facades, so loading fails and reads no
    // bytes.
    EXPECT_FALSE(run.LoadModelSystem(ModelSystemOpenCL));
    EXPECT_TRUE(run.modelBytes.empty());
}

TEST_F(NetworkLoading, FacadesWithoutAnEngineFailToParse) {
    writeResource(faceName, 4000);
    FakeProduct run;
    run.modelNames = {productName, faceName};
    // ModelSystemNone still creates two nets, but loading them with OpenCL fails when parsing the
    // face model. Only the last toast is checked.
    run.InitTessaron(ModelSystemNone);
    ASSERT_EQ(run.nets.size(), 2u);
    EXPECT_FALSE(run.LoadModelSystem(ModelSystemOpenCL));
    ASSERT_FALSE(ImGui::notifications.empty());
    EXPECT_NE(std::string(ImGui::notifications.back().content).find("Failed to parse model " + faceName),
              std::string::npos);
}

TEST_F(NetworkLoading, DisableGpuToggleTwiceRestores) {
    FakeProduct run;
    // Each disableGPU(-1) flips the stored flag: first "1", then back to "0".
    run.disableGPU(-1);
    EXPECT_EQ(getFromReg(kSection, settings::kDisableGpu, "?"), "1");
    run.disableGPU(-1);
    EXPECT_EQ(getFromReg(kSection, settings::kDisableGpu, "?"), "0");
    // switchGPU writes the device index under kTessaronFlags, the same key the device-index tests
    // read.
    run.switchGPU(2);
    EXPECT_EQ(getFromReg(kSection, settings::kTessaronFlags, "?"), "2");
}

}  // namespace
