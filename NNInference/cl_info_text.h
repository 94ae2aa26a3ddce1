#pragma once
// Reads a text property of an OpenCL object the OpenCL way: ask for its size,
// then fetch it. Empty when the property cannot be read.
#include <CL/cl.h>

#include <string>
#include <vector>

template <typename Handle>
std::string clInfoText(cl_int (*getInfo)(Handle, cl_uint, size_t, void*, size_t*), Handle handle, cl_uint param) {
    size_t size = 0;
    if (getInfo(handle, param, 0, nullptr, &size) != CL_SUCCESS || size == 0) return std::string();
    std::vector<char> buffer(size + 1, '\0');
    if (getInfo(handle, param, size, buffer.data(), nullptr) != CL_SUCCESS) return std::string();
    return std::string(buffer.data());
}

inline std::string clDeviceText(cl_device_id device, cl_device_info param) {
    return clInfoText(clGetDeviceInfo, device, param);
}
