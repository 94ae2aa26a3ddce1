// Turning a sized network into one OpenCL program (from the compiled-program
// cache when possible) and creating every layer's kernel objects from it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "NNLayer.h"
#include "NNModel.h"
#include "disk_headroom.h"
#include "engine_log.h"
#include "fourcc.h"
#include "kernel_prelude.h"
#include "memory_headroom.h"
#include "program_cache.h"

namespace {

const char* const kBuildOptions =
    " -cl-denorms-are-zero -cl-no-signed-zeros -cl-unsafe-math-optimizations -cl-finite-math-only";

// Memory a build from source and the read-back of its binary may take inside
// the driver. PoCL's build of our networks peaks near 400 MB of address space
// above what the open device holds, and it hangs or crashes the process when
// an allocation fails in the middle, so a build is started only with this
// much room.
constexpr uint64_t kBuildReserveBytes = 512ull << 20;

// Disk room a build from source or a load from the cache may take. Measured
// peaks (PoCL's kernel files and their temporary objects, and our cache
// file): a product run, its network and the face-size network, 1.5 MB built
// from source and 0.5 MB loaded from cached binaries (PoCL still compiles and
// writes the kernels at their first launch); the benchmark U-Net 1.5 MB built
// (1.0 MB PoCL, 0.5 MB cache file) and 1.0 MB loaded. PoCL ends the process
// when a write fails, so its folder must have this much free, a wide margin
// above these; our cache file is written only while its folder has as much.
constexpr uint64_t kDiskReserveBytes = 16ull << 20;

// False, with the report, when the runtime's kernel folder is short. Our own
// cache folder never fails the step: a cache that cannot be written is
// skipped.
bool hasDiskRoom(cl_device_id device) {
    const std::string shortage = disk_headroom::runtimeShortage(device, kDiskReserveBytes);
    if (shortage.empty()) return true;
    NNreportError(shortage);
    return false;
}

// Stores a program in its slot, releasing the one it replaces.
void replaceProgram(cl_program& slot, cl_program fresh) {
    if (slot && slot != fresh) oclCheckError(clReleaseProgram(slot), "clReleaseProgram");
    slot = fresh;
}

// Prints the build log of a failed build and reports it when it says
// anything. False when the log cannot even be asked for.
bool showBuildLog(cl_program program, cl_device_id device, size_t& logSize) {
    logSize = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize) != CL_SUCCESS) {
        NNreportError("Failed to build openCL kernel and failed to get build log");
        return false;
    }
    std::vector<char> text(logSize + 1, '\0');
    if (logSize > 0) clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, logSize, text.data(), nullptr);
    std::cout << "--- Build log ---\n " << std::flush;
    std::cerr << text.data() << "\n" << std::flush;
    // The size counts the terminating zero: 2 or less is at most one character.
    if (logSize > 2) NNreportError(text.data());
    return true;
}

// The first build from source in a process says so on stderr: it can take
// many seconds with nothing else to show for it.
void announceBuildOnce(const std::string& deviceName) {
    static std::atomic<bool> announced{false};
    if (announced.exchange(true)) return;
    std::cerr << "Building kernels for " << deviceName << " (first run only; later runs load them from the cache)"
              << std::endl;
}

// Writes the freshly built binary of the program's one device to the cache.
// A cache that cannot be written never fails the build.
void saveBinary(cl_program program, const std::string& path, const program_cache::DeviceIdentity& identity,
                uint64_t textHash, cl_uint deviceCount) {
    std::vector<size_t> sizes(deviceCount, 0);
    cl_int status = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizes.size() * sizeof(size_t), sizes.data(),
                                     nullptr);
    oclCheckError(status, "clGetProgramInfo(CL_PROGRAM_BINARY_SIZES)");
    if (status != CL_SUCCESS) return;

    std::vector<std::vector<unsigned char>> binaries(deviceCount);
    std::vector<unsigned char*> pointers(deviceCount, nullptr);
    for (cl_uint i = 0; i < deviceCount; ++i) {
        binaries[i].resize(sizes[i]);
        pointers[i] = sizes[i] ? binaries[i].data() : nullptr;
    }
    status = clGetProgramInfo(program, CL_PROGRAM_BINARIES, pointers.size() * sizeof(unsigned char*),
                              pointers.data(), nullptr);
    oclCheckError(status, "clGetProgramInfo(CL_PROGRAM_BINARIES)");
    // The context holds one device, so a usable program has exactly one binary.
    if (status != CL_SUCCESS || path.empty() || deviceCount != 1 || binaries[0].empty()) return;
    // A nearly full disk is left to the user's own files. A write that fails
    // all the same leaves nothing behind (the file is replaced atomically).
    if (!disk_headroom::hasRoom(std::filesystem::path(path).parent_path().string(), kDiskReserveBytes)) return;
    program_cache::write(path, identity, textHash, binaries[0].data(), binaries[0].size());
}

}  // namespace

