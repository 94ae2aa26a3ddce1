/*
 * Binds each argument at the next index and ORs its status into a running total, reporting either
 * that total or the call's own status through oclCheckError.
 */
#include "kernel_arguments.h"

#include "engine_log.h"

cl_int KernelArguments::buffer(cl_mem value) {
    if (!value) {
        // An absent buffer would give the kernel a null pointer to work on.
        const cl_uint index = index_++;
        combined_ |= CL_INVALID_MEM_OBJECT;
        oclCheckError(cumulative_ ? combined_ : CL_INVALID_MEM_OBJECT,
                      "clSetKernelArg " + std::to_string(index) + ": no buffer");
        return CL_INVALID_MEM_OBJECT;
    }
    return bind(sizeof(value), &value);
}

cl_int KernelArguments::bind(size_t size, const void* value) {
    const cl_uint index = index_++;
    const cl_int status = kernel_ ? clSetKernelArg(kernel_, index, size, value) : CL_INVALID_KERNEL;
    combined_ |= status;
    oclCheckError(cumulative_ ? combined_ : status, "clSetKernelArg " + std::to_string(index));
    return status;
}
