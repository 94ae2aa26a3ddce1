// One network through the engine object: results against the CPU reference,
// sizing reuse, the channel check walking every device, the queries.
#include <fstream>
#include <iterator>

#include "engine_fixture.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

#include <sys/stat.h>

namespace {

// Built once and kept for the whole program. Engines keep the pointer they are given (see
// modelData in the closed-engine test), so these bytes must outlive every engine.
const std::vector<unsigned char>& singleBytes() {
    static const std::vector<unsigned char> bytes = singleInputNetwork().bytes();
    return bytes;
}

}  // namespace

TEST_F(EngineTest, RunMatchesTheCpuReferenceAndResizesOnANewWidthOrHeight) {
    auto engine = loadedEngine(singleBytes());
    ASSERT_TRUE(engine->isLoaded());
    // Each size differs from the one before in one side only.
    for (const auto& size : {std::pair<int, int>{24, 20}, {13, 20}, {13, 9}}) {
        const cpuref::Tensor image = randomImage(size.first, size.second, 3, 7);
        // Starts at -1 so that a run that never writes the channel count fails the check.
        int outChannels = -1;
        const float* result =
            engine->runModel(image.data.data(), size.first, size.second, 3, &outChannels);
        EXPECT_EQ(outChannels, 3);
        EXPECT_TRUE(matchesReference(result, referenceOutput(singleInputNetwork(), {image})))
            << size.first << " x " << size.second << "\n" << engine->getErrorText();
        EXPECT_EQ(engine->inference.model.sizedWidth, size.first);
        EXPECT_EQ(engine->inference.model.sizedHeight, size.second);
    }
    EXPECT_EQ(engine->deviceIndex, 0);
    EXPECT_EQ(engine->getErrorText(), "");
}

TEST_F(EngineTest, SecondRunOfTheSameSizeBuildsNothing) {
    // The test counts builds and launches, so it needs the shim's counters.
    if (!launchShim().present()) GTEST_SKIP() << "needs the preloaded launch shim";
    auto engine = loadedEngine(singleBytes());
    const cpuref::Tensor first = randomImage(16, 12, 3, 1);
    const cpuref::Tensor second = randomImage(16, 12, 3, 2);
    int outChannels = 0;
    ASSERT_TRUE(engine->runModel(first.data.data(), 16, 12, 3, &outChannels));
    // The handle is kept to show that later runs reuse the same program instead of building a new
    // one.
    const cl_program program = engine->inference.model.program;
    const unsigned long builds = launchShim().builds();
    ASSERT_GT(builds, 0u);

    // Unchanged layers are not run again: the same input launches nothing.
    const unsigned long launches = launchShim().launches();
    EXPECT_TRUE(matchesReference(engine->runModel(first.data.data(), 16, 12, 3, &outChannels),
                                 referenceOutput(singleInputNetwork(), {first})));
    EXPECT_EQ(launchShim().launches(), launches);

    // A new input after invalidation runs every layer on what was built.
    engine->invalidateCache();
    EXPECT_TRUE(matchesReference(engine->runModel(second.data.data(), 16, 12, 3, &outChannels),
                                 referenceOutput(singleInputNetwork(), {second})));
    EXPECT_GT(launchShim().launches(), launches);
    EXPECT_EQ(launchShim().builds(), builds);
    EXPECT_EQ(engine->inference.model.program, program);
}

