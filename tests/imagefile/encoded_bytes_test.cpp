// An encoded result holds only bytes its writer put there: a gap a writer
// leaves by seeking past the end (libtiff starts a directory on an even
// offset) is zeros, never what the heap held before.
#include <FreeImage.h>
#include <malloc.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "encoded_stream.h"
#include "image_writing.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(EncodedBytes, AGapPastTheEndIsZeros) {
    image_io::EncodedStream stream;
    const unsigned char head[3] = {1, 2, 3}, tail[2] = {8, 9};
    ASSERT_TRUE(stream.write(head, sizeof head));
    ASSERT_TRUE(stream.seek(4, SEEK_CUR));
    ASSERT_TRUE(stream.write(tail, sizeof tail));
    EXPECT_EQ(stream.bytes(), (Bytes{1, 2, 3, 0, 0, 0, 0, 8, 9}));
    // Back over what is there: written over, the length kept.
    ASSERT_TRUE(stream.seek(-3, SEEK_END));
    ASSERT_TRUE(stream.write(head, 1));
    EXPECT_EQ(stream.bytes(), (Bytes{1, 2, 3, 0, 0, 0, 1, 8, 9}));
    EXPECT_FALSE(stream.seek(-10, SEEK_END)) << "before the start";
    unsigned char read[4] = {};
    ASSERT_TRUE(stream.seek(5, SEEK_SET));
    EXPECT_EQ(stream.read(read, sizeof read), 4u);
    EXPECT_EQ(Bytes(read, read + 4), (Bytes{0, 1, 8, 9}));
    EXPECT_EQ(stream.read(read, sizeof read), 0u) << "at the end";
}

// The bitmap encoded while freshly allocated memory holds the given byte.
Bytes encodedWithHeapFilledBy(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int fill) {
    // glibc fills each new block with the complement of the perturb byte
    // (a no-op under the sanitizers, whose allocator fills blocks itself).
    mallopt(M_PERTURB, fill ^ 0xFF);
    image_io::EncodedImage encoded = image_io::encodeImage(bitmap, format, 0);
    mallopt(M_PERTURB, 0);
    return encoded.bytes;
}

// Every format a result is written in, from a bitmap whose pixel data ends
// on an odd offset: the same bitmap gives the same bytes, whatever the heap
// held. A TIFF's directory used to follow a byte of the heap.
TEST(EncodedBytes, AResultIsTheSameBytesWhateverTheHeapHeld) {
    FIBITMAP* bitmap = FreeImage_Allocate(37, 29, 24);
    ASSERT_NE(bitmap, nullptr);
    for (unsigned y = 0; y < 29; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, int(y));
        for (unsigned x = 0; x < 37 * 3; ++x) row[x] = BYTE(x * 7 + y * 13);
    }
    for (FREE_IMAGE_FORMAT format : {FIF_TIFF, FIF_PNG, FIF_JPEG, FIF_WEBP, FIF_BMP}) {
        SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
        const Bytes first = encodedWithHeapFilledBy(bitmap, format, 0xAA);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(encodedWithHeapFilledBy(bitmap, format, 0x55), first);
    }
    FreeImage_Unload(bitmap);
}

}  // namespace
