#pragma once
// Shared pieces of the reader tests: one OpenCL context on the first device
// for the whole program, and loading bytes into a model.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "NNModel.h"
#include "engine_log.h"
#include "netwriter.h"

// The first device of the first platform that has one (PoCL here).
class OpenCLContext {
public:
    static OpenCLContext& get() {
        static OpenCLContext instance;
        return instance;
    }
    cl_context context() const { return context_; }
    cl_device_id device() const { return device_; }

private:
    OpenCLContext() {
        cl_uint count = 0;
        if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return;
        std::vector<cl_platform_id> platforms(count);
        clGetPlatformIDs(count, platforms.data(), nullptr);
        for (cl_platform_id p : platforms) {
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) != CL_SUCCESS) continue;
            cl_int status = CL_SUCCESS;
            context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
            if (status == CL_SUCCESS) return;
            context_ = nullptr;
        }
    }
    ~OpenCLContext() {
        if (context_) clReleaseContext(context_);
    }
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
};

// Each test starts with the engine texts of a freshly loaded plug-in.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(OpenCLContext::get().context(), nullptr) << "no OpenCL device";
        engine_texts::resetForTesting();
    }
    void TearDown() override { engine_texts::resetForTesting(); }

    bool load(const std::vector<unsigned char>& bytes) {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        return model.loadModelFromStream(OpenCLContext::get().context(), OpenCLContext::get().device(), in);
    }
    bool load(const netwriter::Network& net) { return load(net.bytes()); }

    // The engine text of one failed load: the first heading, then the message.
    static std::string fatal(const std::string& message) { return "GPU \nFatal NN error: " + message + "\n"; }

    NNModel model;
};