// Four channels go into a three-channel network, so allocation fails on every device in turn.
TEST_F(EngineTest, ChannelMismatchFailsOnEveryDeviceAndTheNextGoodRunWorks) {
    const int devices = usableDeviceCount();
    ASSERT_GE(devices, 1);
    std::vector<std::string> names;
    for (int i = 0; i < devices; ++i) names.push_back(deviceDescriptionAt(i));

    auto engine = loadedEngine(singleBytes(), 0, "eyes");
    const cpuref::Tensor wrong = randomImage(8, 8, 4, 3);
    int outChannels = -1;
    EXPECT_EQ(engine->runModel(wrong.data.data(), 8, 8, 4, &outChannels), nullptr);
    EXPECT_EQ(outChannels, 0);
    EXPECT_EQ(engine->deviceIndex, -1);

    std::string expected;
    // For two devices A and B, the expected text is the mismatch message twice and then "\n".
    // After that comes "\nA - Failed.\nSwitched to : \nB - Failed.\n". It ends with "eyes B\nAll
    // devices failed for eyes: 2\n" and the driver hint.
    for (int i = 0; i < devices; ++i) expected += "NNInference error in allocate: input channels mismatch";
    expected += "\n";
    for (int i = 0; i < devices; ++i) {
        expected += "\n" + names[i] + " - Failed.\n";
        if (i + 1 < devices) expected += "Switched to : ";
    }
    expected += "eyes " + names.back() + "\nAll devices failed for eyes: " + std::to_string(devices) +
                "\nPlease install or update OpenCL drivers for your hardware\n\n";
    EXPECT_EQ(engine->getErrorText(), expected);
    // getErrorText drains the text, so a second call returns empty.
    EXPECT_EQ(engine->getErrorText(), "");

    // The next run starts over on the best device and reloads the kept bytes.
    const cpuref::Tensor image = randomImage(8, 8, 3, 4);
    EXPECT_TRUE(matchesReference(engine->runModel(image.data.data(), 8, 8, 3, &outChannels),
                                 referenceOutput(singleInputNetwork(), {image})));
    EXPECT_EQ(engine->deviceIndex, 0);
    EXPECT_EQ(outChannels, 3);
    // Finding the device closed counts as a failure of the device opened last.
    EXPECT_EQ(engine->getErrorText(), "\n\n" + names.back() + " - Failed.\nSwitched to : ");
}

TEST_F(EngineTest, ConstructionPicksThePositionOrTheFirstDevice) {
    const int devices = usableDeviceCount();
    struct Case {
        int requested;
        int opened;  // -1: closed
    };
    // Positions past the end (devices, 1000) fall back to the first device. A position of -1
    // leaves the engine closed, and deviceIndex then stays at the requested -1.
    const Case cases[] = {{0, 0}, {devices - 1, devices - 1}, {devices, 0}, {1000, 0}, {-1, -1}};
    for (const Case& c : cases) {
        ModelLogicOpenCL engine(c.requested, "eyes");
        EXPECT_EQ(engine.deviceIndex, c.opened < 0 ? c.requested : c.opened) << c.requested;
        EXPECT_EQ(engine.inference.initialized, c.opened >= 0) << c.requested;
        if (c.opened >= 0) {
            EXPECT_EQ(engine.inference.deviceDescription, deviceDescriptionAt(c.opened));
        }
        // Clears texts left by one case's opening before the next case runs.
        engine_texts::resetForTesting();
    }
}

// A device may report more work-item dimensions than three: the list keeps
// the first three sizes, and the engine description shows them.
TEST_F(EngineTest, DeviceWithMoreWorkItemDimensionsKeepsTheFirstThreeSizes) {
    if (!launchShim().present()) GTEST_SKIP() << "needs the preloaded launch shim";
    // With 2 extra dimensions, each device reports five work-item sizes while the list is built.
    launchShim().extraWorkItemDimensions(2);
    NNInference engine;
    std::vector<DEVICES> list;
    ASSERT_TRUE(engine.getOpenCLDeviceList(list, 0));
    ASSERT_FALSE(list.empty());
    ASSERT_TRUE(engine.initialize(0, false, "eyes", 0));
    // Turned off before the direct query below, which asks for only three sizes.
    launchShim().extraWorkItemDimensions(0);

    for (const DEVICES& device : list) {
        size_t own[3] = {0, 0, 0};
        ASSERT_EQ(clGetDeviceInfo(device.deviceId, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(own), own, nullptr),
                  CL_SUCCESS);
        for (int d = 0; d < 3; ++d) {
            // Requiring more than 1 shows that real sizes were stored, not zeros.
            EXPECT_GT(own[d], 1u);
            EXPECT_EQ(device.maxWorkItemSizes[d], own[d]) << "dimension " << d;
        }
    }
    const size_t* first = list[0].maxWorkItemSizes;
    EXPECT_NE(engine.engineInformation.find("\nMax work item size: " + std::to_string(first[0]) + "/" +
                                            std::to_string(first[1]) + "/" + std::to_string(first[2]) + "\n"),
              std::string::npos)
        << engine.engineInformation;
}

