// Whole networks written with the network writer, sized, compiled and run on
// the OpenCL device from NNModel, and compared with the plain CPU reference.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NNImage.h"
#include "NNModel.h"
#include "cpu_reference.h"
#include "engine_log.h"
#include "fourcc.h"
#include "netwriter.h"
#include "network_reference.h"
#include "opencl_test_device.h"
#include "temp_home.h"
#include "tensor_compare.h"

namespace {

using netwriter::Layer;
using netwriter::Network;

using netref::describe;

// Every layer's image computed on the CPU, each from its own copy of its inputs.
std::vector<cpuref::Tensor> reference(const Network& net, const cpuref::Tensor& input,
                                      const std::vector<int>& modes = {}) {
    // out[i] must stay the image of layer i, because later layers look up their inputs by layer
    // index. Each branch pushes exactly one tensor, and inputs always refer to earlier layers.
    std::vector<cpuref::Tensor> out;
    for (size_t i = 0; i < net.layers.size(); ++i) {
        const Layer& l = net.layers[i];
        if (l.type == "inpu") {
            out.push_back(input);
        } else if (l.type == "none") {
            // A "none" layer produces no image, but it still takes a slot so that the indices stay
            // aligned.
            out.emplace_back();
        } else {
            cpuref::LayerDesc d = describe(l);
            // A mode is applied only when the caller gives one for this index, so an empty modes
            // list keeps the mode from describe().
            if (i < modes.size()) d.mode = modes[i];
            // An unconnected first input (negative) falls back to slot 0, the input image. An
            // unconnected second input is passed as null.
            const cpuref::Tensor& first = out[l.inputs[0] >= 0 ? l.inputs[0] : 0];
            const cpuref::Tensor* second = l.inputs[1] >= 0 ? &out[l.inputs[1]] : nullptr;
            // Each layer reads earlier results through const references into out, so no layer's
            // result ever overwrites another's. The device run shares buffers; this reference does
            // not.
            out.push_back(cpuref::runLayer(d, first, second));
        }
    }
    return out;
}

// One device for the whole program, and one home, so the program cache
// serves repeated programs.
class DeviceEnvironment : public OpenCLTestDevice {
public:
    // The home is made before the device and deleted after it, so it outlives every use of the
    // device.
    void SetUp() override {
        home = new TempHome();
        OpenCLTestDevice::SetUp();
    }
    void TearDown() override {
        OpenCLTestDevice::TearDown();
        delete home;
        home = nullptr;
    }
    // Static, so a single home serves the whole test program.
    static inline TempHome* home = nullptr;
};
::testing::Environment* const kDeviceEnvironment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        // A null queue means the environment found no device, so each device test is skipped. The
        // engine texts are reset so that errorLog() in each test starts fresh.
        if (!queue_) GTEST_SKIP() << "no OpenCL device";
        engine_texts::resetForTesting();
    }

    // Loads and sizes a network; the returned model is ready to run.
    std::unique_ptr<NNModel> load(const Network& net, int width, int height, int channels, bool expectSized = true) {
        // The network is serialized and read back through a stream, the same path the model uses
        // for a file.
        auto model = std::make_unique<NNModel>();
        const std::vector<unsigned char> bytes = net.bytes();
        std::istringstream stream(std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(model->loadModelFromStream(context_, device_, stream)) << engine_texts::errorLog();
        // load() does not stop when loading or sizing fails. It returns the model anyway so that
        // refusal tests can inspect allocatedImages and the log; expectSized states which outcome
        // the test expects.
        const bool sized = model->calculateImageSizes(context_, device_, width, height, channels);
        EXPECT_EQ(sized, expectSized) << engine_texts::errorLog();
        return model;
    }

    // Runs the model on input and reads back the image of layer index.
    std::vector<float> run(NNModel& model, const std::vector<float>& input, int index) {
        // Runs a full pass, then reads back the image at the given layer index. images.at() throws
        // on an index outside the model. The host data is returned as a copy.
        EXPECT_TRUE(model.processImage(queue_, input.data(), false)) << engine_texts::errorLog();
        NNImage& image = *model.images.at(index);
        EXPECT_TRUE(image.readFromGPU(queue_, nullptr));
        return image.hostData;
    }

    // These are copied from the environment's statics when each fixture is built. They are null
    // when no device was found.
    cl_device_id device_ = DeviceEnvironment::device;
    cl_context context_ = DeviceEnvironment::context;
    cl_command_queue queue_ = DeviceEnvironment::queue;
};

