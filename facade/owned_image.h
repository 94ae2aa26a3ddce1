#pragma once
// Owner of one working image: the buffer is freed on every way out of the
// scope. The record inside stays a plain image_template for the helpers.
#include <cstddef>  // size_t for utils_image.h
#include <new>

#include "utils_image.h"

// allocate and realloc that report every failure as false: a size beyond
// what operator new[] accepts throws std::bad_array_new_length even from the
// nothrow form, and the tiled prediction must answer that with its RAM text.
template <typename T>
bool tryAllocate(image_template<T>& image, int width, int height, int channels) noexcept {
    try {
        return image.allocate(width, height, channels);
    } catch (const std::bad_alloc&) {
        image = image_template<T>{0, 0, 0, nullptr};
        return false;
    }
}

template <typename T>
bool tryRealloc(image_template<T>& image, int width, int height, int channels) noexcept {
    if (image.data && width == image.width && height == image.height && channels == image.numChannels) return true;
    return tryAllocate(image, width, height, channels);
}

template <typename T>
class OwnedImage {
public:
    image_template<T> image{0, 0, 0, nullptr};

    OwnedImage() = default;
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage() { release(); }

    // Takes over a record whose buffer nobody else frees.
    void adopt(image_template<T> record) {
        release();
        image = record;
    }
    void release() {
        delete[] image.data;
        image = image_template<T>{0, 0, 0, nullptr};
    }
    bool empty() const { return image.data == nullptr; }
};