TEST_F(EngineTest, ClosedEngineKeepsTheBytesAndOpensTheBestDeviceOnTheFirstRun) {
    // Position -1 keeps the engine closed. initModel then fails but still records the byte
    // pointer, and the first run opens device 0 and loads those bytes.
    ModelLogicOpenCL engine(-1, "eyes");
    const std::vector<unsigned char>& bytes = singleBytes();
    EXPECT_FALSE(engine.initModel(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "", ""));
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_EQ(engine.modelData, reinterpret_cast<const char*>(bytes.data()));
    const cpuref::Tensor image = randomImage(9, 7, 3, 5);
    int outChannels = 0;
    EXPECT_TRUE(matchesReference(engine.runModel(image.data.data(), 9, 7, 3, &outChannels),
                                 referenceOutput(singleInputNetwork(), {image})));
    EXPECT_EQ(engine.deviceIndex, 0);
    EXPECT_TRUE(engine.isLoaded());
}

TEST_F(EngineTest, LogWithTheSwitchOnListsTheDevicesOnceAndKeepsTheLeadingBlanks) {
    // The engine log is on only when its section holds exactly "1".
    ASSERT_EQ(mkdir((home.path() + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/.config/Marolventa").c_str(), 0700), 0);
    setToReg(settings::kEngineSection, settings::kLogging, "1");
    auto engine = loadedEngine(singleBytes());
    ASSERT_TRUE(engine->inference.initialized);
    EXPECT_EQ(globalLogging.load(), 1);
    const cpuref::Tensor image = randomImage(8, 6, 3, 11);
    int outChannels = 0;
    ASSERT_TRUE(engine->runModel(image.data.data(), 8, 6, 3, &outChannels));
    // Turned back off so that later tests do not write to the log.
    globalLogging = 0;

    std::ifstream log(home.path() + "/.cache/marolventa/tessaron.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Device listing happens during construction and during loading, yet the log must show the
    // platform list only once.
    size_t listings = 0;
    for (size_t at = text.find("Found platforms: "); at != std::string::npos;
         at = text.find("Found platforms: ", at + 1))
        ++listings;
    EXPECT_EQ(listings, 1u) << text;
    // Each entry is "time text": the engine object's texts begin with a blank of their own.
    for (const char* line : {"  ModelLogicOpenCL RunModel 8\n\n", "  inference predict returned 1\n\n",
                             " loadModel: 1  ModelSize:" , " predict finished: 1\n\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(EngineTest, LogStaysOffWithNothingStoredAndWithTwo) {
    ASSERT_EQ(mkdir((home.path() + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/.config/Marolventa").c_str(), 0700), 0);
    const std::string logPath = home.path() + "/.cache/marolventa/tessaron.log";
    const struct {
        const char* name;
        const char* stored;  // null: the setting was never stored
        const char* storedAfter;
    } cases[] = {{"NothingStored", nullptr, "0"}, {"Two", "2", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with logging off, as in a freshly loaded plug-in.
        globalLogging = 0;  // as in a freshly loaded plug-in
        if (c.stored) setToReg(settings::kEngineSection, settings::kLogging, c.stored);
        {
            auto engine = loadedEngine(singleBytes());
            ASSERT_TRUE(engine->inference.initialized);
            EXPECT_FALSE(engine->inference.logging);
            const cpuref::Tensor image = randomImage(8, 6, 3, 12);
            int outChannels = 0;
            EXPECT_TRUE(engine->runModel(image.data.data(), 8, 6, 3, &outChannels));
        }
        EXPECT_EQ(globalLogging.load(), 0);
        globalLogging = 0;
        EXPECT_FALSE(std::ifstream(logPath).good()) << "no log file is written";
        EXPECT_EQ(getFromReg(settings::kEngineSection, settings::kLogging, "unset"), c.storedAfter);
    }
}

TEST_F(EngineTest, BytesThatAreMissingOrCutShortAreRefused) {
    const std::vector<unsigned char>& bytes = singleBytes();
    ModelLogicOpenCL engine(0, "eyes");
    // A null pointer is refused even with a nonzero size.
    EXPECT_FALSE(engine.initModel(nullptr, 100, "", ""));
    // Sizes 0, 3, half and one byte short are all refused on the same engine. After each one the
    // engine is unloaded, and the full size still loads afterwards.
    for (size_t size : {size_t{0}, size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(engine.initModel(reinterpret_cast<const char*>(bytes.data()), size, "", "")) << size;
        EXPECT_FALSE(engine.isLoaded()) << size;
    }
    EXPECT_TRUE(engine.initModel(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "", ""));
    EXPECT_TRUE(engine.isLoaded());
}

TEST_F(EngineTest, DeallocateThenLoadAgain) {
    auto engine = loadedEngine(singleBytes());
    const cpuref::Tensor image = randomImage(10, 10, 3, 6);
    int outChannels = 0;
    ASSERT_TRUE(engine->runModel(image.data.data(), 10, 10, 3, &outChannels));
    // Frees the layers and sizing, so the reported memory drops to 0. isLoaded stays true and the
    // device stays open, so initModel works again without reopening.
    engine->deallocate();
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_EQ(engine->inference.model.layers.size(), 0u);
    EXPECT_FALSE(engine->inference.model.sizesCalculated);
    EXPECT_EQ(engine->getModelRAM(), 0u);
    EXPECT_TRUE(engine->inference.initialized);

    const std::vector<unsigned char>& bytes = singleBytes();
    ASSERT_TRUE(engine->initModel(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "", ""));
    EXPECT_TRUE(matchesReference(engine->runModel(image.data.data(), 10, 10, 3, &outChannels),
                                 referenceOutput(singleInputNetwork(), {image})));
}

TEST_F(EngineTest, QueriesOfAnEngineWithAndWithoutANetwork) {
    ModelLogicOpenCL empty(0, "eyes");
    // Without a network, the engine reports 3 input channels, timestamp 0 and no memory. A run
    // returns null with a channel count of 0.
    EXPECT_EQ(empty.getInputChannelCount(), 3);
    EXPECT_EQ(empty.getModelTimestamp(), 0);
    EXPECT_EQ(empty.getModelRAM(), 0u);
    int outChannels = -1;
    const cpuref::Tensor image = randomImage(6, 6, 3, 8);
    EXPECT_EQ(empty.runModel(image.data.data(), 6, 6, 3, &outChannels, false, 1.0f), nullptr);
    EXPECT_EQ(outChannels, 0);

    netwriter::Network gray = singleInputNetwork();
    // Replacing only the input layer with a 1-channel one changes the reported input count.
    gray.layers[0] = netwriter::input(1);
    const std::vector<unsigned char> grayBytes = gray.bytes();
    auto grayEngine = loadedEngine(grayBytes);
    EXPECT_EQ(grayEngine->getInputChannelCount(), 1);

    auto engine = loadedEngine(singleBytes());
    EXPECT_EQ(engine->getInputChannelCount(), 3);
    EXPECT_EQ(engine->getModelTimestamp(), 20250107);
    // Memory is 0 until the first run sizes the images, and after that it equals
    // getImagesMemorySize.
    EXPECT_EQ(engine->getModelRAM(), 0u);
    ASSERT_TRUE(engine->runModel(image.data.data(), 6, 6, 3, &outChannels));
    EXPECT_EQ(engine->getModelRAM(), engine->inference.model.getImagesMemorySize());
    EXPECT_GT(engine->getModelRAM(), 0u);

    int deviceCount = 0;
    const std::string information = engine->getNNEngineInformation("ignored", &deviceCount);
    EXPECT_EQ(deviceCount, usableDeviceCount());
    // rfind at position 0 checks that the information text begins with the device description.
    EXPECT_EQ(information.rfind(engine->inference.deviceDescription, 0), 0u) << information;
    EXPECT_NE(information.find("\nMemory needed: "), std::string::npos);
}

TEST_F(EngineTest, ModelOutputIsAViewOfTheNamedLayer) {
    auto engine = loadedEngine(singleBytes());
    const cpuref::Tensor image = randomImage(11, 9, 3, 9);
    int outChannels = 0;
    ASSERT_TRUE(engine->runModel(image.data.data(), 11, 9, 3, &outChannels));
    const std::vector<cpuref::Tensor> layers = referenceLayers(singleInputNetwork(), {image});

    float sentinel = 0;
    // The network has two outputs, so -1 and 2 are out of range. A failed lookup resets the record
    // to zeros and null.
    for (int index : {-1, 2}) {
        image_template<float> record{5, 5, 5, &sentinel};
        EXPECT_FALSE(engine->getModelOutput(record, index)) << index;
        EXPECT_EQ(record.width, 0);
        EXPECT_EQ(record.height, 0);
        EXPECT_EQ(record.numChannels, 0);
        EXPECT_EQ(record.data, nullptr);
    }
    // Output index 0 is layer 1 and index 1 is layer 4, following net.outputs.
    const int layerOfOutput[] = {1, 4};
    for (int index : {0, 1}) {
        image_template<float> record{0, 0, 0, nullptr};
        ASSERT_TRUE(engine->getModelOutput(record, index));
        const cpuref::Tensor& expected = layers[layerOfOutput[index]];
        EXPECT_EQ(record.width, expected.width);
        EXPECT_EQ(record.height, expected.height);
        EXPECT_EQ(record.numChannels, expected.channels);
        // The record points into the engine's own host buffer, not into a copy.
        EXPECT_EQ(record.data, engine->inference.model.images[layerOfOutput[index]]->hostData.data());
        EXPECT_TRUE(matchesReference(record.data, expected)) << index;
    }
}

TEST_F(EngineTest, ByteRunConvertsTheResultOrFailsWithoutChannels) {
    auto engine = loadedEngine(singleBytes());
    const cpuref::Tensor image = randomImage(7, 5, 3, 10);
    int outChannels = 0;
    unsigned char* bytes = engine->runModel(image.data.data(), 7, 5, 3, &outChannels, true, 1.0f);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(outChannels, 3);
    const cpuref::Tensor expected = referenceOutput(singleInputNetwork(), {image});
    for (size_t i = 0; i < expected.data.size(); ++i) {
        // Each byte is the value times 255, clamped to [0, 255]. The tolerance of 0.51 allows for
        // rounding: 0.5 gives 127.5, and both 127 and 128 pass.
        const float scaled = std::min(255.0f, std::max(0.0f, expected.data[i] * 255.0f));
        EXPECT_NEAR(bytes[i], scaled, 0.51f) << i;
    }
    // The caller owns the returned array and frees it with delete[].
    delete[] bytes;

    // A refused size leaves images of another size behind: nothing is converted from them.
    bytes = engine->runModel(image.data.data(), 5, 7, 4, &outChannels, true, 1.0f);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(outChannels, 0);
    delete[] bytes;
}

TEST_F(EngineTest, ErrorTextOrderAndDrain) {
    ModelLogicOpenCL engine(0, "eyes");
    // Clears texts from construction so that only the texts set below are seen.
    engine_texts::resetForTesting();
    engine_texts::setErrorLog("log");
    // A log alone comes back with one leading newline.
    EXPECT_EQ(engine.getErrorText(), "\nlog");
    EXPECT_EQ(engine.getErrorText(), "");

    collectErrorMessage("first\n");
    engine.inference.errorMessage = "own";
    engine_texts::setErrorLog("log");
    // Collected messages come first, then the engine's own message after two more newlines, then
    // "\n" and the log. Reading the text also clears inference.errorMessage.
    EXPECT_EQ(engine.getErrorText(), "first\n\n\nown\nlog");
    EXPECT_EQ(engine.inference.errorMessage, "");

    engine.inference.errorMessage = "own";
    EXPECT_EQ(engine.getErrorText(), "own");
    EXPECT_EQ(engine.getErrorText(), "");
}
