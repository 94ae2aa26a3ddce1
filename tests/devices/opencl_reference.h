#pragma once
// What the OpenCL installation reports, read directly for comparison with
// the engine's view, and the engine log the tests inspect.
#include <CL/cl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

namespace devtest {

inline std::vector<cl_platform_id> allPlatforms(cl_uint* reported = nullptr) {
    cl_uint count = 0;
    clGetPlatformIDs(0, nullptr, &count);
    std::vector<cl_platform_id> ids(count);
    if (count) clGetPlatformIDs(count, ids.data(), nullptr);
    if (reported) *reported = count;
    return ids;
}

inline std::vector<cl_device_id> allDevices(cl_platform_id platform) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) return {};
    std::vector<cl_device_id> ids(count);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr);
    return ids;
}

// The devices the engine may examine, in query order: the first 5 of the
// first 5 platforms, minus the platforms in the skip mask.
inline std::vector<cl_device_id> examinableDevices(int skipMask) {
    std::vector<cl_device_id> out;
    std::vector<cl_platform_id> platforms = allPlatforms();
    for (size_t i = 0; i < platforms.size() && i < 5; ++i) {
        if (skipMask & (1 << i)) continue;
        std::vector<cl_device_id> devices = allDevices(platforms[i]);
        for (size_t j = 0; j < devices.size() && j < 5; ++j) out.push_back(devices[j]);
    }
    return out;
}

inline std::string deviceText(cl_device_id device, cl_device_info param) {
    size_t size = 0;
    clGetDeviceInfo(device, param, 0, nullptr, &size);
    std::string text(size, '\0');
    clGetDeviceInfo(device, param, size, &text[0], nullptr);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string engineLog() { return readFile(platform::privateTempFolder() + "tessaron.log"); }

inline int countOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

}  // namespace devtest
