#pragma once
// The image record passed between the engine, the facade and the editor.
// A plain record: copying it copies the pointer only (a view of the same
// buffer); whoever holds it frees the buffer with delete[] and zeroes it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "large_pages.h"

template <typename T>
struct image_template {
    int32_t width;
    int32_t height;
    int32_t numChannels;
    T* data;

    // Frees the old buffer and allocates width*height*channels + channels
    // elements (one spare pixel), uninitialised. The counts are set only on
    // success. Negative or overflowing sizes fail and leave the record empty.
    bool allocate(int w, int h, int channels) {
        delete[] data;
        data = nullptr;
        width = height = numChannels = 0;
        int64_t count = 0;
        bool possible = w >= 0 && h >= 0 && channels >= 0 &&
                        !__builtin_mul_overflow(static_cast<int64_t>(w), static_cast<int64_t>(h), &count) &&
                        !__builtin_mul_overflow(count, static_cast<int64_t>(channels), &count) &&
                        !__builtin_add_overflow(count, static_cast<int64_t>(channels), &count) &&
                        // array new refuses (by throwing, even nothrow) counts past PTRDIFF_MAX bytes
                        static_cast<uint64_t>(count) <= static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(T);
        if (!possible) return false;
        data = new (std::nothrow) T[static_cast<size_t>(count)];
        if (!data) return false;
        adviseLargePages(data, static_cast<size_t>(count) * sizeof(T));
        width = w;
        height = h;
        numChannels = channels;
        return true;
    }

    // Keeps the buffer (and its samples) when the size already matches.
    bool realloc(int w, int h, int channels) {
        if (data && w == width && h == height && channels == numChannels) return true;
        return allocate(w, h, channels);
    }
};

using image_float = image_template<float>;
using image_byte = image_template<unsigned char>;
