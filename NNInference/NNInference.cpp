#include "NNInference.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "cl_info_text.h"
#include "device_rating.h"
#include "engine_log.h"
#include "paths.h"
#include "runtime_cache.h"

namespace {

// Ordering predicate of the device list: the higher rating goes first.
bool sortByRating(const DEVICES& a, const DEVICES& b) { return a.rating > b.rating; }

// Copies a text into a fixed record field, cut to fit and always terminated.
template <size_t N>
void copyTruncated(char (&field)[N], const std::string& text) {
    size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string describeRecord(const DEVICES& d) {
    return std::string(d.deviceName) + " Rating:" + std::to_string(d.rating) + "  Memory:" + std::to_string(d.memoryMB);
}

// OpenCL drivers set up their devices on the first query, and some (PoCL)
// answer a second thread with no devices, or corrupt their own state, while
// that runs. Device listing and context creation of every engine in the
// process take turns: both plug-in libraries carry their own copy of this
// engine, so besides this library's mutex the lock of the private folder is
// held, which all copies share.
std::mutex& openCLStartMutex() {
    static std::mutex lock;
    return lock;
}

class OpenCLStartLock {
public:
    OpenCLStartLock() : lock_(openCLStartMutex(), platform::privateTempFolder()) {}

private:
    platform::ThreadAndFolderLock lock_;
};

// The first three entries of CL_DEVICE_MAX_WORK_ITEM_SIZES (zeros when it
// cannot be read). A device may report more dimensions than three, so the
// size is asked for first.
void readWorkItemSizes(cl_device_id device, size_t (&sizes)[3]) {
    size_t bytes = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, 0, nullptr, &bytes) != CL_SUCCESS) return;
    const size_t count = bytes / sizeof(size_t);
    if (count == 0 || count > 64) return;  // no real device has more dimensions
    std::vector<size_t> all(count, 0);
    if (clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, count * sizeof(size_t), all.data(), nullptr) !=
        CL_SUCCESS)
        return;
    std::copy_n(all.begin(), std::min<size_t>(count, 3), sizes);
}

}  // namespace

void sortDevicesBestFirst(std::vector<DEVICES>& list) { std::stable_sort(list.begin(), list.end(), sortByRating); }

NNInference::~NNInference() { freeOpenCL(); }

void NNInference::logLine(const std::string& text) const {
    if (logging) addLineToTempLog(kEngineLogName, text);
}

bool NNInference::getOpenCLDeviceList(std::vector<DEVICES>& list, int platformSkipMask) {
    OpenCLStartLock guard;
    std::fill(std::begin(platforms), std::end(platforms), nullptr);
    cl_uint platformCount = 0;
    try {
        if (clGetPlatformIDs(kMaxPlatforms, platforms, &platformCount) != CL_SUCCESS) platformCount = 0;
    } catch (...) {
        NNreportError("Exception while trying to get OpenCL platform ids. Please check your OpenCL installation.");
        return false;
    }
    logLine("Found platforms: " + std::to_string(platformCount));
    if (platformCount == 0) {
        NNreportError("No OpenCL platforms found.\nPlease install OpenCL drivers for your hardware");
        return false;
    }
    engineInformation.clear();

    // OpenCL may report more entries than it was asked for; only the first ones exist.
    const cl_uint platformsToExamine = std::min<cl_uint>(platformCount, kMaxPlatforms);
    for (cl_uint i = 0; i < platformsToExamine; ++i) {
        if (platformSkipMask & (1 << i)) continue;
        cl_device_id devices[kMaxDevicesPerPlatform] = {};
        cl_uint deviceTotal = 0;
        try {
            const std::string platformName = clInfoText(clGetPlatformInfo, platforms[i], CL_PLATFORM_NAME);
            // A runtime that would end the process on its first device query
            // is never asked; its devices are simply not there.
            const std::string unusable = runtime_cache::unusableSetting(platformName);
            if (!unusable.empty()) {
                NNreportError(unusable + "\n");
                logLine(unusable);
                continue;
            }
            if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, kMaxDevicesPerPlatform, devices, &deviceTotal) !=
                CL_SUCCESS)
                deviceTotal = 0;
            logLine("Found devices: " + std::to_string(deviceTotal));

            const cl_uint devicesToExamine = std::min<cl_uint>(deviceTotal, kMaxDevicesPerPlatform);
            for (cl_uint j = 0; j < devicesToExamine; ++j) {
                DEVICES record{};
                copyTruncated(record.platformName, platformName);
                copyTruncated(record.deviceName, clDeviceText(devices[j], CL_DEVICE_NAME));
                record.deviceId = devices[j];

                cl_device_type type = 0;
                cl_ulong memoryBytes = 0;
                clGetDeviceInfo(devices[j], CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
                clGetDeviceInfo(devices[j], CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(memoryBytes), &memoryBytes, nullptr);
                clGetDeviceInfo(devices[j], CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(record.maxWorkGroupSize),
                                &record.maxWorkGroupSize, nullptr);
                readWorkItemSizes(devices[j], record.maxWorkItemSizes);
                record.memoryMB = static_cast<int32_t>(memoryBytes >> 20);

                const DeviceAssessment assessment = assessDevice(type, record.deviceName, record.memoryMB);
                record.rating = assessment.rating;
                logLine("Found device: " + describeRecord(record));
                if (!assessment.usable) {
                    NNreportError(std::string(record.deviceName) + " GPU memory of " +
                                  std::to_string(record.memoryMB) + "MB is less than 1.5GB, skipped.\n");
                    logLine("GPU memory is less than 1.5GB, skipped.");
                    continue;
                }
                list.push_back(record);
            }
        } catch (...) {
            NNreportError("Exception in clGetDeviceIDs");
            break;
        }
    }

    deviceCount = static_cast<int32_t>(list.size());
    if (deviceCount == 0) {
        NNreportError("No suitable devices found.");
    } else {
        sortDevicesBestFirst(list);
    }
    for (size_t k = 0; k < list.size(); ++k) logLine("Device " + std::to_string(k) + ": " + describeRecord(list[k]));
    return true;
}

