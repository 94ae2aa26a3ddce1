#include "library_messages.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace image_io {
namespace {

thread_local LoadMessages* tCurrent = nullptr;

enum class Meaning { Nothing, NotDecoded, DataEnded, MemoryShort };

// First match wins. module and text are matched as substrings, text in any
// case; null matches any. A message of FreeImage's or a libtiff error that
// names memory or a failed allocation says memory ran out. libtiff calls an
// error what it could not do, so every other libtiff error but FreeImage's
// tag look-ups fails the load; its warnings never do. FreeImage's own
// messages come with a load that failed anyway, or are notes, except the
// TIFF reader's after strips it could not read and libjpeg's warnings that
// the data ran out (the decoder fills the rest grey), which libtiff passes
// on as warnings for JPEG-compressed strips, and the PNG reader's: it
// passes on libpng's errors only (a CRC or zlib error in its compressed
// data, too little of it), each failing the load. libjpeg's warnings for
// sound files (extraneous bytes before a marker) say nothing. The messages
// that the data ran out (libjpeg's, and the PNG reader's when a read comes
// back short) also say why. FreeImage's messages name their format's reader
// as their module.
struct Rule {
    LoadMessages::Source source;
    const char* module;
    const char* text;
    Meaning meaning;
};
const Rule kRules[] = {
    {LoadMessages::Source::FreeImage, nullptr, "memory", Meaning::MemoryShort},
    {LoadMessages::Source::FreeImage, nullptr, "allocat", Meaning::MemoryShort},
    {LoadMessages::Source::TiffError, nullptr, "memory", Meaning::MemoryShort},
    {LoadMessages::Source::TiffError, nullptr, "allocat", Meaning::MemoryShort},
    {LoadMessages::Source::TiffError, "TIFFFieldWithTag", nullptr, Meaning::Nothing},
    {LoadMessages::Source::TiffError, nullptr, "No space for", Meaning::MemoryShort},
    {LoadMessages::Source::TiffError, nullptr, nullptr, Meaning::NotDecoded},
    {LoadMessages::Source::TiffWarning, nullptr, "Premature end of JPEG", Meaning::DataEnded},
    {LoadMessages::Source::TiffWarning, nullptr, "premature end of data segment", Meaning::DataEnded},
    {LoadMessages::Source::TiffWarning, nullptr, nullptr, Meaning::Nothing},
    {LoadMessages::Source::FreeImage, nullptr, "Image may be incomplete", Meaning::NotDecoded},
    {LoadMessages::Source::FreeImage, nullptr, "Premature end of JPEG file", Meaning::DataEnded},
    {LoadMessages::Source::FreeImage, nullptr, "premature end of data segment", Meaning::DataEnded},
    {LoadMessages::Source::FreeImage, "PNG", "Read error: invalid or corrupted PNG file", Meaning::DataEnded},
    {LoadMessages::Source::FreeImage, "PNG", nullptr, Meaning::NotDecoded},
    {LoadMessages::Source::FreeImage, nullptr, nullptr, Meaning::Nothing},
};

bool contains(const char* text, const char* part) {
    if (!part) return true;
    if (!text) return false;
    return strcasestr(text, part) != nullptr;
}

Meaning meaningOf(LoadMessages::Source source, const char* module, const char* text) {
    for (const Rule& rule : kRules)
        if (rule.source == source && contains(module, rule.module) && contains(text, rule.text)) return rule.meaning;
    return Meaning::Nothing;
}

void fromFreeImage(FREE_IMAGE_FORMAT format, const char* text) {
    if (tCurrent) tCurrent->take(LoadMessages::Source::FreeImage, FreeImage_GetFormatFromFIF(format), text);
}

void fromTiff(LoadMessages::Source source, const char* module, const char* format, va_list args) {
    if (!tCurrent) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tCurrent->take(source, module, text);
}
void tiffError(const char* module, const char* format, va_list args) {
    fromTiff(LoadMessages::Source::TiffError, module, format, args);
}
void tiffWarning(const char* module, const char* format, va_list args) {
    fromTiff(LoadMessages::Source::TiffWarning, module, format, args);
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_SetOutputMessage(fromFreeImage);
        TIFFSetErrorHandler(tiffError);
        TIFFSetWarningHandler(tiffWarning);
    });
}

}  // namespace

LoadMessages::LoadMessages() : outer_(tCurrent) {
    installHandlers();
    tCurrent = this;
}

LoadMessages::~LoadMessages() { tCurrent = outer_; }

void LoadMessages::take(Source source, const char* module, const char* text) {
    switch (meaningOf(source, module, text)) {
        case Meaning::Nothing: break;
        case Meaning::NotDecoded: notDecoded_ = true; break;
        case Meaning::DataEnded: notDecoded_ = dataEnded_ = true; break;
        case Meaning::MemoryShort: memoryShort_ = true; break;
    }
}

}  // namespace image_io
