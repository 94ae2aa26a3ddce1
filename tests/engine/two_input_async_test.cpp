// The two-input run and the run with a completion flag, against the CPU reference.
#include "engine_fixture.h"

namespace {

class TwoInputTest : public EngineTest {
protected:
    // Built once per test and serialised into bytes that each test loads, unless it edits a copy
    // first.
    const netwriter::Network net = twoInputNetwork();
    const std::vector<unsigned char> bytes = net.bytes();
};

}  // namespace

TEST_F(TwoInputTest, TwoInputsMatchTheReference) {
    auto engine = loadedEngine(bytes);
    // 16 by 16 with 3 channels for the colour and 1 for the mask, matching the width, height and
    // channel count passed to runModel2Inputs.
    const cpuref::Tensor colour = randomImage(16, 16, 3, 31);
    const cpuref::Tensor mask = randomImage(16, 16, 1, 32);
    int outChannels = 0;
    const float* result = engine->runModel2Inputs(colour.data.data(), mask.data.data(), 16, 16, 3, &outChannels);
    // The network built by twoInputNetwork is expected to yield two output channels.
    EXPECT_EQ(outChannels, 2);
    EXPECT_TRUE(matchesReference(result, referenceOutput(net, {colour, mask}))) << engine->getErrorText();
}

TEST_F(TwoInputTest, BothInputsAreUploadedOnEveryCall) {
    netwriter::Network withMaskOutput = net;
    // Lists index 1 as an output as well, so the image held there can be read back with
    // getModelOutput after the run.
    withMaskOutput.outputs = {4, 1};
    const std::vector<unsigned char> maskBytes = withMaskOutput.bytes();
    auto engine = loadedEngine(maskBytes);
    const cpuref::Tensor colour = randomImage(12, 8, 3, 33);
    const cpuref::Tensor mask = randomImage(12, 8, 1, 34);
    const cpuref::Tensor otherMask = randomImage(12, 8, 1, 35);
    int outChannels = 0;
    // The first call leaves every layer valid, so the next call only tests the input upload.
    ASSERT_TRUE(engine->runModel2Inputs(colour.data.data(), mask.data.data(), 12, 8, 3, &outChannels));

    // Every layer is still valid, yet the second input lands on the device.
    ASSERT_TRUE(engine->runModel2Inputs(colour.data.data(), otherMask.data.data(), 12, 8, 3, &outChannels));
    // An empty image that getModelOutput fills with the image at output slot 1.
    image_template<float> uploaded{0, 0, 0, nullptr};
    ASSERT_TRUE(engine->getModelOutput(uploaded, 1));
    // Compared with otherMask rather than mask, which shows the second call's input was uploaded
    // despite the valid layers.
    EXPECT_TRUE(matchesReference(uploaded.data, otherMask));

    // After invalidation every layer runs on the new inputs.
    engine->invalidateCache();
    EXPECT_TRUE(matchesReference(
        engine->runModel2Inputs(colour.data.data(), otherMask.data.data(), 12, 8, 3, &outChannels),
        referenceOutput(net, {colour, otherMask})));
}

TEST_F(TwoInputTest, ChannelMismatchIsReportedByThePrediction) {
    auto engine = loadedEngine(bytes);
    const cpuref::Tensor colour = randomImage(8, 8, 4, 36);
    // Four channels against a network built for three: the prediction returns null and collects
    // the mismatch text.
    EXPECT_EQ(engine->inference.predict2Inputs(colour.data.data(), colour.data.data(), 8, 8, 4, false), nullptr);
    EXPECT_EQ(engine_texts::collectedMessages(), "NNInference predict error - input channel count mismatch");
    // Clears the collected texts, so the next expectation sees only the text from its own call.
    engine_texts::resetForTesting();
    // With the channels right, the call still fails, now on the size calculation. The first call,
    // equally unsized, reported only the channel text.
    EXPECT_EQ(engine->inference.predict2Inputs(colour.data.data(), colour.data.data(), 8, 8, 3, false), nullptr);
    EXPECT_EQ(engine_texts::collectedMessages(), "predict before calculateImagesSizes");
}

TEST_F(EngineTest, AsyncRunIsReadyWithTheSameResultAsTheRun) {
    const netwriter::Network net = singleInputNetwork();
    const std::vector<unsigned char> bytes = net.bytes();
    auto engine = loadedEngine(bytes);
    const cpuref::Tensor image = randomImage(14, 9, 3, 37);
    bool ready = false;
    int outChannels = 0;
    const float* result = engine->runModelAsync(image.data.data(), 14, 9, 3, &outChannels, ready);
    // The flag is set and nothing is left pending by the time the call returns, so the result can
    // be read at once.
    EXPECT_TRUE(ready);
    EXPECT_FALSE(engine->asyncPending);
    EXPECT_EQ(outChannels, 3);
    EXPECT_TRUE(matchesReference(result, referenceOutput(net, {image})));

    // Every device refusing the input: no result, not ready.
    const cpuref::Tensor wrong = randomImage(14, 9, 4, 38);
    // Preset to true, so the expectation below proves the call cleared it.
    ready = true;
    EXPECT_EQ(engine->runModelAsync(wrong.data.data(), 14, 9, 4, &outChannels, ready), nullptr);
    EXPECT_FALSE(ready);
    EXPECT_FALSE(engine->asyncPending);
    // Once every device has refused the input, no device stays selected.
    EXPECT_EQ(engine->deviceIndex, -1);
}