struct NetworkCase {
    std::string name;
    Network net;
    int width, height, channels;
    double tolerance;
    // The range of the random input; the filter case narrows it to 0..1.
    float lo = -1.0f, hi = 1.0f;
};
// Makes gtest print the case name instead of dumping the object's bytes.
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

Network network(std::vector<Layer> layers) {
    Network net;
    net.layers = std::move(layers);
    return net;
}

// Sets the same stride on both axes.
Layer strided(Layer l, int stride) {
    l.strideX = l.strideY = stride;
    return l;
}

std::vector<NetworkCase> networkCases() {
    using namespace netwriter;
    return {
        {"elementwise3",
         network({input(3), elementwise("relu", {0}), elementwise("inve", {0}), elementwise("add ", {1, 2}),
                  elementwise("lre1", {3}), elementwise("subt", {4, 0}), elementwise("lre3", {5}),
                  elementwise("elu ", {6}), elementwise("mre1", {7}), elementwise("AX+B", {8}),
                  withParams("Satu", 9, {0.6f}), elementwise("mult", {10, 1}),
                  [] {
                      // A Mix2 whose first input is layer 11 and whose second is the input image,
                      // layer 0. The lambda lets the edit happen inside the initializer list.
                      Layer mix = withParams("Mix2", 11, {0.8f, 0.5f, 0.05f, 0.3f, 0.02f, 0.2f});
                      mix.inputs[1] = 0;
                      return mix;
                  }()}),
         13, 9, 3, 1e-5},
        {"convolutions8",
         network({input(8), conv2d(0, 8, 8, 3, 3, "relu"), depthwise(1, 8, 3, 3, "lre3"),
                  separable(2, 8, 8, 3, 3, "elu "), conv2d(3, 8, 8, 3, 3, "line", 1, 2), conv2d(4, 8, 3, 1, 1),
                  conv2d(5, 3, 8, 5, 3, "sigm", 2), conv2d(6, 8, 4, 1, 1, "line", 2)}),
         17, 11, 8, 1e-4},
        {"convolutions3",
         network({input(3), conv2d(0, 3, 5, 3, 3, "relu"), separable(1, 5, 3, 3, 3), depthwise(2, 3, 5, 5),
                  conv2d(3, 3, 3, 3, 3, "line", 2)}),
         15, 7, 3, 1e-4},
        {"poolingAndResampling",
         network({input(3), pool("avg2", 0, 2, 2), pool("maxp", 0, 2, 2), elementwise("conc", {1, 2}),
                  elementwise("ups2", {3}), pool("avg2", 4, 1, 3), pool("avg2", 5, 1, 2), elementwise("upsb", {6}),
                  split(7, 2, 5), elementwise("relu", {8})}),
         13, 9, 3, 1e-5},
        {"globalAndDense",
         network({input(8), elementwise("gavg", {0}), elementwise("gmax", {0}), elementwise("conc", {1, 2}),
                  dense(3, 16, 5, "relu"), dense(4, 5, 3, "sigm")}),
         11, 5, 8, 1e-4},
        {"zeroAndNone",
         network({input(3), zero(3), elementwise("add ", {0, 1}), none(), elementwise("relu", {2})}), 7, 3, 3,
         0.0},
        {"filters",
         network({input(3), withParams("ideM", 0, {2.0f, 0.2f}), withParams("IIRB", 1, {3.0f, 0.1f}),
                  withParams("SBlu", 2, {1.5f, 0.2f}), withParams("IIRH", 3, {0.4f, 0.2f}),
                  withParams("IIRV", 4, {0.6f, 0.3f}), withParams("Bila", 5, {1.7f, 0.08f})}),
         19, 13, 3, 1e-4, 0.0f, 1.0f},
        {"groupNorm",
         network({input(8), groupNorm(0, 2, 8), groupNorm(1, 4, 8), conv2d(2, 8, 3, 3, 3), groupNorm(3, 1, 3)}),
         9, 7, 8, 1e-3},
    };
}

