// Test-only shim, loaded with LD_PRELOAD in front of the OpenCL loader: it
// counts what the engine builds and launches, per device, can make every
// kernel launch on chosen devices fail, as a broken driver would, and can
// give chosen devices another type, name and memory size.
#include <CL/cl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Serialises every reader and writer of the failing set and the fake map. The counters are
// atomics, so the count getters read them without this lock.
std::mutex lock;
// Devices whose launches are turned away. It is checked on each clEnqueueNDRangeKernel and emptied
// by shimReset.
std::set<cl_device_id> failing;
// Counts every program creation, from source or binary, every kernel creation and every buffer
// creation alike, whether or not the real call succeeds.
std::atomic<unsigned long> builds{0};
std::atomic<unsigned long> launches{0};
// A refused launch never reaches the launches count, so one call adds to exactly one of the two.
std::atomic<unsigned long> refused{0};
// Zero leaves the two work-item queries untouched and passes them straight to the driver.
std::atomic<cl_uint> extraDimensions{0};

struct FakeDevice {
    cl_device_type type;
    std::string name;
    cl_ulong memoryBytes;
};
// Keyed by device handle. Queries other than the three faked ones still reach the real driver for
// a faked device.
std::map<cl_device_id, FakeDevice> fakes;

// Answers a device query the OpenCL way: a buffer too small is refused.
cl_int answer(const void* data, size_t needed, size_t size, void* value, size_t* sizeRet) {
    // With a null value pointer only the needed size is reported, so a caller can ask for the size
    // first. For example, the name "abc" needs 4 bytes, and a size of 3 is refused.
    if (value && size < needed) return CL_INVALID_VALUE;
    if (value) std::memcpy(value, data, needed);
    if (sizeRet) *sizeRet = needed;
    return CL_SUCCESS;
}

// The faked answer to a query, when the device and the query are faked.
bool fakedAnswer(cl_device_id device, cl_device_info param, size_t size, void* value, size_t* sizeRet,
                 cl_int& status) {
    // The lock is held through the copy, so shimFakeDevice cannot replace the entry while its
    // string is being read.
    std::lock_guard<std::mutex> guard(lock);
    const auto found = fakes.find(device);
    if (found == fakes.end()) return false;
    const FakeDevice& fake = found->second;
    switch (param) {
        case CL_DEVICE_TYPE:
            status = answer(&fake.type, sizeof(fake.type), size, value, sizeRet);
            return true;
        case CL_DEVICE_NAME:
            // The +1 copies the terminating NUL and counts it in the reported size.
            status = answer(fake.name.c_str(), fake.name.size() + 1, size, value, sizeRet);
            return true;
        case CL_DEVICE_GLOBAL_MEM_SIZE:
            status = answer(&fake.memoryBytes, sizeof(fake.memoryBytes), size, value, sizeRet);
            return true;
        // False sends the query on to the real clGetDeviceInfo.
        default:
            return false;
    }
}

template <typename Function>
Function next(const char* name) {
    // RTLD_NEXT skips this library and yields the next definition in search order, normally the
    // loader's, rather than the shim's own exported function. The result is null if no such symbol
    // exists.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

cl_device_id deviceOf(cl_command_queue queue) {
    cl_device_id device = nullptr;
    // A failed queue query yields a null device, which matches the failing set only if a null
    // device was put there.
    if (clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr) != CL_SUCCESS) return nullptr;
    return device;
}

}  // namespace

