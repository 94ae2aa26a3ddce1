#pragma once
// A TIFF file's first directory as libtiff itself reads it: an independent
// reading of the copy the loader hands the image library, and of the files
// the stand-in host writes. Kept apart from the host's headers, whose
// integer names libtiff's headers mark as deprecated.
#include <cstdint>
#include <string>
#include <vector>

struct LibtiffReading {
    bool opened = false;
    bool samplesSet = false;  // SamplesPerPixel present (and 1)
    std::vector<uint8_t> profile;
    bool iptc = false, subImages = false;
    int pages = 0;
};

LibtiffReading readWithLibtiff(const std::string& path);
