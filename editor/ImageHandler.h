#pragma once
// Keeps, for one editing run, the source photograph, its colour profile and
// the file-level image data: checks an ICC profile with Little CMS and keeps
// a copy for the renderer; in file mode loads an image file with FreeImage
// into an RGB float image and prepares the result for saving (bitmap type and
// depth for the target file, the source's metadata with its orientation
// undone, the profile attached, the save flags).
#include <FreeImage.h>
#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_file_source.h"
#include "photo_file.h"
#include "pixel_copies.h"
#include "utils_image.h"

class ImageHandler {
public:
    ImageHandler() = default;
    virtual ~ImageHandler();
    ImageHandler(const ImageHandler&) = delete;
    ImageHandler& operator=(const ImageHandler&) = delete;

    // Checks profile bytes (none: sRGB) and keeps them when Little CMS can
    // parse them whole (icc_profile.h); otherwise drops the kept profile. A failure while copying
    // sets errorFlag and errorText.
    void LoadICCProfile(void* bytes, uint32_t count, bool& errorFlag, std::string& errorText);

    // Replaces the kept profile with a copy of count bytes (none drops it).
    void SaveICC(void* bytes, uint32_t count);

    // Hands out a new[] copy of the kept profile (delete[]ing the caller's
    // previous buffer) and clears iccChanged.
    void GetICC(unsigned char** buffer, unsigned* length);

    // Loads an image file, upright, into mainImage (RGB float, rows top-down)
    // and keeps its embedded profile. False for a file that does not load
    // (image_file_source.h); a file larger than image_io::sizeAllowed and
    // memory running out anywhere in loading also set the error. A file the
    // loader refused leaves its reason in refusedWhy, where it knows one.
    bool loadMainImage(std::string path, bool& errorFlag, std::string& errorText);

    // Converts outputRGBA into saveBitmap of the type the path's extension
    // asks for. False when there is no outputRGBA or no bitmap can be made.
    bool PrepareDataForSaving(std::string path, bool withAlpha);

    // Frees outputRGBA, readies saveBitmap for its format (photo_file.h: the
    // source's metadata and its stored orientation where the format keeps
    // the tag; the kept profile attached, or the pixels converted through it
    // to sRGB where it cannot go with them; savedProfile says which) and
    // chooses saveFlags.
    void SaveImageICC();

    // Returns the handler to its constructed state, except that dropping a
    // kept profile sets iccChanged, so the view follows to the next photo.
    void ClearImageData();

    image_template<float> mainImage{0, 0, 0, nullptr};
    // The loaded file's metadata on a 1 x 1 bitmap of its own (the pixels
    // are in mainImage), and the stored orientation the load turned the
    // photo upright by (1: none), undone or written as upright on saving.
    FIBITMAP* sourceBitmap = nullptr;
    int sourceTurn = 1;
    unsigned char* iccProfile = nullptr;
    uint32_t iccProfileSize = 0;
    bool iccChanged = false;
    cmsHPROFILE cmsProfile = nullptr;
    cmsHTRANSFORM cmsTransform = nullptr;
    int32_t saveFormat = FIF_UNKNOWN;
    FIBITMAP* saveBitmap = nullptr;
    float* outputRGBA = nullptr;
    int32_t saveFlags = 0;
    // What the last SaveImageICC did with the kept profile.
    image_io::ProfileOutcome savedProfile = image_io::ProfileOutcome::None;
    std::string refusedWhy;       // why the last loadMainImage's file was refused; "" when not known
};
