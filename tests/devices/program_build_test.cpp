// Building a network's program, the compiled-program cache on a real device,
// and the kernels made from the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "NNInference.h"
#include "engine_log.h"
#include "kernel_prelude.h"
#include "netwriter.h"
#include "opencl_reference.h"
#include "program_cache.h"
#include "temp_home.h"

namespace {

// Doubles each element; runDoubler turns {1, 2, 3, -4} into {2, 4, 6, -8}. This text is also what
// the cache file's name and hash are taken from.
const std::string kDoubler =
    "__kernel void doubler(__global float* a) { a[get_global_id(0)] *= 2.0f; }\n";

// Members are constructed in declaration order and destroyed in reverse. So the temporary home
// exists before the engine opens its device and outlives it.
class ProgramBuild : public ::testing::Test {
protected:
    void SetUp() override {
        engine_texts::resetForTesting();
        // The texts are reset both before and after opening device 0. This way each test's error
        // log starts with nothing from the device's start-up.
        ASSERT_TRUE(engine.initialize(0, false, "Eyes", 0));
        context = engine.context;
        device = engine.device;
        engine_texts::resetForTesting();
    }
    // Reset again so no text from this test reaches the next one.
    void TearDown() override { engine_texts::resetForTesting(); }

    // The cache file name combines the device's name with the 64-bit FNV-1a hash of the program
    // text. Each text on one device therefore has its own entry.
    std::string pathFor(const std::string& text) const {
        return program_cache::cachePath(devtest::deviceText(device, CL_DEVICE_NAME), program_cache::fnv1a64(text));
    }

    // A model that logs its program steps into the engine log.
    static void enableLog(NNModel& model) { model.logFileName = "tessaron.log"; }

    // Runs the doubler kernel of a built program over four values.
    std::vector<float> runDoubler(cl_program program) {
        cl_int status = CL_SUCCESS;
        // The name must match the kernel declared in kDoubler.
        cl_kernel kernel = clCreateKernel(program, "doubler", &status);
        EXPECT_EQ(status, CL_SUCCESS);
        std::vector<float> data = {1, 2, 3, -4};
        // CL_MEM_COPY_HOST_PTR fills the buffer with the four input values when it is created.
        cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof(float) * 4,
                                       data.data(), &status);
        clSetKernelArg(kernel, 0, sizeof(buffer), &buffer);
        size_t global = 4;
        // One work item per value. No local size is given, so the runtime chooses one.
        clEnqueueNDRangeKernel(engine.queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
        // The read is blocking (CL_TRUE), so data holds the doubled values when this returns.
        clEnqueueReadBuffer(engine.queue, buffer, CL_TRUE, 0, sizeof(float) * 4, data.data(), 0, nullptr, nullptr);
        clReleaseMemObject(buffer);
        clReleaseKernel(kernel);
        return data;
    }

    TempHome home;
    NNInference engine;
    // Both are taken from the engine after it opens the device. The fixture uses them but never
    // releases them.
    cl_context context = nullptr;
    cl_device_id device = nullptr;
};

// lstat does not follow a symbolic link, so a link fails the S_ISREG test. The file must also
// belong to the effective user, and its mode must be exactly 0600. A 0620 file fails.
bool isOurPrivateFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0777) == 0600;
}