class Networks : public Device, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(Networks, MatchReferenceWithSharedAndOwnBuffers) {
    // Each case runs twice: once as planned, with shared buffers, and once with every image kept.
    const NetworkCase& c = GetParam();
    // Seed 11 makes the input the same on every run, within the case's lo..hi range.
    const cpuref::Tensor in(c.width, c.height, c.channels,
                            randomTensor(size_t(c.width) * c.height * c.channels, 11, c.lo, c.hi));
    const std::vector<cpuref::Tensor> expected = reference(c.net, in);
    const int last = static_cast<int>(c.net.layers.size()) - 1;

    // As planned: images share buffers; only the last image is intact at the end.
    {
        auto model = load(c.net, c.width, c.height, c.channels);
        ASSERT_TRUE(model->sizesCalculated);
        // Fewer allocated images than layers shows that the plan really shared buffers.
        EXPECT_LT(model->allocatedImages, static_cast<int>(c.net.layers.size()));
        // Only the last image is checked here, because earlier images may have been overwritten by
        // later layers.
        EXPECT_TRUE(tensorsNear(run(*model, in.data, last), expected[last].data, c.tolerance));
    }
    // Every image an output: nothing is shared, and every layer is compared.
    Network all = c.net;
    // "none" layers write no image, so they are left out of the outputs.
    for (int i = 0; i <= last; ++i)
        if (all.layers[i].type != "none") all.outputs.push_back(i);
    auto model = load(all, c.width, c.height, c.channels);
    ASSERT_TRUE(model->sizesCalculated);
    ASSERT_TRUE(model->processImage(queue_, in.data.data(), false)) << engine_texts::errorLog();
    // Every layer but the input counts its run, "none" included.
    for (int i = 1; i <= last; ++i) EXPECT_GE(model->layers[i]->runs, 1) << "layer " << i << " " << all.layers[i].type;
    for (size_t o = 0; o < all.outputs.size(); ++o) {
        const int layer = all.outputs[o];
        // getOutputBuffer2 takes the position in the outputs list, o, not the layer index.
        image_template<float> image = model->getOutputBuffer2(queue_, static_cast<int>(o));
        ASSERT_NE(image.data, nullptr) << "layer " << layer;
        EXPECT_EQ(image.width, expected[layer].width);
        EXPECT_EQ(image.height, expected[layer].height);
        EXPECT_EQ(image.numChannels, expected[layer].channels);
        // Only width x height x channels floats are compared; the shape checks above make this
        // count match the reference.
        std::vector<float> values(image.data, image.data + size_t(image.width) * image.height * image.numChannels);
        EXPECT_TRUE(tensorsNear(values, expected[layer].data, c.tolerance)) << "layer " << layer << " "
                                                                            << all.layers[layer].type;
    }
}

// Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Layers, Networks, ::testing::ValuesIn(networkCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(Device, BlurModesMatchReference) {
    using namespace netwriter;
    // The blur is the last reader of the input: mode 3 leaves the input in a YUV round trip.
    Network net = network({input(3), withParams("SBlu", 0, {2.0f, 0.3f})});
    const cpuref::Tensor in(15, 9, 3, randomTensor(15 * 9 * 3, 5, 0.0f, 1.0f));
    auto model = load(net, 15, 9, 3);
    // One model is reused across the modes, so each mode must trigger a new computation.
    for (int mode : {1, 2, 3, 0, 7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // The mode is set on layer 1, the blur.
        model->setLayerArgumentInt(1, mode);
        // Marking every layer invalid forces a full pass, including the input upload, which mode 3
        // leaves altered.
        for (NNLayer* layer : model->layers) layer->valid = false;
        // Mode 0 for the input layer is never applied, because the input branch of reference()
        // ignores modes.
        const std::vector<cpuref::Tensor> expected = reference(net, in, {0, mode});
        // Mode 3 gets a looser tolerance because of the YUV round trip.
        EXPECT_TRUE(tensorsNear(run(*model, in.data, 1), expected[1].data, mode == 3 ? 2e-3 : 1e-4));
    }
}

