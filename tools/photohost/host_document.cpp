/*
 * Holds one image layer as planes of raw samples and moves it between image files and that form.
 * Document::get and set map 8-bit, 16-bit (0..32768) and float samples to and from 0..1, and
 * makeDocument, makePlane and the add functions build the planes that a mode and its extras need.
 * loadDocument opens a file through image_io, and fillDocument converts the bitmap to 8- or 16-bit
 * RGB(A) and spreads each pixel into the planes of the chosen mode. saveDocument first runs the
 * same checks as checkOutput. It then rebuilds an RGB or RGBA bitmap from the planes, carries back
 * the metadata, orientation and profile, and writes the file through image_io.
 */
#include "host_document.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host_file.h"
#include "image_file_source.h"
#include "image_writing.h"
#include "photo_file.h"
#include "rgb_conversion.h"

namespace host {
namespace {

// Lets a unique_ptr own a FreeImage bitmap, so the bitmap is unloaded on every return path once
// the pointer goes out of scope; a null bitmap is skipped.
struct BitmapDeleter {
    void operator()(FIBITMAP* b) const {
        if (b) FreeImage_Unload(b);
    }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// FreeImage initialises itself when the library loads; this keeps the plugin
// registry ready for the first call in case it was built statically.
void ensureFreeImage() {
    // A function-local static is initialised once, on the first call, even with several threads,
    // so FreeImage_Initialise runs at most once per process.
    static bool ready = [] {
        FreeImage_Initialise(FALSE);
        return true;
    }();
    (void)ready;
}

// The composite's plane order for each mode: fillDocument and saveDocument address planes by these
// positions, so composite index 3 exists only in CMYK, where it is black.
const char* const kRGBNames[] = {"Red", "Green", "Blue"};
const char* const kCMYKNames[] = {"Cyan", "Magenta", "Yellow", "Black"};

// Pins a value to 0..1 before it is scaled to an integer sample; NaN maps to 0.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::min(1.0, std::max(0.0, v)); }

}  // namespace

// Matches the scales used by get and set: any depth other than 8 or 16 is float, whose full value
// is 1.0.
double Document::fullValue() const { return depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0; }

double Document::get(const Plane& p, int32 x, int32 y) const {
    // Planes are row-major from the top and the index counts samples, so the 16- and 32-bit cases
    // scale it by the sample size; widening to size_t first keeps y times width from overflowing
    // int32.
    size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    switch (depth) {
        case 8: return p.bytes[i] / 255.0;
        case 16: {
            uint16_t v;
            // memcpy reads the sample without assuming the byte vector is aligned for uint16_t; a
            // stored 16384 reads as 0.5.
            std::memcpy(&v, &p.bytes[i * 2], 2);
            return v / 32768.0;
        }
        default: {
            float v;
            std::memcpy(&v, &p.bytes[i * 4], 4);
            return v;
        }
    }
}

void Document::set(Plane& p, int32 x, int32 y, double v) const {
    size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    switch (depth) {
        // Clamps, then rounds: 0.5 becomes lround(127.5) = 128, and 1.7 is stored as 255.
        case 8: p.bytes[i] = static_cast<uint8_t>(std::lround(clamp01(v) * 255.0)); break;
        case 16: {
            // 1.0 stores 32768, which still fits a uint16_t; values above 1 are clamped there
            // rather than wrapping.
            uint16_t s = static_cast<uint16_t>(std::lround(clamp01(v) * 32768.0));
            std::memcpy(&p.bytes[i * 2], &s, 2);
            break;
        }
        default: {
            // Float samples are stored unclamped, so values outside 0..1 survive at this depth.
            float f = static_cast<float>(v);
            std::memcpy(&p.bytes[i * 4], &f, 4);
        }
    }
}

Plane makePlane(const Document& doc, const std::string& name, double fill) {
    // Sized from the document as it is now, so width, height and depth must be set first: a 4 x 3
    // document at 16 bits gets 24 bytes. The bytes start zeroed, which is already 0 at every
    // depth, so only a non-zero fill needs the per-pixel pass.
    Plane p{name, std::vector<uint8_t>(doc.pixelCount() * doc.sampleBytes(), 0)};
    if (fill != 0.0)
        for (int32 y = 0; y < doc.height; ++y)
            for (int32 x = 0; x < doc.width; ++x) doc.set(p, x, y, fill);
    return p;
}

Document makeDocument(int32 width, int32 height, int32 depth, ColorMode mode) {
    Document doc;
    doc.width = width;
    doc.height = height;
    doc.depth = depth;
    doc.mode = mode;
    // Any mode other than RGB or CMYK falls back to one grey plane; RGB gets three planes and CMYK
    // four, all zero.
    if (mode == ColorMode::RGB)
        for (const char* n : kRGBNames) doc.composite.push_back(makePlane(doc, n, 0.0));
    else if (mode == ColorMode::CMYK)
        for (const char* n : kCMYKNames) doc.composite.push_back(makePlane(doc, n, 0.0));
    else
        doc.composite.push_back(makePlane(doc, "Gray", 0.0));
    return doc;
}

void addTransparency(Document& doc, double fill) {
    doc.hasTransparency = true;
    // Calling this again replaces any earlier plane; the new plane takes the document's current
    // size and depth.
    doc.transparency = makePlane(doc, "Transparency", fill);
}

void addLayerMask(Document& doc, double fill) {
    doc.hasLayerMask = true;
    doc.layerMask = makePlane(doc, "Layer Mask", fill);
}

bool addRectSelection(Document& doc, int32 x, int32 y, int32 w, int32 h) {
    // Clips in 64 bits so that x + w cannot overflow: x = -5 and w = 10 on a 100-wide document
    // give columns 0 to 5. Inside the rectangle the selection is 1.0, and outside it is 0.
    int64 left = std::max<int64>(0, x), top = std::max<int64>(0, y);
    int64 right = std::min<int64>(doc.width, static_cast<int64>(x) + w);
    int64 bottom = std::min<int64>(doc.height, static_cast<int64>(y) + h);
    // A w or h of zero or less, or a rectangle lying wholly off the document, leaves the document
    // unchanged, including any earlier selection.
    if (w <= 0 || h <= 0 || left >= right || top >= bottom) return false;
    doc.hasSelection = true;
    doc.selection = makePlane(doc, "Selection", 0.0);
    for (int64 yy = top; yy < bottom; ++yy)
        for (int64 xx = left; xx < right; ++xx)
            doc.set(doc.selection, static_cast<int32>(xx), static_cast<int32>(yy), 1.0);
    // The bounds are the clipped rectangle, passed as top, left, bottom, right, with right and
    // bottom exclusive.
    doc.selectionBounds = VRect{static_cast<int32>(top), static_cast<int32>(left), static_cast<int32>(bottom),
                                static_cast<int32>(right)};
    return true;
}

namespace {

std::string sizeText(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Always returns false so that a caller can return its result directly; only error is set.
bool refuseSize(const std::string& path, uint64_t width, uint64_t height, std::string& error) {
    error = path + " is " + sizeText(width, height) + " pixels: larger than a document can be (" +
            std::to_string(image_io::kMaxPixels) + " pixels, " + std::to_string(image_io::kMaxSide) + " a side)";
    return false;
}

// A file the loaders refused: one of a format they never read says so, and
// so does one whose reason the loader knows.
std::string refusedFile(const std::string& path, FREE_IMAGE_FORMAT format, image_io::Refusal why) {
    const std::string reason = image_io::refusalText(why);
    // An empty refusal text gives the bare "cannot load PATH" message.
    if (image_io::loadersRead(format)) return "cannot load " + path + (reason.empty() ? "" : ": " + reason);
    return "cannot load " + path + ": its format (" + FreeImage_GetFormatFromFIF(format) +
           ") is not one photohost reads (JPEG, PNG, TIFF, BMP, WebP and Photoshop files)";
}

bool refuseMemory(const std::string& path, Document& doc, std::string& error) {
    // Replaces doc with an empty document, so a half-built one and its planes are freed and never
    // used after the error.
    doc = Document();
    error = "not enough memory to load " + path;
    return false;
}

// The file's pixels as a document of the given depth and mode.
bool fillDocument(const std::string& path, image_io::LoadedFile& loaded, int32 depth, ColorMode mode, Document& doc,
                  std::string& error) {
    // The metadata alone, on a bitmap of one pixel, before the pixels change.
    std::shared_ptr<FIBITMAP> metadata(image_io::metadataCarrier(loaded.bitmap.get()), image_io::BitmapDeleter());
    // A false return from the RGB conversion is reported as running out of memory.
    if (!image_io::convertToRgb(loaded)) return refuseMemory(path, doc, error);
    FIBITMAP* source = loaded.bitmap.get();
    // The profile moves into the document, and the loaded file keeps none of it.
    std::vector<uint8_t> icc = std::move(loaded.profile);

    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(source);
    // FIT_UINT16 counts as wide and, having no alpha, is converted to RGB16 below; an 8-bit bitmap
    // has alpha when it has 32 bits per pixel or is marked transparent.
    bool wide = type == FIT_RGB16 || type == FIT_RGBA16 || type == FIT_UINT16;
    bool alpha = type == FIT_RGBA16 ||
                 (type == FIT_BITMAP && (FreeImage_GetBPP(source) == 32 || FreeImage_IsTransparent(source)));
    // Float and other sample types are refused before any plane is allocated.
    if (type != FIT_BITMAP && !wide) {
        error = "only 8- and 16-bit images are supported: " + path;
        return false;
    }
    // The library converts these types, failing only for memory.
    Bitmap pixels;
    if (wide)
        pixels.reset(alpha ? FreeImage_ConvertToRGBA16(source) : FreeImage_ConvertToRGB16(source));
    else
        pixels.reset(alpha ? FreeImage_ConvertTo32Bits(source) : FreeImage_ConvertTo24Bits(source));
    // The source bitmap is freed as soon as the converted copy exists, so source must not be used
    // after this line.
    loaded.bitmap.reset();
    if (!pixels) return refuseMemory(path, doc, error);
    const int32 w = static_cast<int32>(FreeImage_GetWidth(pixels.get()));
    const int32 h = static_cast<int32>(FreeImage_GetHeight(pixels.get()));
    // A depth of 0 keeps the file's depth; an explicit 8 or 16 lets set rescale the samples, as
    // when a 16-bit file is loaded at depth 8.
    if (depth == 0) depth = wide ? 16 : 8;
    doc = makeDocument(w, h, depth, mode);
    doc.iccProfile = std::move(icc);
    doc.metadata = std::move(metadata);
    doc.loadedTurn = loaded.orientation;
    if (alpha) addTransparency(doc, 0.0);

    for (int32 y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(pixels.get(), h - 1 - y);  // FreeImage rows are bottom-up
        for (int32 x = 0; x < w; ++x) {
            double r, g, b, a = 1.0;
            if (wide) {
                if (alpha) {
                    const auto* p = reinterpret_cast<const FIRGBA16*>(row) + x;
                    // Both 16-bit layouts are read over the full 0..65535 range into 0..1, and set
                    // then rescales the value to the document's 0..32768.
                    r = p->red / 65535.0, g = p->green / 65535.0, b = p->blue / 65535.0, a = p->alpha / 65535.0;
                } else {
                    const auto* p = reinterpret_cast<const FIRGB16*>(row) + x;
                    r = p->red / 65535.0, g = p->green / 65535.0, b = p->blue / 65535.0;
                }
            } else {
                const BYTE* p = row + x * (alpha ? 4 : 3);
                r = p[FI_RGBA_RED] / 255.0, g = p[FI_RGBA_GREEN] / 255.0, b = p[FI_RGBA_BLUE] / 255.0;
                if (alpha) a = p[FI_RGBA_ALPHA] / 255.0;
            }
            if (mode == ColorMode::RGB) {
                doc.set(doc.composite[0], x, y, r);
                doc.set(doc.composite[1], x, y, g);
                doc.set(doc.composite[2], x, y, b);
            } else if (mode == ColorMode::Gray) {
                // Grey uses the luma weights 0.299, 0.587 and 0.114: white gives 1.0 and pure red
                // about 0.3.
                doc.set(doc.composite[0], x, y, 0.299 * r + 0.587 * g + 0.114 * b);
            } else {
                // CMYK is a plain inversion with black left at 0: pure red becomes C 0, M 1, Y 1,
                // K 0.
                doc.set(doc.composite[0], x, y, 1.0 - r);
                doc.set(doc.composite[1], x, y, 1.0 - g);
                doc.set(doc.composite[2], x, y, 1.0 - b);
                doc.set(doc.composite[3], x, y, 0.0);
            }
            if (alpha) doc.set(doc.transparency, x, y, a);
        }
    }
    return true;
}

}  // namespace

bool loadDocument(const std::string& path, int32 depth, ColorMode mode, Document& doc, std::string& error) {
    ensureFreeImage();
    try {
        image_io::LoadedFile loaded = image_io::openImageFile(path, image_io::CmykJpeg::AsCmyk);
        switch (loaded.status) {
            // Every listed status returns from inside the switch; the final return is reached only
            // for a status outside these cases.
            case image_io::LoadStatus::Loaded: return fillDocument(path, loaded, depth, mode, doc, error);
            case image_io::LoadStatus::NotOpened: error = openFailure(path, "read", loaded.openError); return false;
            case image_io::LoadStatus::UnknownFormat: error = "cannot read the image format of " + path; return false;
            case image_io::LoadStatus::Refused: error = refusedFile(path, loaded.format, loaded.why); return false;
            case image_io::LoadStatus::TooLarge: return refuseSize(path, loaded.width, loaded.height, error);
            case image_io::LoadStatus::OutOfMemory: return refuseMemory(path, doc, error);
        }
    } catch (const std::bad_alloc&) {
        return refuseMemory(path, doc, error);
    }
    return false;
}

namespace {

// The formats photohost writes: those the loaders read and the library writes.
constexpr FREE_IMAGE_FORMAT kWrittenFormats[] = {FIF_JPEG, FIF_PNG, FIF_TIFF, FIF_WEBP, FIF_BMP};

FREE_IMAGE_FORMAT writtenFormatOf(const std::string& path) {
    // The format comes from the file name's extension alone, not from the contents of any existing
    // file.
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    for (FREE_IMAGE_FORMAT written : kWrittenFormats)
        if (format == written) return format;
    return FIF_UNKNOWN;
}

// Whether some pixel of the layer is not fully opaque.
bool seeThrough(const Document& doc) {
    // Both optional planes are scanned, and a missing one is null and skipped. The scan stops at
    // the first pixel below 1.0, so an opaque document costs a full pass over each plane it has.
    for (const Plane* plane : {doc.hasTransparency ? &doc.transparency : nullptr,
                               doc.hasLayerMask ? &doc.layerMask : nullptr}) {
        if (!plane) continue;
        for (int32 y = 0; y < doc.height; ++y)
            for (int32 x = 0; x < doc.width; ++x)
                if (doc.get(*plane, x, y) < 1.0) return true;
    }
    return false;
}

// Why a format cannot hold the document; empty when it can.
std::string whatTheFormatCannotHold(const Document& doc, FREE_IMAGE_FORMAT format) {
    // Only JPEG is checked; an opaque transparency or mask is allowed, because saveDocument drops
    // the alpha for JPEG.
    if (format == FIF_JPEG && seeThrough(doc)) return "JPEG cannot store transparency; use .png or .tif";
    return std::string();
}

// The format and the place a document goes to at path, or why it cannot.
bool outputOf(const Document& doc, const std::string& path, FREE_IMAGE_FORMAT& format, std::string& error) {
    ensureFreeImage();
    struct stat st;
    // A path naming an existing folder is refused first; a failed stat, as for a file not yet
    // there, lets the checks go on.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = cannotWrite(path, "a folder; name the image file to write in it");
        return false;
    }
    format = writtenFormatOf(path);
    if (format == FIF_UNKNOWN) {
        error = cannotWrite(path, "not an image format photohost writes (.jpg, .png, .tif, .webp or .bmp)");
        return false;
    }
    const std::string unheld = whatTheFormatCannotHold(doc, format);
    if (!unheld.empty()) {
        error = cannotWrite(path, unheld);
        return false;
    }
    // The writable-place check comes after the name and content checks.
    const std::string refusal = image_io::outputRefusal(path);
    if (refusal.empty()) return true;
    error = cannotWrite(path, refusal);
    return false;
}

}  // namespace

// Runs every check that saveDocument runs before it starts work, so a caller can learn of a
// refusal before changing the document.
bool checkOutput(const Document& doc, const std::string& path, std::string& error) {
    FREE_IMAGE_FORMAT format;
    return outputOf(doc, path, format, error);
}

bool saveDocument(const Document& doc, const std::string& path, std::string& error, std::string* notice) {
    FREE_IMAGE_FORMAT fif;
    if (notice) notice->clear();
    if (!outputOf(doc, path, fif, error)) return false;
    // JPEG always gets a 24-bit bitmap; outputOf has already refused JPEG when any pixel is
    // see-through.
    const bool alpha = (doc.hasTransparency || doc.hasLayerMask) && fif != FIF_JPEG;
    // Writes 16-bit output only when the document is not 8-bit and the format accepts that export
    // type; otherwise, as for JPEG, it falls back to 8 bits, and float documents follow the same
    // rule.
    const bool wide = doc.depth != 8 && FreeImage_FIFSupportsExportType(fif, alpha ? FIT_RGBA16 : FIT_RGB16);
    Bitmap out(wide ? FreeImage_AllocateT(alpha ? FIT_RGBA16 : FIT_RGB16, doc.width, doc.height, alpha ? 64 : 48)
                    : FreeImage_Allocate(doc.width, doc.height, alpha ? 32 : 24));
    if (!out) {
        error = "not enough memory to save " + path;
        return false;
    }
    // Turns the composite into RGB. CMYK becomes (1 - C)(1 - K), so C 0.2 with K 0.5 gives 0.4,
    // and grey repeats its one value in all three channels.
    auto rgbAt = [&](int32 x, int32 y, double rgb[3]) {
        if (doc.mode == ColorMode::RGB) {
            for (int c = 0; c < 3; ++c) rgb[c] = doc.get(doc.composite[c], x, y);
        } else if (doc.mode == ColorMode::Gray) {
            rgb[0] = rgb[1] = rgb[2] = doc.get(doc.composite[0], x, y);
        } else {
            double k = doc.get(doc.composite[3], x, y);
            for (int c = 0; c < 3; ++c) rgb[c] = (1.0 - doc.get(doc.composite[c], x, y)) * (1.0 - k);
        }
    };
    for (int32 y = 0; y < doc.height; ++y) {
        BYTE* row = FreeImage_GetScanLine(out.get(), doc.height - 1 - y);
        for (int32 x = 0; x < doc.width; ++x) {
            double rgb[3];
            rgbAt(x, y, rgb);
            double a = 1.0;
            // Transparency and mask multiply, so 0.5 and 0.5 give an alpha of 0.25.
            if (doc.hasTransparency) a *= doc.get(doc.transparency, x, y);
            if (doc.hasLayerMask) a *= doc.get(doc.layerMask, x, y);
            // The bitmap uses the full 65535 range, unlike the document's 32768, so a stored
            // 16-bit sample of 32768 is written as 65535.
            auto to16 = [](double v) { return static_cast<WORD>(std::lround(clamp01(v) * 65535.0)); };
            auto to8 = [](double v) { return static_cast<BYTE>(std::lround(clamp01(v) * 255.0)); };
            if (wide && alpha) {
                auto* p = reinterpret_cast<FIRGBA16*>(row) + x;
                p->red = to16(rgb[0]), p->green = to16(rgb[1]), p->blue = to16(rgb[2]), p->alpha = to16(a);
            } else if (wide) {
                auto* p = reinterpret_cast<FIRGB16*>(row) + x;
                p->red = to16(rgb[0]), p->green = to16(rgb[1]), p->blue = to16(rgb[2]);
            } else {
                BYTE* p = row + x * (alpha ? 4 : 3);
                p[FI_RGBA_RED] = to8(rgb[0]), p[FI_RGBA_GREEN] = to8(rgb[1]), p[FI_RGBA_BLUE] = to8(rgb[2]);
                if (alpha) p[FI_RGBA_ALPHA] = to8(a);
            }
        }
    }
    // Writers keep the alpha of 32-bit bitmaps only when they are marked transparent.
    if (alpha && !wide) FreeImage_SetTransparent(out.get(), TRUE);
    // The bitmap leaves its owner only while restoreOrientation works on it and is owned again
    // before the next step, so every later return unloads it.
    FIBITMAP* finished = out.release();
    image_io::restoreOrientation(finished, fif, doc.metadata.get(), doc.loadedTurn);
    out.reset(finished);
    // The outcome is kept for the notice, which is set only after the write succeeds.
    const image_io::ProfileOutcome profile =
        image_io::attachProfile(out.get(), fif, doc.iccProfile.data(), doc.iccProfile.size());
    // The result is renamed over the file the path leads to: never over a
    // named pipe or a device named by mistake, never over a link itself.
    std::string why;
    if (!image_io::writeImageFile(out.get(), fif, image_io::saveFlagsFor(fif), path, why)) {
        error = cannotWrite(path, why);
        return false;
    }
    // A failed write returns above, so a notice is only ever set for a file that was written.
    if (notice && image_io::leftOut(profile))
        *notice = path + " is written without the photo's colour profile, which cannot be used with it";
    if (notice && profile == image_io::ProfileOutcome::ConvertedToSrgb)
        *notice = path + " is written in sRGB, converted through the photo's colour profile, which it cannot carry";
    return true;
}

}  // namespace host