std::vector<unsigned char> fileBytes(const std::string& path) {
    std::string s = devtest::readFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Truncates any file already there, so an empty vector leaves a zero-length file.
void putBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first model is destroyed at its closing brace, before the second model builds. The log
// accumulates over both builds. Its single createProgramWithSource entry after the second build
// shows that the second build took only the binary path.
TEST_F(ProgramBuild, FirstBuildWritesTheCacheAndTheNextLoadsTheBinary) {
    const std::string path = pathFor(kDoubler);
    ASSERT_FALSE(path.empty());
    {
        NNModel model;
        enableLog(model);
        ASSERT_TRUE(model.createProgram(kDoubler, context, device));
        EXPECT_EQ(runDoubler(model.program), (std::vector<float>{2, 4, 6, -8}));
    }
    std::string log = devtest::engineLog();
    EXPECT_EQ(devtest::countOf(log, " createProgramWithSource: 0\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, " clBuildProgram: 0\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, "createProgramWithBinary"), 0);
    // The cache file must be a verified entry for this device and text, not merely present.
    ASSERT_TRUE(isOurPrivateFile(path));
    std::vector<unsigned char> binary;
    EXPECT_TRUE(program_cache::read(path, program_cache::identify(device), program_cache::fnv1a64(kDoubler), binary));
    EXPECT_FALSE(binary.empty());

    NNModel second;
    enableLog(second);
    ASSERT_TRUE(second.createProgram(kDoubler, context, device));
    EXPECT_EQ(runDoubler(second.program), (std::vector<float>{2, 4, 6, -8}));
    log = devtest::engineLog();
    EXPECT_EQ(devtest::countOf(log, " createProgramWithBinary: 0\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, "createProgramWithSource"), 1);
    EXPECT_EQ(engine_texts::errorLog(), "");
}

// Each case plants a bad entry at the cache path. The build must then ignore it, compile from
// source, and leave a valid entry of its own in that place.
TEST_F(ProgramBuild, DamagedOrForeignCacheFilesAreRebuiltFromSource) {
    const std::string path = pathFor(kDoubler);
    {
        NNModel model;
        ASSERT_TRUE(model.createProgram(kDoubler, context, device));
    }
    const std::vector<unsigned char> good = fileBytes(path);
    ASSERT_GT(good.size(), 64u);
    // The bare binary, without the entry's header, is used by the case that plants a cut-off raw
    // binary.
    std::vector<unsigned char> rawBinary;
    ASSERT_TRUE(
        program_cache::read(path, program_cache::identify(device), program_cache::fnv1a64(kDoubler), rawBinary));
    // The target of the symbolic-link case, outside the private folder.
    const std::string elsewhere = home.path() + "/planted.tmp";

    struct Case {
        const char* label;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"zero length", [&] { putBytes(path, {}); }},
        {"truncated", [&] { putBytes(path, {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}); }},
        {"truncated binary without our header",
         [&] { putBytes(path, {rawBinary.begin(), rawBinary.begin() + static_cast<long>(rawBinary.size() / 3)}); }},
        {"corrupted",
         [&] {
             std::vector<unsigned char> bytes = good;
             // Overwrites the second half with a byte pattern, so the header stays while the
             // binary changes.
             for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37);
             putBytes(path, bytes);
         }},
        {"one bit flipped",
         [&] {
             std::vector<unsigned char> bytes = good;
             bytes[bytes.size() - 100] ^= 0x10;
             putBytes(path, bytes);
         }},
        {"writable by group",
         [&] {
             putBytes(path, good);
             chmod(path.c_str(), 0620);
         }},
        {"owned by another user",
         [&] {
             putBytes(path, good);
             // Changing a file's owner to another user needs root, which is why this case is
             // skipped for other users.
             ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
         }},
        {"symbolic link to a valid file",
         [&] {
             putBytes(elsewhere, good);
             ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "owned by another user" && geteuid() != 0) continue;
        // The entry, the link target and the log are removed before each case, so the log counts
        // only this case's build.
        std::remove(path.c_str());
        std::remove(elsewhere.c_str());
        std::remove((platform::privateTempFolder() + "tessaron.log").c_str());
        c.prepare();

        NNModel model;
        enableLog(model);
        ASSERT_TRUE(model.createProgram(kDoubler, context, device));
        EXPECT_EQ(runDoubler(model.program), (std::vector<float>{2, 4, 6, -8}));
        const std::string log = devtest::engineLog();
        EXPECT_EQ(devtest::countOf(log, "createProgramWithBinary"), 0);
        EXPECT_EQ(devtest::countOf(log, " createProgramWithSource: 0\n\n"), 1);
        // The refused file is replaced by a verified one of ours; a link is
        // replaced itself, never written through.
        EXPECT_TRUE(isOurPrivateFile(path));
        std::vector<unsigned char> binary;
        EXPECT_TRUE(
            program_cache::read(path, program_cache::identify(device), program_cache::fnv1a64(kDoubler), binary));
        // The link target still holds its good bytes. The engine replaced the link rather than
        // writing through it.
        if (std::string(c.label) == "symbolic link to a valid file") {
            EXPECT_EQ(fileBytes(elsewhere), good);
        }
        EXPECT_EQ(engine_texts::errorLog(), "");
    }
}

// The two texts differ only by a trailing comment, so their hashes and files differ. The count
// matches names beginning with "tessaron_", which leaves out the log file "tessaron.log".
TEST_F(ProgramBuild, TwoProgramTextsGiveTwoFiles) {
    const std::string other = kDoubler + "// sized for another input\n";
    NNModel model;
    ASSERT_TRUE(model.createProgram(kDoubler, context, device));
    ASSERT_TRUE(model.createProgram(other, context, device));
    EXPECT_NE(pathFor(kDoubler), pathFor(other));
    EXPECT_TRUE(isOurPrivateFile(pathFor(kDoubler)));
    EXPECT_TRUE(isOurPrivateFile(pathFor(other)));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(platform::privateTempFolder()))
        if (entry.path().filename().string().rfind("tessaron_", 0) == 0) ++files;
    EXPECT_EQ(files, 2);
}

// The build log goes to stderr after a header on stdout. The error log starts with code -11 and
// also carries the compiler's message. The failed build leaves no cache entry, which is why lstat
// fails.
TEST_F(ProgramBuild, FailedBuildReportsTheLogAndWritesNoCache) {
    const std::string broken = "__kernel void broken(__global float* a) { a[0] = undefined_name; }\n";
    NNModel model;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(model.createProgram(broken, context, device));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "--- Build log ---\n ");
    EXPECT_NE(err.find("undefined_name"), std::string::npos);
    const std::string errors = engine_texts::errorLog();
    EXPECT_EQ(errors.rfind("GPU !!! Error # -11 (CL_BUILD_PROGRAM_FAILURE) at line ", 0), 0u) << errors;
    EXPECT_NE(errors.find("undefined_name"), std::string::npos);
    struct stat st;
    EXPECT_NE(lstat(pathFor(broken).c_str(), &st), 0);
}

