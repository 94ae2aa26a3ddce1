#pragma once
// A JPEG written by libjpeg itself, from samples of any colour space it
// takes (CMYK and grey among them, which the image library does not write),
// optionally with an ICC profile and the writer's settings changed before it
// starts (restart markers, progressive scans). CMYK samples go in as libjpeg
// stores them with its Adobe marker: inverted, 255 meaning no ink.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

inline std::vector<uint8_t> libjpegFile(J_COLOR_SPACE space, int components, int width, int height,
                                        const std::vector<uint8_t>& profile,
                                        const std::function<uint8_t(int x, int y, int c)>& sample,
                                        const std::function<void(jpeg_compress_struct&)>& setup = {}) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = JDIMENSION(width), info.image_height = JDIMENSION(height);
    info.input_components = components, info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (setup) setup(info);
    jpeg_start_compress(&info, TRUE);
    if (!profile.empty()) jpeg_write_icc_profile(&info, profile.data(), unsigned(profile.size()));
    std::vector<JSAMPLE> row(size_t(width) * size_t(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) row[size_t(x) * size_t(components) + size_t(c)] = sample(x, y, c);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(memory, memory + size);
    jpeg_destroy_compress(&info);
    std::free(memory);
    return bytes;
}
