#pragma once
// Writing a file to a path the user named, the one way the editor's Save As
// and the stand-in host (its result and its recorded descriptor) do it:
// images encoded in memory first (the image library does not notice failed
// writes), then the bytes written beside the file and renamed over it the
// way copying onto it goes (platform::openOutputPlace): through links to the
// file they lead to, which keeps its permission bits, owner and group. A
// write that fails leaves neither a partial file nor a damaged earlier one.
#include <FreeImage.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_writing.h"

namespace image_io {

// A bitmap encoded in memory (encoded_stream.h: no byte of it left unset).
struct EncodedImage {
    std::vector<unsigned char> bytes;  // empty when encoding failed
    bool failed() const { return bytes.empty(); }
};

// The bitmap encoded as format with the library's save flags; a TIFF with
// the IPTC block of the bitmap's metadata whole (tiff_iptc.h).
EncodedImage encodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags);

// Why nothing is, or was, written at path, in the words photohost and the
// editor both say it: "a symbolic link to nothing", "not a regular file", a
// link another user planted in a shared folder (and where it lies on the
// way), another user's file in a sticky folder, "the file is larger than
// this process may write", or the system's reason.
std::string writeRefusalText(const std::string& path, const platform::WriteProblem& problem);

// Why path cannot be written, judged as writeFileBytes judges it before it
// writes; empty when it can.
std::string outputRefusal(const std::string& path);

// Replaces (or makes) the file path leads to with the bytes. False with why
// when it cannot be written; nothing changes then.
bool writeFileBytes(const std::string& path, const void* data, size_t size, std::string& why);

// Encodes the bitmap and replaces (or makes) the file path leads to with it.
// False with why when it cannot be encoded or written; nothing changes then.
bool writeImageFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& path,
                    std::string& why);

}  // namespace image_io