extern "C" {

// Control and counters, found by the tests through dlsym.
__attribute__((visibility("default"))) void shimFailLaunchesOn(cl_device_id device, int fail) {
    std::lock_guard<std::mutex> guard(lock);
    // Nonzero adds the device and zero removes it. Repeating either call changes nothing, since
    // the set keeps one entry per device.
    if (fail)
        failing.insert(device);
    else
        failing.erase(device);
}

// Puts the shim back to plain pass-through with all counts at zero.
__attribute__((visibility("default"))) void shimReset() {
    std::lock_guard<std::mutex> guard(lock);
    failing.clear();
    builds = 0;
    launches = 0;
    refused = 0;
    extraDimensions = 0;
    fakes.clear();
}

// Makes the device report this type, name and global memory size.
__attribute__((visibility("default"))) void shimFakeDevice(cl_device_id device, cl_device_type type,
                                                           const char* name, cl_ulong memoryBytes) {
    std::lock_guard<std::mutex> guard(lock);
    // A second call for the same device replaces the first entry. The name is copied into the
    // std::string, so the caller's buffer need not outlive the call.
    fakes[device] = FakeDevice{type, name, memoryBytes};
}

// Makes every device report this many work-item dimensions beyond its own,
// each of size 1, as a device with more than three dimensions would.
__attribute__((visibility("default"))) void shimExtraWorkItemDimensions(cl_uint extra) { extraDimensions = extra; }

__attribute__((visibility("default"))) unsigned long shimBuilds() { return builds; }
__attribute__((visibility("default"))) unsigned long shimLaunches() { return launches; }
__attribute__((visibility("default"))) unsigned long shimRefusedLaunches() { return refused; }

// Wrapped OpenCL entry points.
__attribute__((visibility("default"))) cl_int clEnqueueNDRangeKernel(
    cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset, const size_t* global,
    const size_t* local, cl_uint waitCount, const cl_event* waitList, cl_event* event) {
    using Fn = cl_int (*)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                          const cl_event*, cl_event*);
    // The function-local static is resolved once on the first call, and C++ makes that
    // initialisation happen only once across threads.
    static Fn real = next<Fn>("clEnqueueNDRangeKernel");
    {
        std::lock_guard<std::mutex> guard(lock);
        // The empty check skips the queue query entirely while nothing is set to fail, so a plain
        // run makes no extra OpenCL call here.
        if (!failing.empty() && failing.count(deviceOf(queue))) {
            ++refused;
            // Returned before the driver is called, so no event is produced and the launches count
            // stays unchanged.
            return CL_OUT_OF_RESOURCES;
        }
    }
    // Counted before the real call, so a launch the driver itself rejects is still counted.
    ++launches;
    return real(queue, kernel, dims, offset, global, local, waitCount, waitList, event);
}

__attribute__((visibility("default"))) cl_program clCreateProgramWithSource(cl_context context, cl_uint count,
                                                                          const char** strings,
                                                                          const size_t* lengths, cl_int* status) {
    using Fn = cl_program (*)(cl_context, cl_uint, const char**, const size_t*, cl_int*);
    static Fn real = next<Fn>("clCreateProgramWithSource");
    // Program creation from source counts toward the same total as kernels and buffers.
    ++builds;
    return real(context, count, strings, lengths, status);
}

__attribute__((visibility("default"))) cl_program clCreateProgramWithBinary(
    cl_context context, cl_uint count, const cl_device_id* devices, const size_t* lengths,
    const unsigned char** binaries, cl_int* binaryStatus, cl_int* status) {
    using Fn = cl_program (*)(cl_context, cl_uint, const cl_device_id*, const size_t*, const unsigned char**,
                              cl_int*, cl_int*);
    static Fn real = next<Fn>("clCreateProgramWithBinary");
    ++builds;
    return real(context, count, devices, lengths, binaries, binaryStatus, status);
}

__attribute__((visibility("default"))) cl_kernel clCreateKernel(cl_program program, const char* name,
                                                                 cl_int* status) {
    using Fn = cl_kernel (*)(cl_program, const char*, cl_int*);
    static Fn real = next<Fn>("clCreateKernel");
    ++builds;
    return real(program, name, status);
}

__attribute__((visibility("default"))) cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                                              void* host, cl_int* status) {
    using Fn = cl_mem (*)(cl_context, cl_mem_flags, size_t, void*, cl_int*);
    static Fn real = next<Fn>("clCreateBuffer");
    // Buffer creation counts toward the same total as programs and kernels.
    ++builds;
    return real(context, flags, size, host, status);
}

__attribute__((visibility("default"))) cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param,
                                                              size_t size, void* value, size_t* sizeRet) {
    using Fn = cl_int (*)(cl_device_id, cl_device_info, size_t, void*, size_t*);
    static Fn real = next<Fn>("clGetDeviceInfo");
    cl_int faked = CL_SUCCESS;
    // A faked device answers its three faked queries here without reaching the driver.
    if (fakedAnswer(device, param, size, value, sizeRet, faked)) return faked;
    // Read once, so both branches below use the same count even if another thread changes it
    // during this call.
    const cl_uint extra = extraDimensions;
    if (extra == 0 || (param != CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS && param != CL_DEVICE_MAX_WORK_ITEM_SIZES))
        return real(device, param, size, value, sizeRet);
    cl_uint own = 0;
    // The device's own dimension count is asked for fresh on each call. A failing driver status is
    // passed back unchanged.
    if (cl_int status = real(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(own), &own, nullptr)) return status;
    // The driver fills only the first own entries, so the extra ones stay at 1. For example, own 3
    // and extra 2 give sizes {x, y, z, 1, 1} and 5 dimensions.
    std::vector<size_t> sizes(own + extra, 1);
    if (cl_int status = real(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, own * sizeof(size_t), sizes.data(), nullptr))
        return status;
    const cl_uint dimensions = own + extra;
    if (param == CL_DEVICE_MAX_WORK_ITEM_SIZES)
        return answer(sizes.data(), sizes.size() * sizeof(size_t), size, value, sizeRet);
    return answer(&dimensions, sizeof(dimensions), size, value, sizeRet);
}

}  // extern "C"
