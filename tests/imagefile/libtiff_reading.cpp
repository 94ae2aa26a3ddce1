/*
 * Reads a TIFF's first directory with libtiff into a LibtiffReading: a SamplesPerPixel of exactly
 * 1, the ICC profile's bytes, whether IPTC and SubIFD tags are present, and the directory count.
 */
#include "libtiff_reading.h"

#include <tiffio.h>

LibtiffReading readWithLibtiff(const std::string& path) {
    LibtiffReading reading;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // A file libtiff cannot open leaves opened false and every other field at its default.
    if (!tif) return reading;
    reading.opened = true;
    uint16_t samples = 0;
    reading.samplesSet = TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 && samples == 1;
    uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) == 1 && data)
        reading.profile.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    reading.iptc = TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &length, &data) == 1;
    uint16_t subCount = 0;
    uint64_t* subs = nullptr;
    reading.subImages = TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subs) == 1;
    reading.pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return reading;
}