TEST_F(Device, ChangedParametersMatchAFreshRun) {
    using namespace netwriter;
    // Layer 2 runs in place on the input and layer 3 in place on layer 1, so a
    // change of layer 3 needs layer 1 and with it the input again.
    Network net = network({input(3), withParams("Satu", 0, {0.5f}), withParams("Satu", 0, {1.5f}),
                           withParams("Satu", 1, {0.7f}), withParams("IIRB", 3, {2.0f, 0.2f}),
                           elementwise("add ", {4, 2}), withParams("SBlu", 5, {2.0f, 0.2f})});
    const std::vector<float> in = randomTensor(11 * 7 * 3, 3, 0.0f, 1.0f);
    auto model = load(net, 11, 7, 3);
    // The first full pass leaves every layer valid, so each change below tests a partial pass.
    run(*model, in, 6);

    struct Change { int layer; int argument; float value; int mode; };
    // A mode of -1 marks a float argument change. A mode of 0 or more is an integer mode change,
    // with layer and argument unused.
    const Change changes[] = {{3, 0, 0.2f, -1}, {1, 0, 2.0f, -1}, {4, 1, 0.05f, -1}, {6, -1, 0.0f, 2},
                              {2, 0, 0.9f, -1}, {3, 0, 0.2f, -1}, {6, -1, 0.0f, 0}};
    for (const Change& change : changes) {
        SCOPED_TRACE("layer " + std::to_string(change.layer));
        if (change.mode >= 0) {
            model->setLayerArgumentInt(change.layer, change.mode);
            // net is kept in step with the model, so that a model freshly loaded from net has the
            // same parameters as the changed one.
            net.layers[change.layer].params = model->layers[change.layer]->params;
        } else {
            model->setLayerArgumentsFloat(change.layer, change.argument, change.value);
            net.layers[change.layer].params[change.argument] = change.value;
        }
        const std::vector<float> changed = run(*model, in, 6);

        auto fresh = load(net, 11, 7, 3);
        // The mode is not carried by the params copied above, so it is set on the fresh model
        // directly.
        fresh->setLayerArgumentInt(6, model->layers[6]->mode);
        // A tolerance of 0.0 requires the partial pass to give exactly the results of a fresh full
        // pass.
        EXPECT_TRUE(tensorsNear(changed, run(*fresh, in, 6), 0.0));
    }
}

TEST_F(Device, ChangeRunsOnlyWhatDependsOnIt) {
    using namespace netwriter;
    // 2 runs in place on 1; the last layer reads the input again, so the
    // input's buffer is never handed on.
    Network net = network({input(3), conv2d(0, 3, 3, 3, 3), withParams("Satu", 1, {0.5f}), conv2d(2, 3, 3, 3, 3),
                           elementwise("add ", {3, 0})});
    const std::vector<float> in = randomTensor(9 * 5 * 3, 4);
    auto model = load(net, 9, 5, 3);
    run(*model, in, 4);
    // Setting the value the layer already has invalidates nothing.
    model->setLayerArgumentsFloat(2, 0, 0.5f);
    for (NNLayer* layer : model->layers) EXPECT_TRUE(layer->valid);

    // A real change invalidates layers 1 to 4. Layer 1 is included because layer 2's in-place run
    // overwrote its result. The input stays valid because its buffer is kept for the last layer.
    model->setLayerArgumentsFloat(2, 0, 0.25f);
    EXPECT_TRUE(model->layers[0]->valid);
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(model->layers[i]->valid) << "layer " << i;
    // Layer 0 is still valid: the pass does not need the input.
    ASSERT_TRUE(model->processImage(queue_, nullptr, false)) << engine_texts::errorLog();
    const int runs = model->layers[1]->runs;
    // With nothing invalid, a second pass launches nothing, so layer 1's run count is unchanged.
    ASSERT_TRUE(model->processImage(queue_, nullptr, false));
    EXPECT_EQ(model->layers[1]->runs, runs);

    // The reference is given the same change before the comparison.
    net.layers[2].params[0] = 0.25f;
    const cpuref::Tensor input(9, 5, 3, in);
    NNImage& last = *model->images[4];
    ASSERT_TRUE(last.readFromGPU(queue_, nullptr));
    EXPECT_TRUE(tensorsNear(last.hostData, reference(net, input)[4].data, 1e-4));
}

