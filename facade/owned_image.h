#pragma once
// Owner of one working image: the buffer is freed on every way out of the
// scope. The record inside stays a plain image_template for the helpers.
#include "utils_image.h"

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
