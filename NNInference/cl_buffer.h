#pragma once
// Creating and releasing the engine's OpenCL buffers with every status
// reported through the engine's OpenCL check.
#include <CL/cl.h>

#include <string>

// A new buffer of the given size, or null when OpenCL refuses it (the status
// is then reported with `what`).
cl_mem createClBuffer(cl_context context, cl_mem_flags flags, size_t bytes, void* host, const std::string& what);

// Releases the buffer, if any, and clears the handle; a failed release is reported with `what`.
void releaseClBuffer(cl_mem& buffer, const std::string& what);
