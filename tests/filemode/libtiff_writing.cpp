/*
 * Writes a test picture with libtiff as a JPEG-compressed, YCbCr TIFF with an orientation tag. It
 * asks the callback for every pixel's red, green and blue values row by row. It answers whether
 * libtiff accepted every scanline and the final directory. The unique_ptr closes the file on every
 * return, including the early failures.
 */
#include "libtiff_writing.h"

#include <tiffio.h>

#include <memory>
#include <vector>

bool writeJpegYCbCrTiff(const std::string& path, int width, int height, int orientation,
                        const std::function<uint8_t(int x, int y, int channel)>& rgb) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (!tif) return false;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
    // With JPEGCOLORMODE_RGB, libtiff takes RGB scanlines and converts them to YCbCr with 2x2
    // chroma subsampling itself, so the rows below hold plain RGB triples.
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
    // The whole picture goes into one strip, so a 40x30 image is a single 30-row strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(orientation));
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = rgb(x, y, c);
        // The row is rebuilt for each y; a negative result stops the write and gives false without
        // writing the directory.
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) return false;
    }
    // The directory must be written for the tags and the strip to form a readable image; only a
    // result of 1 counts as success.
    return TIFFWriteDirectory(t) == 1;
}