bool NNModel::compileKernels(cl_context context, cl_device_id device) {
    if (static_cast<int64_t>(layers.size()) < layerCount) {
        NNreportError("CompileKernels Error: Not all layers loaded: " + std::to_string(layers.size()) + " of " +
                      std::to_string(layerCount) + "\n");
        return false;
    }
    if (layerCount < 1) {
        NNreportError("NNInference: No layers found!\n");
        return false;
    }

    std::string text = kernel_activations;
    for (NNLayer* layer : layers) {
        if (!layer->applyMacros()) return false;
        text += layer->buildText;
    }

    if (!createProgram(text, context, device)) {
        NNreportError("Error creating program\n");
        return false;
    }

    const std::string reportsBefore = engine_texts::errorLog();
    if (createLayerKernels(context, device)) return true;
    if (programCacheFile.empty()) {
        NNreportError("Error creating kernel");
        return false;
    }
    // A cached binary whose header verified but whose program lacks this
    // network's kernels (a stale or forged entry) would fail every run: the
    // entry goes, and the program is built from source once.
    const std::string stale = programCacheFile;
    ::unlink(stale.c_str());
    engine_texts::setErrorLog(reportsBefore);  // the refused binary is no failure of the network
    const program_cache::DeviceIdentity identity = program_cache::identify(device);
    if (!buildAndCacheProgram(text, context, device, identity, program_cache::fnv1a64(text), stale)) {
        NNreportError("Error creating program\n");
        return false;
    }
    if (!createLayerKernels(context, device)) {
        NNreportError("Error creating kernel");
        return false;
    }
    return true;
}

bool NNModel::createLayerKernels(cl_context context, cl_device_id device) {
    for (size_t j = 0; j < layers.size(); ++j) {
        NNLayer* layer = layers[j];
        if (layer->layerType == fourcc("none") || layer->layerType == fourcc("inpu")) continue;
        if (!layer->createKernel("kernel" + std::to_string(j), context, device, program, 0, 0)) return false;
    }
    return true;
}

bool NNModel::createProgram(std::string source, cl_context context, cl_device_id device) {
    const program_cache::DeviceIdentity identity = program_cache::identify(device);
    const uint64_t textHash = program_cache::fnv1a64(source);
    const std::string path = program_cache::cachePath(identity.deviceName, textHash);

    // Loading a cached binary makes the runtime write too, so its room is
    // checked once here, before either way (and before the rebuild of a
    // stale entry, which follows at once).
    if (!hasDiskRoom(device)) return false;
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 &&
        loadCachedProgram(path, identity, textHash, context, device)) {
        programCacheFile = path;
        return true;
    }
    return buildAndCacheProgram(source, context, device, identity, textHash, path);
}

