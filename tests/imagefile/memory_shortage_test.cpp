// Memory running out while a file loads is a refusal with the loader's
// memory text in both loaders, never an exception that ends the process.
// Each case loads in a fresh process with little address space left.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "image_file_fixtures.h"
#include "scratch_dir.h"
#include "timed_child.h"

// GCC names an AddressSanitizer build by a macro; Clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define BUILT_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILT_WITH_ASAN 1
#endif
#endif

namespace {

enum Outcome { kRefusedForMemory = 0, kRefusedOtherwise = 1 };

// Loads path in each loader with roomMB of address space to spare; each must
// end with the outcome.
void expectBothLoadersUnderLimit(const std::string& path, int roomMB, Outcome outcome = kRefusedForMemory) {
    for (const char* loader : {"editor", "host"}) {
        SCOPED_TRACE(loader);
        const TimedChildRun run = runTimedChild({LOAD_UNDER_LIMIT, loader, path, std::to_string(roomMB)});
        ASSERT_TRUE(run.ended) << "still running after " << run.seconds << " s\n" << run.output;
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_EQ(run.status, outcome) << "0: refused for memory, 1: refused otherwise, 3: loaded\n" << run.output;
    }
}

// An 8-bit grey PNG of width x height black pixels, compressed row by row.
std::vector<unsigned char> blackGreyPng(uint32_t width, uint32_t height) {
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<unsigned char> row(width + 1, 0), compressed, out(1 << 16);
    for (uint32_t y = 0; y < height; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            compressed.insert(compressed.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::vector<unsigned char> header = be32s({width, height});
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
    return pngChunks({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                     {{"IHDR", header}, {"IDAT", compressed}, {"IEND", {}}});
}

TEST(ImageLoadingMemory, PixelsThatFitButNotTheirConversionAreARefusal) {
    // 128 MB of grey pixels load; their RGB copy (384 MB) and the editor's
    // floats (1.5 GB) do not fit in 384 MB more.
    ScratchDir dir;
    const std::string path = dir.write("large.png", blackGreyPng(16384, 8192));
    expectBothLoadersUnderLimit(path, 384);
}

// A file read whole for its check, larger than the memory left: the buffer's
// allocation throws. AddressSanitizer's operator new ends the process on a
// failed allocation instead of throwing, so this case is built only without
// it (the plain build runs it).
#ifndef BUILT_WITH_ASAN
TEST(ImageLoadingMemory, AFileTooLargeToReadWholeIsARefusal) {
    ScratchDir dir;
    std::vector<unsigned char> jpeg(size_t(96) << 20, 0);
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF, jpeg[3] = 0xE0;
    const std::string path = dir.write("large.jpg", jpeg);
    jpeg = {};
    expectBothLoadersUnderLimit(path, 48);
}
#endif

// A file larger than the library's memory streams take (32-bit sizes) is
// refused before it is read: here a sparse one of 4 GB and a byte, which
// does not fit in the room given. One byte less is the largest the library
// takes: that one is read, and its buffer is what does not fit (a failed
// allocation, so left out of the AddressSanitizer build as above).
TEST(ImageLoadingMemory, AFileLargerThanTheLibraryReadsIsRefusedUnread) {
    const struct {
        off_t size;
        Outcome outcome;
    } cases[] = {
        {off_t(UINT32_MAX) + 1, kRefusedOtherwise},
#ifndef BUILT_WITH_ASAN
        {off_t(UINT32_MAX), kRefusedForMemory},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ScratchDir dir;
        const std::string path = dir.write("big.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        expectBothLoadersUnderLimit(path, 64, c.outcome);
    }
}

}  // namespace
