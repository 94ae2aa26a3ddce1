#pragma once
// The IPTC block of a TIFF result. The image library's TIFF writer gives
// libtiff the block's length in four-byte units where libtiff counts bytes
// (as its reader takes them on the way in), so a written file keeps a
// quarter of the block; the block is set again, whole, in the encoded file.
#include <vector>

#include "encoded_stream.h"

namespace image_io {

// Sets the IPTC tag (33723) of the first directory of the encoded TIFF to
// block, byte for byte, through libtiff, which writes the directory anew
// after the file's end. False when libtiff cannot read or
// write the file (memory running out); the file is then not to be used.
bool setTiffIptc(EncodedStream& tiff, const std::vector<unsigned char>& block);

}  // namespace image_io
