/*
 * Opens a TIFF with libtiff and fills a TiffResult with its size, its pixels decoded by the RGBA
 * reader into top-down R, G, B, A quadruples, and copies of the IPTC, ICC profile and XMP blocks.
 * A file that cannot be opened gives the default result with opened still false. The unique_ptr's
 * deleter closes the handle on every return path.
 */
#include "tiff_result_reading.h"

#include <tiffio.h>

#include <memory>

TiffResult readTiffResult(const std::string& path) {
    TiffResult result;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> file(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!file) return result;
    TIFF* tif = file.get();
    result.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &result.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &result.height);
    // A zero width or height leaves the raster empty, so decoding is skipped and rgba stays empty.
    // A failed decode also leaves rgba empty.
    std::vector<uint32_t> raster(size_t(result.width) * result.height);
    if (!raster.empty() &&
        TIFFReadRGBAImageOriented(tif, result.width, result.height, raster.data(), ORIENTATION_TOPLEFT, 0))
        for (uint32_t pixel : raster)
            result.rgba.push_back({uint8_t(TIFFGetR(pixel)), uint8_t(TIFFGetG(pixel)), uint8_t(TIFFGetB(pixel)),
                                   uint8_t(TIFFGetA(pixel))});
    // length and data are reused for all three tag reads. A block is copied only when TIFFGetField
    // returns 1 with a non-null pointer, so a missing tag leaves its field empty.
    uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &length, &data) == 1 && data) {
        result.hasIptc = true;
        result.iptc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    }
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) == 1 && data)
        result.profile.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &length, &data) == 1 && data)
        result.xmp.assign(static_cast<char*>(data), length);
    return result;
}
