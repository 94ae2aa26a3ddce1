// The facade's own operations: texts, forwarding to the engine, settings.
#include <gtest/gtest.h>

#include <cstring>

#include "TessaronClass.h"
#include "fake_model_logic.h"
#include "utils_registry_mac.h"
#include "strlcpy_local.h"
#include "temp_home.h"
#include "test_images.h"

namespace {

// Holds the facade together with a plain pointer to the engine it owns, so a test can set the
// engine's fields and read its counters after ownership has moved into the facade.
struct Made {
    Tessaron facade;
    FakeModelLogic* engine;
};

// Radius 0 makes the engine's box filter the identity, so a prediction here returns its input.
std::unique_ptr<Made> makeFacade() {
    auto engine = std::make_unique<FakeModelLogic>(0);
    // The pointer is taken before the move, because std::move leaves `engine` empty.
    FakeModelLogic* raw = engine.get();
    return std::unique_ptr<Made>(new Made{Tessaron(std::move(engine)), raw});
}

// Codes -12 and -11 return fixed texts and leave errorText alone. The first 2048 call returns
// errorText with a newline put in front and empties it, so the repeat returns nothing.
TEST(Facade, BuildTextsLeaveTheErrorTextInPlace) {
    auto made = makeFacade();
    made->facade.errorText = "E";
    EXPECT_EQ(made->facade.getErrorText(-12), "May 10 2023");
    EXPECT_EQ(made->facade.getErrorText(-11), "0Mac000000");
    EXPECT_EQ(made->facade.getErrorText(2048), "\nE");
    EXPECT_EQ(made->facade.getErrorText(2048), "");
}

// The result is the engine's text, then one newline, then the facade's text. Both are consumed,
// the engine's by the swap in FakeModelLogic::getErrorText, so the repeat is empty.
TEST(Facade, ErrorTextJoinsEngineAndFacadeTextsOnce) {
    auto made = makeFacade();
    made->engine->engineText = "\nGPU failed";
    made->facade.errorText = "\nModel returned 0 channels\n";
    EXPECT_EQ(made->facade.getErrorText(2048), "\nGPU failed\n\nModel returned 0 channels\n");
    EXPECT_EQ(made->facade.getErrorText(2048), "");
    // With the facade's text already empty, no newline is added and the engine's text comes back
    // alone, here under code 0.
    made->engine->engineText = "only engine";
    EXPECT_EQ(made->facade.getErrorText(0), "only engine");
}

TEST(Facade, VersionIsOnePointZeroNineteen) {
    auto made = makeFacade();
    // EXPECT_EQ compares floats exactly, so the facade must return the same float as the literal
    // 1.019f.
    EXPECT_EQ(made->facade.getTessaronVersion(), 1.019f);
}

// RAM is reported in whole megabytes, so 3 << 20 bytes shows as 3. The two-argument form's inputs
// do not change its text, and the three-argument form writes only the timestamp into the buffer.
TEST(Facade, ModelInformationTexts) {
    auto made = makeFacade();
    made->engine->timestamp = 19000;
    made->engine->ram = 3u << 20;
    EXPECT_EQ(made->facade.getModelInformation(nullptr, 0), "Model version: 19000   GPURAM: 3 Mb");
    made->engine->ram = 0;
    EXPECT_EQ(made->facade.getModelInformation("x", 7), "Model version: 19000   GPURAM: 0 Mb");
    char buffer[1000];
    // Filling with 'z' first makes the check fail unless a terminator is written.
    std::memset(buffer, 'z', sizeof buffer);
    made->facade.getModelInformation(nullptr, 0, buffer);
    EXPECT_STREQ(buffer, "19000");
}

TEST(Facade, EngineInformationStoresDomainAndCopiesAtMost999Characters) {
    auto made = makeFacade();
    made->engine->deviceCount = 2;
    int count = -1;
    made->facade.getNNEngineInformation("Marolventa Ornilla", nullptr, &count);
    EXPECT_EQ(made->facade.settingsDomain, "Marolventa Ornilla");
    EXPECT_EQ(count, 2);

    // With 2000 characters and a 1200-byte buffer, 999 are copied and a terminator is put at index
    // 999, while index 1000 keeps its 'z'. The copy is therefore capped at 1000 bytes whatever the
    // buffer's size, and getDeviceName returns the text uncut.
    made->engine->information = std::string(2000, 'd');
    std::vector<char> buffer(1200, 'z');
    made->facade.getNNEngineInformation("P", buffer.data(), nullptr);
    EXPECT_EQ(std::strlen(buffer.data()), 999u);
    EXPECT_EQ(buffer[1000], 'z');
    EXPECT_EQ(made->facade.getDeviceName(nullptr), made->engine->information);
}

TEST(Facade, PredictFloatNeedsOutputChannels) {
    auto made = makeFacade();
    const float pixel[3] = {1, 2, 3};
    EXPECT_NE(made->facade.predictFloat(pixel, 1, 1, 3, false, true), nullptr);
    EXPECT_EQ(made->engine->invalidations, 1);
    EXPECT_NE(made->facade.predictFloat(pixel, 1, 1, 3, true, false), nullptr);
    EXPECT_EQ(made->engine->invalidations, 1);
    // A pointer with no channels is no result.
    made->engine->network = [](const float*, unsigned, unsigned, unsigned, std::vector<float>& out, int& n) {
        out.assign(3, 1.0f);
        n = 0;
    };
    EXPECT_EQ(made->facade.predictFloat(pixel, 1, 1, 3, false, true), nullptr);
}

TEST(Facade, InitializeReadsSettingsAndCopiesTheBuild) {
    TempHome home;
    makeSettingsFolder();
    struct Case {
        const char* stored;
        bool logging;
    };
    // Every stored logging value but "0" turns logging on, "-1" included. The count is read from
    // "17", and the build text is copied into the buffer on each call.
    for (const Case& c : {Case{"2", true}, Case{"0", false}, Case{"1", true}, Case{"-1", true}}) {
        SCOPED_TRACE(c.stored);
        setToReg("Tessaron", "logging", c.stored);
        setToReg("Tessaron", "tilessplit", "17");
        auto made = makeFacade();
        char buffer[1000] = {};
        made->facade.initializeTessaron("Marolventa Pellaro", buffer);
        EXPECT_EQ(made->facade.logging, c.logging);
        EXPECT_EQ(made->facade.tilesSplitCount, 17);
        EXPECT_EQ(made->facade.settingsDomain, "Marolventa Pellaro");
        EXPECT_EQ(made->engine->settingsDomain, "Marolventa Pellaro");
        EXPECT_STREQ(buffer, "AI000Mac000000");
    }
    // Leaves the stored logging value off after the loop.
    setToReg("Tessaron", "logging", "0");
}

TEST(Facade, FreshSettingsStartTheCountAtZeroAndTheLogOff) {
    TempHome home;
    makeSettingsFolder();
    auto made = makeFacade();
    made->facade.initializeTessaron("Marolventa Ornilla", nullptr);
    EXPECT_EQ(made->facade.tilesSplitCount, 0);
    EXPECT_FALSE(made->facade.logging);
    // The first reading stores the defaults.
    std::string stored;
    // The defaults are found under the section name, an underscore and the key.
    ASSERT_TRUE(getFromPlist("Tessaron_tilessplit", stored));
    EXPECT_EQ(stored, "0");
    ASSERT_TRUE(getFromPlist("Tessaron_logging", stored));
    EXPECT_EQ(stored, "0");
}

// Built this way, the facade has no engine and keeps an error text saying so. Each call below then
// returns null, false or empty, and the error text survives them all until getErrorText hands it
// over with a newline in front.
TEST(Facade, FacadeWithoutEngine) {
    TempHome home;
    makeSettingsFolder();
    Tessaron facade(0, "net", ModelSystem(1));
    EXPECT_EQ(facade.errorText, "TessaronClass: modelLogic is null!");
    EXPECT_EQ(facade.modelLogic, nullptr);

    char buffer[1000] = {};
    testing::internal::CaptureStdout();
    // Initialization still copies the build text and stores the domain, and it prints one line to
    // standard output.
    facade.initializeTessaron("Marolventa Ornilla", buffer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tessaron::initializeTessaron - modelLogicNotInitialized!\n");
    EXPECT_STREQ(buffer, "AI000Mac000000");
    EXPECT_EQ(facade.settingsDomain, "Marolventa Ornilla");

    const float pixel[3] = {};
    bool ready = true;
    EXPECT_FALSE(facade.loadModel("x", 1, "", ""));
    EXPECT_FALSE(facade.modelLoaded());
    EXPECT_EQ(facade.predictFloat(pixel, 1, 1, 3, false, true), nullptr);
    EXPECT_EQ(facade.predict2InputsFloat(pixel, pixel, 1, 1, 3), nullptr);
    EXPECT_EQ(facade.predictFloatAsync(pixel, 1, 1, 3, ready), nullptr);
    EXPECT_EQ(facade.predict(pixel, 1, 1, 3, false), nullptr);
    EXPECT_EQ(facade.getModelInformation(nullptr, 0), "");
    int count = -1;
    // With no engine, the count is set to 0 and an empty string is written.
    facade.getNNEngineInformation("D", buffer, &count);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(buffer, "");
    facade.deallocateModel();
    facade.invalidateCache();
    EXPECT_EQ(facade.getErrorText(2048), "\nTessaronClass: modelLogic is null!");
}

// The return is the source length even when the copy is cut: "abcdefgh" gives 8, with five
// characters kept and a terminator in the sixth byte. Size 0 writes nothing at all.
TEST(Facade, BoundedCopy) {
    char buffer[6];
    EXPECT_EQ(strlcpyLocal(buffer, "abc", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(strlcpyLocal(buffer, "abcdefgh", sizeof buffer), 8u);
    EXPECT_STREQ(buffer, "abcde");
    buffer[0] = 'q';
    EXPECT_EQ(strlcpyLocal(buffer, "xyz", 0), 3u);
    EXPECT_EQ(buffer[0], 'q');
}

}  // namespace
