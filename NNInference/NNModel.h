#pragma once
// A loaded network: its layers in file order, one image per layer, the
// output list, the built program and run statistics.
#include <CL/cl.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "NNImage.h"
#include "NNLayer.h"
#include "program_cache.h"
#include "utils_image.h"

// Version of the last network file read; the layer reader consults it.
extern int32_t modelFileVersion;

class NNModel {
public:
    std::vector<NNLayer*> layers;
    std::vector<NNImage*> images;
    int32_t layerCount = 0;
    int32_t timestamp = 0;
    bool sizesCalculated = false;
    int32_t sizedHeight = 0;
    int32_t sizedWidth = 0;
    float totalMs = 0;
    int32_t passes = 0;
    cl_program program = nullptr;
    std::string libraryName = "Tessaron";
    std::string logFileName;
    std::vector<int32_t> outputs;
    int32_t allocatedImages = 0;
    // Indexed by the layer that owns a device buffer: the layer whose result
    // that buffer holds now (-1: none). Kept up to date by the passes.
    std::vector<int32_t> bufferContents;
    // The compiled-program cache file `program` was loaded from; empty when
    // it was built from source.
    std::string programCacheFile;
    // Profiling (benchmarks only): when set, a pass waits for every layer and
    // adds its wall-clock seconds and the process's processor seconds (all
    // threads) to these, indexed like layers.
    bool timeLayers = false;
    std::vector<double> layerSeconds;
    std::vector<double> layerCpuSeconds;

    NNModel() = default;
    ~NNModel();
    NNModel(const NNModel&) = delete;
    NNModel& operator=(const NNModel&) = delete;

    // Network file reader.
    bool loadModelFromStream(cl_context context, cl_device_id device, std::istream& stream);
    void unload();
    void freeImages();

    // Program build and cache.
    bool compileKernels(cl_context context, cl_device_id device);
    // Refuses the step, with a report, when the OpenCL runtime's kernel
    // folder lacks the disk room a build or load needs (the runtime ends the
    // process when its writes fail).
    bool createProgram(std::string source, cl_context context, cl_device_id device);
    // These two make no disk check of their own: a caller other than
    // createProgram must make sure the runtime's kernel folder has room.
    bool loadPrecompiledKernelFromFile(std::string path, cl_context context, cl_device_id device);
    bool buildProgram(cl_device_id device);
    // Builds `program` from source and writes its binary to the cache file.
    bool buildAndCacheProgram(const std::string& source, cl_context context, cl_device_id device,
                              const program_cache::DeviceIdentity& identity, uint64_t textHash,
                              const std::string& path);
    // Creates the kernels of every layer that has some.
    bool createLayerKernels(cl_context context, cl_device_id device);
    // loadPrecompiledKernelFromFile for a caller that already knows the device and the text hash.
    bool loadCachedProgram(const std::string& path, const program_cache::DeviceIdentity& identity,
                           uint64_t textHash, cl_context context, cl_device_id device);

    // Sizing and buffer plan.
    bool calculateImageSizes(cl_context context, cl_device_id device, int width, int height, int channels);
    uint64_t getImagesMemorySize();
    image_template<float> getOutputBuffer2(cl_command_queue queue, int index);

    // Execution.
    bool processImage(cl_command_queue queue, const float* input, bool debug);
    bool processLayers(cl_command_queue queue, bool debug);
    bool process2Inputs(cl_command_queue queue, const float* image1, const float* image2, bool debug);
    void setLayerArgumentsFloat(int layer, int argument, float value);
    void setLayerArgumentInt(int layer, int value);
    void invalidateLayer(int layer);
    // Invalidates every valid layer whose image a coming pass would read (or
    // the caller read back) after another layer has overwritten its buffer.
    void invalidateOverwrittenImages();
};
