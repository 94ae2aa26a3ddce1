// Exposes the bundle-resource functions of the library it is linked into, so
// a test can call them from inside a shared library placed in a bundle.
#include <cstring>

#include "mac_utils.h"

extern "C" {

__attribute__((visibility("default"))) int probe_load_buffer(const char* name, const char* type,
                                                             unsigned char** data, size_t* size) {
    unsigned char* bytes = nullptr;
    size_t count = 0;
    loadResource(name, type, bytes, count);
    *data = bytes;
    *size = count;
    return bytes != nullptr;
}

__attribute__((visibility("default"))) void probe_free(unsigned char* data) { delete[] data; }

__attribute__((visibility("default"))) size_t probe_load_vector(const char* name, const char* type,
                                                                unsigned char* out, size_t capacity) {
    std::vector<unsigned char> bytes = loadResource(name, type);
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size() < capacity ? bytes.size() : capacity);
    return bytes.size();
}

__attribute__((visibility("default"))) void probe_paths(char* exec, char* lib, size_t capacity, const char* name,
                                                        const char* type) {
    std::strncpy(exec, getExecPath().c_str(), capacity - 1);
    exec[capacity - 1] = '\0';
    std::strncpy(lib, getLibPath(name, type).c_str(), capacity - 1);
    lib[capacity - 1] = '\0';
}
}
