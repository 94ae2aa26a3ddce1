// The peak resident memory of the editor's image handler loading a photo.
//   load-memory-bench make PATH   writes a 24-megapixel JPEG (6000 x 4000)
//   load-memory-bench PATH        loads it and prints the peak, whole and per pixel
// Run the two steps as separate processes, so writing the photo does not
// count in the peak of loading it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ImageHandler.h"

namespace {

// The resident memory now, from /proc.
long residentKilobytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int makePhoto(const char* path) {
    const int width = 6000, height = 4000;
    image_io::BitmapPtr bitmap(FreeImage_Allocate(width, height, 24));
    if (!bitmap) return 1;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap.get(), y);
        for (int x = 0; x < width; ++x) {
            row[x * 3 + FI_RGBA_RED] = BYTE(x * 255 / width);
            row[x * 3 + FI_RGBA_GREEN] = BYTE(y * 255 / height);
            row[x * 3 + FI_RGBA_BLUE] = BYTE((x ^ y) & 0xFF);
        }
    }
    return FreeImage_Save(FIF_JPEG, bitmap.get(), path, JPEG_QUALITYSUPERB) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return makePhoto(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: load-memory-bench [make] PATH\n");
        return 2;
    }
    const long before = residentKilobytes();
    ImageHandler handler;
    bool error = false;
    std::string text;
    const bool loaded = handler.loadMainImage(argv[1], error, text);
    const long peak = peakKilobytes(), held = residentKilobytes();
    const double pixels = double(handler.mainImage.width) * handler.mainImage.height;
    auto perPixel = [&](long kilobytes) { return pixels > 0 ? (kilobytes - before) * 1024.0 / pixels : 0.0; };
    std::printf("loaded %s (%d x %d): peak %.0f MB (%.1f bytes a pixel over the start), held after loading "
                "%.0f MB (%.1f bytes a pixel)\n",
                loaded ? "yes" : "no", handler.mainImage.width, handler.mainImage.height, peak / 1024.0,
                perPixel(peak), held / 1024.0, perPixel(held));
    handler.ClearImageData();
    return loaded ? 0 : 1;
}