TEST_F(Device, MismatchedShapesAreRefusedBeforeAnyBuffer) {
    using namespace netwriter;
    struct Case { std::string name; Network net; std::string report; };
    // A convolution from 3 to 4 channels with one bias too few.
    Layer shortBias = conv2d(0, 3, 4, 3, 3);
    shortBias.biases.pop_back();
    Layer mix = withParams("Mix2", 0, {1, 0, 0, 1, 0, 0});
    // The Mix2 takes its second input from layer 1, the 4-channel invert output.
    mix.inputs[1] = 1;
    const Case cases[] = {
        {"addSizes", network({input(3), strided(conv2d(0, 3, 3, 3, 3), 2), elementwise("add ", {0, 1})}),
         "Image sizes mismatch 2"},
        {"addChannels", network({input(3), conv2d(0, 3, 4, 3, 3), elementwise("add ", {0, 1})}),
         "Image channels mismatch 2"},
        {"convChannels", network({input(3), conv2d(0, 4, 4, 3, 3)}), "1: co2d Convolution channels mismatch!!!\n"},
        {"bias", network({input(3), shortBias}), "Bias count mismatch for layer 1"},
        {"mix2", network({input(4), elementwise("inve", {0}), mix}), "Layer 2 needs 3 channels"},
        {"noSecond", network({input(3), elementwise("subt", {0})}), "Second input not connected for layer 1"},
        {"secondToSingle", network({input(3), elementwise("relu", {0, 0})}), "Second input not used by layer 1"},
        {"groups", network({input(6), groupNorm(0, 4, 6)}), "Group count does not divide the channels for layer 1"},
        {"split", network({input(3), split(0, 1, 4)}), "Split outside the input channels for layer 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is reset for each case so that the search below finds only that case's report.
        engine_texts::resetForTesting();
        // The declared input channels come from the network's first layer. Sizing is expected to
        // fail.
        auto model = load(c.net, 9, 7, c.net.layers[0].inputChannels, false);
        EXPECT_FALSE(model->sizesCalculated);
        EXPECT_EQ(model->allocatedImages, 0);
        EXPECT_NE(engine_texts::errorLog().find(c.report), std::string::npos) << engine_texts::errorLog();
        // The buffer of 9 x 7 x 8 floats covers the input of every case; the largest has 6
        // channels. The pass must still refuse to run.
        EXPECT_FALSE(model->processImage(queue_, std::vector<float>(9 * 7 * 8).data(), false));
    }
}

TEST_F(Device, TooLargeImageIsRefusedBeforeAllocation) {
    using namespace netwriter;
    cl_ulong maxAlloc = 0;
    clGetDeviceInfo(device_, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(maxAlloc), &maxAlloc, nullptr);
    // Wide enough that 64 channels exceed the largest allocation, yet the input fits.
    const int width = static_cast<int>(std::min<cl_ulong>(maxAlloc / (4 * 32), 1u << 30));
    auto model = load(network({input(1), conv2d(0, 1, 64, 1, 1)}), width, 1, 1, false);
    EXPECT_EQ(model->allocatedImages, 0);
    EXPECT_NE(engine_texts::errorLog().find("Image too large for layer 1"), std::string::npos);
}

// Every buffer fits the largest allocation, all of them together do not fit
// the device: refused before any is made (some drivers end the process on an
// allocation past their memory).
TEST_F(Device, PlanPastTheDeviceMemoryIsRefusedBeforeAllocation) {
    using namespace netwriter;
    cl_ulong global = 0, maxAlloc = 0;
    clGetDeviceInfo(device_, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(global), &global, nullptr);
    clGetDeviceInfo(device_, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(maxAlloc), &maxAlloc, nullptr);
    const int width = 1 << 16;
    // Each buffer is at most half the largest allocation, capped at 2^33 bytes. channels is
    // derived so that each zero image stays within that.
    const cl_ulong perBuffer = std::min<cl_ulong>(maxAlloc, cl_ulong(1) << 34) / 2;
    const int channels = static_cast<int>(perBuffer / (sizeof(float) * width));
    Network net = network({input(1)});
    // Every image an output, so no image can take over another's buffer.
    for (cl_ulong held = 0; held <= global; held += cl_ulong(channels) * width * sizeof(float)) {
        net.layers.push_back(zero(channels));
        net.outputs.push_back(static_cast<int32_t>(net.layers.size() - 1));
    }
    auto model = load(net, width, 1, 1, false);
    EXPECT_EQ(model->allocatedImages, 0);
    // The report is a line of its own: what the plan needs, past the device's memory.
    const std::string log = engine_texts::errorLog();
    std::smatch report;
    ASSERT_TRUE(std::regex_search(log, report,
                                  std::regex("\nNetwork needs ([0-9]+) MB of device memory for 65536 x 1, "
                                             "the device has ([0-9]+) MB\n")))
        << log;
    // The device's figure is its global memory in whole MiB.
    EXPECT_EQ(std::stoull(report[2]), global >> 20);
    // The planned need, in MiB, is at least the device's global memory.
    EXPECT_GE(std::stoull(report[1]) << 20, global);
}

TEST_F(Device, OutputRecordOutsideTheListIsEmpty) {
    using namespace netwriter;
    Network net = network({input(3), elementwise("relu", {0})});
    // Only layer 1 is an output, so position 0 is the only valid index for getOutputBuffer2.
    net.outputs = {1};
    auto model = load(net, 5, 3, 3);
    run(*model, randomTensor(45, 1), 1);
    // -1, 1 and 7 are positions outside the one-entry list, and each gives an empty record.
    for (int index : {-1, 1, 7}) {
        image_template<float> image = model->getOutputBuffer2(queue_, index);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.width, 0);
    }
    EXPECT_NE(model->getOutputBuffer2(queue_, 0).data, nullptr);
    // The relu runs in place on the input: one buffer of 5 x 3 x 3 floats.
    EXPECT_EQ(model->getImagesMemorySize(), 5u * 3 * 3 * 4);
}

