#pragma once
// One layer of a network: its record from the file, its weights (host and
// device copies), its kernel sources and kernel objects, and how it runs.
#include <CL/cl.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "fourcc.h"

class NNImage;

// Launch shape of a single-kernel layer: the global work size it stands for.
enum kernelDimensionsEnum : int32_t {
    KD_ALL_ELEMENTS = -1,  // every element of the output tensor, one dimension
    KD_SINGLE = 0,         // one work item
    KD_COLUMNS = 1,        // one item per column
    KD_PIXELS = 2,         // width by height
    KD_PIXELS_CHANNELS = 3,  // width by height by output channels
    KD_CHANNELS = 4,       // one item per output channel
    KD_ROWS = 5,           // one item per row
};

class NNLayer {
public:
    static constexpr int kMaxInputs = 10;
    static constexpr int kMaxKernels = 7;

    int32_t layerType = 0;
    int32_t activationType = fourcc("line");
    int32_t inputs[kMaxInputs];
    int32_t filterWidth = 0;
    int32_t filterHeight = 0;
    int32_t inputChannels = 0;
    int32_t inputChannels2 = 0;
    int32_t outputChannels = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    int32_t strides = 1;
    int32_t dilationRate = 1;
    int32_t pool = 0;
    int32_t groupCount = 0;
    kernelDimensionsEnum kernelDimensions = KD_PIXELS;
    int32_t readers = 0;
    int32_t uses = 0;
    int32_t runs = 0;
    float elapsedMs = 0;
    int32_t bufferSource = -1;
    int32_t splitBegin = 0;
    std::vector<float> params;
    int32_t mode = 0;
    bool valid = false;
    int32_t medianCoef = 256;
    bool reuseInput = false;
    std::vector<float> weights;
    std::vector<float> pointwiseWeights;
    std::vector<float> biases;
    cl_kernel kernels[kMaxKernels] = {};
    int32_t kernelCount = 1;
    cl_mem weightsBuffer = nullptr;
    cl_mem pointwiseBuffer = nullptr;
    cl_mem biasBuffer = nullptr;
    cl_mem groupSums = nullptr;
    cl_mem groupFactors = nullptr;
    int32_t localWorkSizeX = 16;
    int32_t localWorkSizeY = 1;
    std::string kernelSource;
    // The substituted text of the last applyMacros, handed to the program build.
    std::string buildText;

    NNLayer(std::istream& stream, std::string name, cl_context context, cl_device_id device,
            kernelDimensionsEnum dimensions);
    ~NNLayer();
    NNLayer(const NNLayer&) = delete;
    NNLayer& operator=(const NNLayer&) = delete;

    // Reading the record (network file reader).
    bool loadLayerFromStream(std::istream& stream, std::string name, cl_context context, cl_device_id device,
                             kernelDimensionsEnum dimensions);

    // Kernel selection and macro substitution.
    bool loadKernel(cl_context context, cl_device_id device, std::string name);
    bool loadKernelFromString(std::string source, std::string name, cl_context context, cl_device_id device,
                              int localSizeX, int localSizeY);
    bool applyMacros();
    std::string getActivationFunctionName();
    // The names of the library texts the selection picks for this layer, in
    // kernel order (empty for a type without kernels); for tools and profiles.
    std::vector<std::string> libraryTextNames() const;
    // Whether the library's kernel for a layer of this type can run this shape
    // without reading outside its buffers; the loader refuses a layer when not.
    static bool shapeIsSupported(int32_t layerType, int32_t strides, int32_t filterWidth, int32_t filterHeight);

    // Kernel objects of the built program.
    bool createKernel(std::string name, cl_context context, cl_device_id device, cl_program program, int, int);

    // Execution.
    bool processImages(NNImage& input, NNImage& output, cl_command_queue queue);
    bool processImages2Inputs(NNImage& input1, NNImage& input2, NNImage& output, cl_command_queue queue);
    bool executeKernel(NNImage& output, cl_command_queue queue, cl_kernel kernel, int localX, kernelDimensionsEnum kind,
                       int localY);
    bool processImagesIIRBlur(NNImage& input, NNImage& output, cl_command_queue queue);
    int processImagesGroupNorm(NNImage& input, NNImage& output, cl_command_queue queue);

private:
    void releaseDeviceObjects();
};
