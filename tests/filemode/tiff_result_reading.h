#pragma once
// A written TIFF read back as libtiff reads it: the size, the pixels its RGBA
// reader gives, and the blocks a viewer takes from the first directory.
// Kept apart from the host's headers, whose integer names libtiff's headers
// mark as deprecated.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TiffResult {
    bool opened = false;
    uint32_t width = 0, height = 0;
    std::vector<std::array<uint8_t, 4>> rgba;  // R, G, B, A; rows top-down
    bool hasIptc = false;
    std::vector<uint8_t> iptc;     // tag 33723, the bytes libtiff reads
    std::vector<uint8_t> profile;  // tag 34675
    std::string xmp;               // tag 700
};

TiffResult readTiffResult(const std::string& path);