bool NNModel::buildAndCacheProgram(const std::string& source, cl_context context, cl_device_id device,
                                   const program_cache::DeviceIdentity& identity, uint64_t textHash,
                                   const std::string& path) {
    programCacheFile.clear();
    if (memory_headroom::bytes() < kBuildReserveBytes) {
        NNreportError(memory_headroom::kShortText);
        return false;
    }
    announceBuildOnce(identity.deviceName);
    cl_int status = CL_SUCCESS;
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_program fresh = clCreateProgramWithSource(context, 1, &text, &length, &status);
    oclCheckError(status, "clCreateProgramWithSource");
    replaceProgram(program, fresh);
    if (!logFileName.empty()) addLineToTempLog(logFileName, "createProgramWithSource: " + std::to_string(status));
    if (!buildProgram(device)) return false;

    cl_uint deviceCount = 0;
    status = clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(deviceCount), &deviceCount, nullptr);
    oclCheckError(status, "clGetProgramInfo(CL_PROGRAM_NUM_DEVICES)");
    if (deviceCount == 0) {
        NNreportError("No valid binary was found");
        return false;
    }

    try {
        saveBinary(program, path, identity, textHash, deviceCount);
    } catch (const std::exception&) {
        NNreportError("Failed to save shader cache");
    }
    return true;
}

bool NNModel::loadPrecompiledKernelFromFile(std::string path, cl_context context, cl_device_id device) {
    // The file must carry the binary of exactly this program text on exactly
    // this device and driver; anything else is treated as no file.
    uint64_t textHash = 0;
    if (!program_cache::textHashFromPath(path, textHash)) return false;
    return loadCachedProgram(path, program_cache::identify(device), textHash, context, device);
}

bool NNModel::loadCachedProgram(const std::string& path, const program_cache::DeviceIdentity& identity,
                                uint64_t textHash, cl_context context, cl_device_id device) {
    std::vector<unsigned char> binary;
    if (!program_cache::read(path, identity, textHash, binary)) return false;

    const unsigned char* bytes = binary.data();
    const size_t size = binary.size();
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    cl_program fresh = clCreateProgramWithBinary(context, 1, &device, &size, &bytes, &binaryStatus, &status);
    if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS || !fresh) {
        if (fresh) clReleaseProgram(fresh);
        return false;
    }
    replaceProgram(program, fresh);
    if (!logFileName.empty()) addLineToTempLog(logFileName, "createProgramWithBinary: " + std::to_string(status));

    status = clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr);
    oclCheckError(status, "clBuildProgram (binary)");
    if (status == CL_SUCCESS) return true;
    size_t logSize = 0;
    showBuildLog(program, device, logSize);
    return false;
}

bool NNModel::buildProgram(cl_device_id device) {
    const cl_int status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr);
    oclCheckError(status, "clBuildProgram");
    if (!logFileName.empty()) addLineToTempLog(logFileName, "clBuildProgram: " + std::to_string(status));
    if (status == CL_SUCCESS) return true;
    // A failed build stays failed even when the compiler left no log: its
    // program has no executable for the device.
    size_t logSize = 0;
    showBuildLog(program, device, logSize);
    return false;
}

bool NNLayer::createKernel(std::string name, cl_context, cl_device_id, cl_program program, int, int) {
    if (layerType == fourcc("inpu")) {
        if (kernels[0]) oclCheckError(clReleaseKernel(kernels[0]), "clReleaseKernel");
        kernels[0] = nullptr;
        return true;
    }

    // Types made of several kernels, and how many each has.
    static const struct {
        int32_t type;
        int32_t count;
    } kMultiKernelTypes[] = {
        {fourcc("IIRB"), 2}, {fourcc("spli"), 1}, {fourcc("grpn"), 6}, {fourcc("SBlu"), 7}};
    for (const auto& entry : kMultiKernelTypes)
        if (layerType == entry.type) kernelCount = entry.count;
    if (kernelCount < 1) return true;
    const int count = kernelCount < kMaxKernels ? kernelCount : kMaxKernels;

    bool allCreated = true;
    for (int k = 0; k < count; ++k) {
        const std::string kernelName = count == 1 ? name : name + "_" + std::to_string(k);
        cl_int status = CL_SUCCESS;
        cl_kernel fresh = clCreateKernel(program, kernelName.c_str(), &status);
        oclCheckError(status, "clCreateKernel " + kernelName);
        if (kernels[k]) oclCheckError(clReleaseKernel(kernels[k]), "clReleaseKernel");
        kernels[k] = status == CL_SUCCESS ? fresh : nullptr;
        if (status != CL_SUCCESS) {
            if (fresh) clReleaseKernel(fresh);
            allCreated = false;
        }
    }
    return allCreated;
}