TEST_F(Device, FailingLayerReportsItsIndexAndType) {
    using namespace netwriter;
    // The model is loaded before a kernel is removed.
    auto model = load(network({input(3), elementwise("relu", {0}), elementwise("relu", {1})}), 5, 3, 3);
    // A kernel the program does not have: the launch fails.
    clReleaseKernel(model->layers[2]->kernels[0]);
    model->layers[2]->kernels[0] = nullptr;
    // The log is reset after loading, so it holds only the pass's reports.
    engine_texts::resetForTesting();
    EXPECT_FALSE(model->processImage(queue_, randomTensor(45, 2).data(), false));
    // The report puts the layer index right next to its type.
    EXPECT_NE(engine_texts::errorLog().find("Tessaron\nError processing layer 2relu\n"), std::string::npos)
        << engine_texts::errorLog();
    // Layer 1 ran before the failure and stays valid. The failing layer stays invalid.
    EXPECT_TRUE(model->layers[1]->valid);
    EXPECT_FALSE(model->layers[2]->valid);
}

// Runs only with the device's work-group limit lowered (see CMakeLists.txt),
// where every launch of the default local sizes is refused and retried at
// 1 x 1: the networks run there really met the limit.
TEST_F(Device, SmallWorkGroupLimitIsInForce) {
    size_t limit = 0;
    clGetDeviceInfo(device_, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(limit), &limit, nullptr);
    // The test only confirms that the lowered limit is in place.
    EXPECT_LE(limit, 4u);
}

}  // namespace
