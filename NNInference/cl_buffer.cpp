#include "cl_buffer.h"

#include "engine_log.h"

cl_mem createClBuffer(cl_context context, cl_mem_flags flags, size_t bytes, void* host, const std::string& what) {
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context, flags, bytes, host, &status);
    oclCheckError(status, what);
    if (status == CL_SUCCESS) return buffer;
    if (buffer) clReleaseMemObject(buffer);
    return nullptr;
}

void releaseClBuffer(cl_mem& buffer, const std::string& what) {
    if (!buffer) return;
    oclCheckError(clReleaseMemObject(buffer), what);
    buffer = nullptr;
}
