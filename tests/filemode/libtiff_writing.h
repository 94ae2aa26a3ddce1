#pragma once
// TIFF files written by libtiff itself, in the layouts the image library
// reads through libtiff's RGBA reader (which applies a file's orientation on
// its own). Kept apart from the host's headers, whose integer names
// libtiff's headers mark as deprecated.
#include <cstdint>
#include <functional>
#include <string>

// Writes a width x height JPEG-compressed YCbCr TIFF (2 x 2 subsampled
// chroma, libtiff converting the RGB rows) with the given orientation tag to
// path; rgb(x, y, channel) gives the stored pixels. False when libtiff fails.
bool writeJpegYCbCrTiff(const std::string& path, int width, int height, int orientation,
                        const std::function<uint8_t(int x, int y, int channel)>& rgb);