// With a symbolic link in place of the private folder, privateTempFolder returns "" and nothing is
// cached. Both builds compile from source, and the link's target stays empty.
TEST_F(ProgramBuild, WithoutAPrivateFolderProgramsStillBuild) {
    // A link to a folder elsewhere in place of the cache folder: the cache is off.
    const std::string elsewhere = home.path() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(home.path() + "/.cache");
    // Opening the device has already made the folder (for the lock that
    // orders the driver's start-up); the link takes its place.
    std::filesystem::remove(home.path() + "/.cache/marolventa");
    ASSERT_EQ(symlink(elsewhere.c_str(), (home.path() + "/.cache/marolventa").c_str()), 0);
    ASSERT_EQ(platform::privateTempFolder(), "");
    for (int run = 0; run < 2; ++run) {
        NNModel model;
        ASSERT_TRUE(model.createProgram(kDoubler, context, device));
        EXPECT_EQ(runDoubler(model.program), (std::vector<float>{2, 4, 6, -8}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(ProgramBuild, ANamedPipeInPlaceOfACacheEntryIsNotWaitedFor) {
    const std::string path = pathFor(kDoubler);
    // A FIFO at the cache path. Opening it for reading without O_NONBLOCK would block until a
    // writer appears.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    alarm(60);  // an open that waits for a writer ends the test here
    NNModel model;
    ASSERT_TRUE(model.createProgram(kDoubler, context, device));
    // Cancels the pending alarm so it cannot fire later in the test run.
    alarm(0);
    EXPECT_EQ(runDoubler(model.program), (std::vector<float>{2, 4, 6, -8}));
    EXPECT_TRUE(isOurPrivateFile(path));  // the build from source replaced the pipe
}

// --- The whole network: program text, kernels and their replacement. ---

// A layer record of the network file: ten inputs, the type and its fields.
NNLayer* makeLayer(const char* type, int32_t firstInput, int index, cl_context context, cl_device_id device,
                   const std::string& source) {
    // The first input index comes first, and the remaining slots get -1. Then comes the
    // four-letter type, and for IIRB two floats.
    netwriter::ByteWriter w;
    w.i32(firstInput);
    for (int i = 1; i < NNLayer::kMaxInputs; ++i) w.i32(-1);
    w.tag(type);
    if (std::string(type) == "IIRB") w.floats({1.0f, 2.0f});
    const std::vector<unsigned char>& bytes = w.bytes();
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    modelFileVersion = 0;
    // The layer's kernels are named after this name: "kernel1" for a single kernel, "kernel2_0"
    // and "kernel2_1" for two.
    NNLayer* layer = new NNLayer(stream, "kernel" + std::to_string(index), context, device, KD_PIXELS);
    // The text stands for the selected sources; it has no macros, so it is
    // also the layer's build text whether or not applyMacros rewrites it.
    layer->kernelSource = source;
    layer->buildText = source;
    return layer;
}

std::string kernelText(const std::string& name) {
    return "__kernel void " + name + "(__global float* a) { a[get_global_id(0)] += 1.0f; }\n";
}

// The first call asks for the size and the second fetches the text. The trailing NUL the size
// includes is then dropped.
std::string programSource(cl_program program) {
    size_t size = 0;
    clGetProgramInfo(program, CL_PROGRAM_SOURCE, 0, nullptr, &size);
    std::string text(size, '\0');
    clGetProgramInfo(program, CL_PROGRAM_SOURCE, size, &text[0], nullptr);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Reference counts show whether the engine released its own holds on a replaced program or kernel.
cl_uint referenceCount(cl_program program) {
    cl_uint count = 0;
    clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
}

cl_uint referenceCount(cl_kernel kernel) {
    cl_uint count = 0;
    clGetKernelInfo(kernel, CL_KERNEL_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
}

// A network holding only an input layer still gets a program, made of the kernel_activations
// prelude alone. The input layer gets no kernels.
TEST_F(ProgramBuild, InputOnlyNetworkIsThePreludeAndHasNoKernels) {
    NNModel model;
    model.layers.push_back(makeLayer("inpu", -1, 0, context, device, ""));
    model.layerCount = 1;
    ASSERT_TRUE(model.compileKernels(context, device));
    ASSERT_NE(model.program, nullptr);
    EXPECT_EQ(programSource(model.program), std::string(kernel_activations));
    for (cl_kernel k : model.layers[0]->kernels) EXPECT_EQ(k, nullptr);
}

TEST_F(ProgramBuild, NetworkKernelsAreNamedByLayerAndReplacedOnRebuild) {
    NNModel model;
    model.layers.push_back(makeLayer("inpu", -1, 0, context, device, ""));
    model.layers.push_back(makeLayer("relu", 0, 1, context, device, kernelText("kernel1")));
    model.layers.push_back(
        makeLayer("IIRB", 1, 2, context, device, kernelText("kernel2_0") + kernelText("kernel2_1")));
    model.layerCount = 3;
    ASSERT_TRUE(model.compileKernels(context, device));
    // The program text is the prelude followed by each layer's text, in layer order.
    EXPECT_EQ(programSource(model.program),
              std::string(kernel_activations) + kernelText("kernel1") + kernelText("kernel2_0") + kernelText("kernel2_1"));
    NNLayer& relu = *model.layers[1];
    NNLayer& blur = *model.layers[2];
    EXPECT_NE(relu.kernels[0], nullptr);
    // The relu layer fills one kernel slot and the IIRB layer two. Every slot after those stays
    // null.
    EXPECT_EQ(relu.kernels[1], nullptr);
    EXPECT_EQ(blur.kernelCount, 2);
    EXPECT_NE(blur.kernels[0], nullptr);
    EXPECT_NE(blur.kernels[1], nullptr);
    EXPECT_EQ(blur.kernels[2], nullptr);

    // Hold on to the first program and kernels, rebuild (now from the cache),
    // and see that the engine let go of every one of them.
    cl_program oldProgram = model.program;
    cl_kernel oldKernels[3] = {relu.kernels[0], blur.kernels[0], blur.kernels[1]};
    clRetainProgram(oldProgram);
    for (cl_kernel k : oldKernels) clRetainKernel(k);
    // Each old object was retained once by the test. After the rebuild, a count of exactly 1 means
    // the engine released all of its own references.
    ASSERT_TRUE(model.compileKernels(context, device));
    EXPECT_NE(model.program, oldProgram);
    for (cl_kernel k : oldKernels) {
        EXPECT_EQ(referenceCount(k), 1u);
        clReleaseKernel(k);
    }
    EXPECT_EQ(referenceCount(oldProgram), 1u);
    clReleaseProgram(oldProgram);
    EXPECT_NE(relu.kernels[0], nullptr);
    EXPECT_NE(blur.kernels[1], nullptr);
    EXPECT_EQ(engine_texts::errorLog(), "");
}

// A cache entry whose header verifies but whose binary is another network's:
// made here from that network's own entry, re-signed for this program text.
TEST_F(ProgramBuild, AForgedCacheEntryIsRemovedAndTheNetworkBuiltFromSource) {
    // Builds the small network (input and relu) or the large one (with the IIRB layer added).
    auto network = [&](NNModel& model, bool withBlur) {
        model.layers.push_back(makeLayer("inpu", -1, 0, context, device, ""));
        model.layers.push_back(makeLayer("relu", 0, 1, context, device, kernelText("kernel1")));
        if (withBlur)
            model.layers.push_back(
                makeLayer("IIRB", 1, 2, context, device, kernelText("kernel2_0") + kernelText("kernel2_1")));
        model.layerCount = static_cast<int32_t>(model.layers.size());
    };
    // These are the texts compileKernels assembles for the two networks, and so the texts their
    // cache entries are keyed on.
    const std::string small = std::string(kernel_activations) + kernelText("kernel1");
    const std::string large = small + kernelText("kernel2_0") + kernelText("kernel2_1");
    const program_cache::DeviceIdentity identity = program_cache::identify(device);
    {
        NNModel other;
        network(other, false);
        // This model logs nothing, so the source build it makes here is not counted in the log
        // checked at the end.
        ASSERT_TRUE(other.compileKernels(context, device));
    }
    std::vector<unsigned char> foreign;
    ASSERT_TRUE(program_cache::read(pathFor(small), identity, program_cache::fnv1a64(small), foreign));
    // The small network's binary, written under the large text's hash. Its header verifies, but
    // the binary lacks kernel2_0 and kernel2_1.
    ASSERT_TRUE(program_cache::write(pathFor(large), identity, program_cache::fnv1a64(large), foreign.data(),
                                     foreign.size()));

    // On run 0 the forged binary loads but its kernels are missing, so the entry is replaced by a
    // build from source. Run 1 loads that new entry. The log therefore shows one source build and
    // two binary loads.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "over the forged entry" : "over the entry that replaced it");
        NNModel model;
        enableLog(model);
        network(model, true);
        ASSERT_TRUE(model.compileKernels(context, device));
        EXPECT_NE(model.layers[2]->kernels[0], nullptr);
        EXPECT_NE(model.layers[2]->kernels[1], nullptr);
        EXPECT_EQ(engine_texts::errorLog(), "");
        std::vector<unsigned char> binary;
        ASSERT_TRUE(program_cache::read(pathFor(large), identity, program_cache::fnv1a64(large), binary));
        // The entry now differs from the planted binary, so it was rewritten.
        EXPECT_NE(binary, foreign);
    }
    // The second build loaded the fresh entry instead of compiling again.
    const std::string log = devtest::engineLog();
    EXPECT_EQ(devtest::countOf(log, " createProgramWithSource: 0\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, " createProgramWithBinary: 0\n\n"), 2);
}

// Each case must make compileKernels fail, with the error log ending in the given report.
TEST_F(ProgramBuild, NetworkFailuresAreReported) {
    struct Case {
        const char* label;
        std::function<void(NNModel&)> build;
        const char* report;
    };
    const Case cases[] = {
        {"fewer layers than the count",
         [&](NNModel& m) {
             m.layers.push_back(makeLayer("inpu", -1, 0, context, device, ""));
             m.layerCount = 3;
         },
         "CompileKernels Error: Not all layers loaded: 1 of 3\n\n"},
        {"no layers", [&](NNModel& m) { m.layerCount = 0; }, "NNInference: No layers found!\n\n"},
        {"kernel missing from the program",
         [&](NNModel& m) {
             m.layers.push_back(makeLayer("inpu", -1, 0, context, device, ""));
             m.layers.push_back(makeLayer("relu", 0, 1, context, device, kernelText("someOtherName")));
             m.layerCount = 2;
         },
         "Error creating kernel\n"},
        {"program does not build",
         [&](NNModel& m) {
             // The relu layer's text does not compile, so the program cannot be created.
             m.layers.push_back(makeLayer("relu", -1, 0, context, device, "this is not OpenCL\n"));
             m.layerCount = 1;
         },
         "Error creating program\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The texts are cleared for each case. Only the end of the log is compared, so this keeps
        // one case's report from passing for another's.
        engine_texts::resetForTesting();
        NNModel model;
        c.build(model);
        // Captures stdout and stderr to keep the build output quiet. Their content is not checked
        // here.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.compileKernels(context, device));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        const std::string errors = engine_texts::errorLog();
        const std::string report = c.report;
        ASSERT_GE(errors.size(), report.size()) << errors;
        EXPECT_EQ(errors.substr(errors.size() - report.size()), report) << errors;
    }
}

}  // namespace

namespace {

// Build failure must be reported both when no program exists and when the build log is empty.
TEST_F(ProgramBuild, FailedBuildIsAFailureEvenWithoutABuildLog) {
    NNModel model;
    // No program at all: the log cannot even be asked for.
    EXPECT_FALSE(model.buildProgram(device));
    EXPECT_NE(engine_texts::errorLog().find("Failed to build openCL kernel and failed to get build log\n"),
              std::string::npos);

    // A program with a kernel attached refuses a rebuild; the log left from
    // its clean first build is empty.
    engine_texts::resetForTesting();
    cl_int status = CL_SUCCESS;
    // kDoubler is a global, so this pointer stays valid for the whole test.
    const char* text = kDoubler.c_str();
    model.program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    ASSERT_TRUE(model.buildProgram(device));
    cl_kernel kernel = clCreateKernel(model.program, "doubler", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    size_t logSize = 0;
    // A clean build's log is empty or nearly so, at most two bytes.
    clGetProgramBuildInfo(model.program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    ASSERT_LE(logSize, 2u);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // clBuildProgram refuses a program that has kernels attached (CL_INVALID_OPERATION).
    // buildProgram must report that as a failure even though the log is empty.
    EXPECT_FALSE(model.buildProgram(device)) << "log size " << logSize;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- Build log ---\n ");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(engine_texts::errorLog().find("(CL_INVALID_OPERATION)"), std::string::npos);
    clReleaseKernel(kernel);
}

}  // namespace
