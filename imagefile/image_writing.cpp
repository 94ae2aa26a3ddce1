/*
 * Encodes bitmaps in memory and writes bytes to a path through the platform's output-place calls,
 * turning each refusal into words. encodeImage saves through an EncodedStream and, for a TIFF,
 * then sets the IPTC block built by iptcRecords; an empty result counts as failure. writeImageFile
 * looks up the output place before encoding, so a refused path is reported without encoding, and
 * then writes at that same place. writeFileBytes and outputRefusal use the same lookup with the
 * umask's mode.
 */
#include "image_writing.h"

#include <cstring>
#include <new>
#include <vector>

#include "encoded_stream.h"
#include "iptc_records.h"
#include "tiff_iptc.h"

namespace image_io {
namespace {

// A TIFF's IPTC block as the bitmap's metadata gives it, whole (tiff_iptc.h).
bool iptcWhole(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, EncodedStream& encoded) {
    // Only a TIFF gets the IPTC step; any other format passes it as done.
    if (format != FIF_TIFF) return true;
    try {
        const std::vector<unsigned char> block = iptcRecords(bitmap);
        // An empty block means no datasets to carry, which still counts as success.
        return block.empty() || setTiffIptc(encoded, block);
    } catch (const std::bad_alloc&) {
        // Running out of memory while building the block fails the encoding instead of unwinding
        // out of it.
        return false;
    }
}

}  // namespace

EncodedImage encodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
    EncodedImage encoded;
    EncodedStream stream;
    // The && chain sets the IPTC block only after a successful save, and an empty stream is
    // refused, since EncodedImage::failed means empty bytes.
    if (FreeImage_SaveToHandle(format, bitmap, EncodedStream::io(), &stream, flags) &&
        iptcWhole(bitmap, format, stream) && !stream.bytes().empty()) {
        encoded.bytes = stream.release();
    }
    return encoded;
}

namespace {

using platform::WriteRefusal;

// Two reasons share "Permission denied"; a reason missing from this table falls back to the
// system's text for problem.error.
const struct {
    WriteRefusal reason;
    const char* text;
} kRefusalTexts[] = {
    {WriteRefusal::LinkToNothing, "a symbolic link to nothing"},
    {WriteRefusal::PlantedLink,
     "a symbolic link that another user made in a folder everyone may write; it is not followed"},
    {WriteRefusal::TooManyLinks, "Too many levels of symbolic links"},
    {WriteRefusal::NotARegularFile, "not a regular file"},
    {WriteRefusal::FileNotWritable, "Permission denied"},
    {WriteRefusal::StickyFolder,
     "another user's file in a sticky folder; only its owner or the folder's owner may replace it"},
    {WriteRefusal::FolderNotWritable, "Permission denied"},
    {WriteRefusal::ReadOnlyFileSystem, "Read-only file system"},
    {WriteRefusal::MissingFolder, "No such file or directory"},
    {WriteRefusal::NotAFolder, "Not a directory"},
    {WriteRefusal::TooLarge, "the file is larger than this process may write"},
};

// Where a write to path goes: platform::openOutputPlace with the umask's
// mode for a new file.
platform::OutputPlace outputPlace(const std::string& path) {
    return platform::openOutputPlace(path, platform::defaultFileMode());
}

}  // namespace

std::string writeRefusalText(const std::string& path, const platform::WriteProblem& problem) {
    const char* text = nullptr;
    for (const auto& entry : kRefusalTexts)
        if (entry.reason == problem.reason) text = entry.text;
    if (!text) return std::strerror(problem.error);
    // Only a planted link gets its place named, and not when the link is the path itself.
    if (problem.reason != WriteRefusal::PlantedLink || problem.link == path) return text;
    // A folder on the path as written, or a link one of its links leads to.
    if (path.compare(0, problem.link.size() + 1, problem.link + "/") == 0) return problem.link + " is " + text;
    return "it leads to " + problem.link + ", " + text;
}

std::string outputRefusal(const std::string& path) {
    const platform::OutputPlace place = outputPlace(path);
    return place.problem.refused() ? writeRefusalText(path, place.problem) : std::string();
}

namespace {

// Writes the bytes at the place the path led to; false with why.
bool writeAtPlace(const std::string& path, const platform::OutputPlace& place, const void* data, size_t size,
                  std::string& why) {
    const platform::WriteProblem problem = platform::replaceAtOutputPlace(place, data, size);
    if (!problem.refused()) return true;
    why = writeRefusalText(path, problem);
    return false;
}

}  // namespace

bool writeFileBytes(const std::string& path, const void* data, size_t size, std::string& why) {
    return writeAtPlace(path, outputPlace(path), data, size, why);
}

bool writeImageFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& path,
                    std::string& why) {
    const platform::OutputPlace place = outputPlace(path);
    if (place.problem.refused()) {
        why = writeRefusalText(path, place.problem);
        return false;
    }
    const EncodedImage encoded = encodeImage(bitmap, format, flags);
    if (encoded.failed()) {
        why = std::string("the image library could not encode it as ") + FreeImage_GetFormatFromFIF(format);
        return false;
    }
    return writeAtPlace(path, place, encoded.bytes.data(), encoded.bytes.size(), why);
}

}  // namespace image_io