bool NNInference::initialize(int deviceIndex, bool logging, std::string name, int platformSkipMask) {
    return openDevice(deviceIndex, logging, std::move(name), platformSkipMask, false);
}

bool NNInference::initializeOrFirst(int& deviceIndex, bool logging, std::string name, int platformSkipMask) {
    return openDevice(deviceIndex, logging, std::move(name), platformSkipMask, true);
}

bool NNInference::openDevice(int& deviceIndex, bool logging, std::string name, int platformSkipMask,
                             bool pastEndOpensFirst) {
    this->logging = logging;
    this->name = name;
    if (logging) {
        globalLogging = 1;
        logLine("***************Initializing NNInference ******************");
    }

    std::vector<DEVICES> list;
    const bool listed = getOpenCLDeviceList(list, platformSkipMask);
    if (pastEndOpensFirst && deviceIndex >= static_cast<int>(list.size())) deviceIndex = 0;
    if (!listed) return false;
    // A negative index becomes a huge unsigned value and so is out of range too.
    if (static_cast<unsigned>(deviceIndex) >= list.size()) {
        NNreportError("All devices failed for " + name + ": " + std::to_string(deviceIndex) +
                      "\nPlease install or update OpenCL drivers for your hardware\n");
        return false;
    }

    logLine("Using device " + std::to_string(deviceIndex));
    const DEVICES& chosen = list[static_cast<size_t>(deviceIndex)];
    device = chosen.deviceId;
    const std::string vendor = clDeviceText(device, CL_DEVICE_VENDOR);
    const std::string description = vendor + " - " + chosen.deviceName;

    engineInformation = description;
    engine_texts::setErrorPrefix(name + " " + description);
    engineInformation += "\n";
    deviceDescription = description;
    engineInformation += "Memory size: " + std::to_string(chosen.memoryMB) + " MB\n";
    engineInformation += "Max work group size: " + std::to_string(chosen.maxWorkGroupSize) + "\n";
    engineInformation += "Max work item size: " + std::to_string(chosen.maxWorkItemSizes[0]) + "/" +
                         std::to_string(chosen.maxWorkItemSizes[1]) + "/" +
                         std::to_string(chosen.maxWorkItemSizes[2]) + "\n";
    engineInformation += "Number of devices: " + std::to_string(list.size());

    // The engine reopens only after freeOpenCL; anything still open here would leak.
    if (queue) {
        clReleaseCommandQueue(queue);
        queue = nullptr;
    }
    if (context) {
        clReleaseContext(context);
        context = nullptr;
    }

    OpenCLStartLock guard;
    cl_int status = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    oclCheckError(status, "clCreateContext");
    logLine("Created Context: " + std::to_string(status));
    if (status != CL_SUCCESS) {
        context = nullptr;
        initialized = false;
        return false;
    }

    queue = clCreateCommandQueue(context, device, 0, &status);
    oclCheckError(status, "clCreateCommandQueue");
    logLine("Created queue: " + std::to_string(status));
    if (status != CL_SUCCESS) queue = nullptr;
    initialized = status == CL_SUCCESS;
    return initialized;
}

std::string NNInference::getNNEngineInformation(int* count) {
    if (count) *count = deviceCount;
    return engineInformation + "\nMemory needed: " + std::to_string(model.getImagesMemorySize() >> 20) + " Mb";
}

void NNInference::freeOpenCL() {
    model.unload();
    if (queue) {
        clFlush(queue);
        clFinish(queue);
        clReleaseCommandQueue(queue);
        queue = nullptr;
    }
    if (context) {
        clReleaseContext(context);
        context = nullptr;
    }
    initialized = false;
    model.sizesCalculated = false;
}
