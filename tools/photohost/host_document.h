#pragma once
// The stand-in host's document: one layer of planes at 8, 16 (0..32768) or 32
// (float) bits, with optional transparency, layer mask and selection, and the
// file's ICC profile. Loaded from and saved to image files through FreeImage.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"

struct FIBITMAP;

namespace host {

enum class ColorMode { RGB, Gray, CMYK };

struct Plane {
    std::string name;
    std::vector<uint8_t> bytes;  // width x height samples, rows top-down
};

struct Document {
    int32 width = 0;
    int32 height = 0;
    int32 depth = 8;
    ColorMode mode = ColorMode::RGB;
    std::vector<Plane> composite;
    bool hasTransparency = false;
    Plane transparency;
    bool hasLayerMask = false;
    Plane layerMask;
    bool hasSelection = false;
    Plane selection;
    VRect selectionBounds{0, 0, 0, 0};
    std::vector<uint8_t> iccProfile;
    // The source file's metadata (EXIF with its orientation, ...) on a bitmap
    // of its own, written back with the result; null for none.
    std::shared_ptr<FIBITMAP> metadata;
    // The stored orientation the photo was turned upright by when it was
    // loaded (1: not turned), undone or written as upright with the result.
    int loadedTurn = 1;

    size_t sampleBytes() const { return static_cast<size_t>(depth) / 8; }
    size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    // A sample as 0..1 (16-bit samples divided by 32768, floats as they are).
    double get(const Plane& p, int32 x, int32 y) const;
    // Stores a 0..1 value, rounded and limited to the depth's range.
    void set(Plane& p, int32 x, int32 y, double v) const;
    // The largest sample value: 255, 32768 or 1.0.
    double fullValue() const;
};

// A document of the given size with every plane of the mode, filled with 0.
Document makeDocument(int32 width, int32 height, int32 depth, ColorMode mode);
Plane makePlane(const Document& doc, const std::string& name, double fill);

void addTransparency(Document& doc, double fill);
void addLayerMask(Document& doc, double fill);
// A hard rectangular selection (x, y, w, h), clipped to the document. False
// when nothing of it lies on the document.
bool addRectSelection(Document& doc, int32 x, int32 y, int32 w, int32 h);

// Reads an 8- or 16-bit image file through the shared image-file source
// (image_file_source.h: a regular file only, the formats and checks both
// loaders share, the largest size either opens), upright as the editor opens
// it (photo_file.h), keeping its metadata. depth 0 keeps the file's depth, 8
// or 16 converts. The file's alpha becomes the layer transparency. Grey and
// CMYK pixels come through their profile to sRGB (rgb_conversion.h). A file
// larger than a document can be is refused on its header, before it is
// decoded, and memory running out while loading is an error, not an abort.
bool loadDocument(const std::string& path, int32 depth, ColorMode mode, Document& doc, std::string& error);

// Whether the document can be written to path, said before any work is done
// on it: a format photohost writes (JPEG, PNG, TIFF, WebP, BMP), one that can
// hold the document (JPEG holds no transparency) and a place where the user
// may write (image_io::outputRefusal). error: "cannot write PATH: <why>".
bool checkOutput(const Document& doc, const std::string& path, std::string& error);

// Writes the layer as RGB (RGBA when it has transparency or a layer mask,
// both multiplied into the alpha; JPEG only when they are opaque) in the
// format the file name asks for, as the editor saves a file (photo_file.h:
// the source's metadata and stored orientation, a profile that describes the
// pixels, the top JPEG quality), through a temporary file in the same folder
// renamed over path: a failed save leaves no file behind and an existing one
// as it was, and a replaced file keeps its mode, owner and group. An RGB
// profile the result cannot carry (a format that keeps none, a header the
// writer refuses) has the pixels converted through it to sRGB; any other
// profile it cannot use (unparsable, cut short, not RGB) is left out. Either
// way the file is written and notice (when given) says so in one line;
// otherwise notice is left empty.
bool saveDocument(const Document& doc, const std::string& path, std::string& error,
                  std::string* notice = nullptr);

}  // namespace host
