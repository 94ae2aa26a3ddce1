// product-bench: each product over a large photo (6000 x 4000, 24 megapixels,
// by default), warm (kernels already built), through the exported interface
// and through photohost without a dialog.
//
//   product-bench [--width W --height H] [--product Pellaro|Ornilla]
//
// Exported interface, in a child process of its own, the photo twice: the
// first large call of a process also pays for memory the process has never
// touched. For the second: the total time of processImageFromArray split by
// the progress calls into the time before the first tile (conversion, face
// size, display image), the tiled network pass and the time after it
// (post-processing, blend, RGBA result written into the caller's buffer); the
// network alone (one tile through the facade, times the tile count) and
// everything else; the child's peak resident memory, which includes the
// caller's float RGBA photo. photohost: the wall time and peak resident memory
// of the whole process and, measured apart, the PNG reading and writing it
// includes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TessaronClass.h"
#include "engine_log.h"
#include "host_document.h"

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Product {
    const char* name;
    const char* bundle;
    const char* library;
    const char* network;  // resource name of the product network
    int tile, step;
};

const Product kProducts[] = {
    {"Pellaro", PELLARO_BUNDLE, "Pellaro.so", "Pellaro", 640, 512},
    {"Ornilla", ORNILLA_BUNDLE, "Ornilla.so", "segmentationOrnilla", 480, 384},
};

// A light face with two dark-pupilled, reddish-white eyes on a darker
// background, with a little seeded noise, in 0..1.
void portraitPixel(int x, int y, int width, int height, uint32_t& seed, float rgb[3]) {
    const float cx = width * 0.5f, cy = height * 0.45f, rx = width * 0.22f, ry = height * 0.33f;
    rgb[0] = 0.25f, rgb[1] = 0.3f, rgb[2] = 0.35f;
    const float fx = (x - cx) / rx, fy = (y - cy) / ry;
    if (fx * fx + fy * fy < 1.0f) {
        rgb[0] = 0.85f, rgb[1] = 0.65f, rgb[2] = 0.55f;
        for (float ex : {cx - rx * 0.4f, cx + rx * 0.4f}) {
            const float dx = (x - ex) / (rx * 0.16f), dy = (y - (cy - ry * 0.15f)) / (ry * 0.07f);
            const float d = dx * dx + dy * dy;
            if (d < 0.12f) rgb[0] = rgb[1] = rgb[2] = 0.08f;
            else if (d < 1.0f) rgb[0] = 0.92f, rgb[1] = 0.82f, rgb[2] = 0.8f;
        }
    }
    for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        rgb[c] = std::clamp(rgb[c] + ((seed >> 8) / 16777216.0f - 0.5f) * 0.04f, 0.0f, 1.0f);
    }
}

// Fills rgba (resized as needed, so a second fill reuses the buffer).
void fillPhotoRGBA(std::vector<float>& rgba, int width, int height) {
    rgba.resize(size_t(width) * height * 4);
    uint32_t seed = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = &rgba[(size_t(y) * width + x) * 4];
            portraitPixel(x, y, width, height, seed, p);
            p[3] = 1.0f;
        }
}

host::Document makePhotoDocument(int width, int height) {
    host::Document doc = host::makeDocument(width, height, 8, host::ColorMode::RGB);
    uint32_t seed = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            portraitPixel(x, y, width, height, seed, rgb);
            for (int c = 0; c < 3; ++c) doc.composite[c].bytes[size_t(y) * width + x] = uint8_t(rgb[c] * 255.0f + 0.5f);
        }
    return doc;
}

// Progress calls of one processImageFromArray.
struct Progress {
    Clock::time_point first, last;
    int calls = 0;
};
Progress gProgress;
void onProgress(void*, float) {
    const Clock::time_point now = Clock::now();
    if (gProgress.calls++ == 0) gProgress.first = now;
    gProgress.last = now;  // the 100 % call comes last
}

// The product network on a facade of the bench's own.
struct ProductNetwork {
    std::vector<char> bytes;
    Tessaron facade;
    explicit ProductNetwork(const Product& product) : facade(0, product.network, ModelSystemOpenCL) {
        std::ifstream in(std::string(product.bundle) + "/Contents/Resources/" + product.network + ".cnn",
                         std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.empty() || !facade.loadModel(bytes.data(), unsigned(bytes.size()), "", "")) bytes.clear();
    }
};

// The time of one t x t tile through the product network.
double networkSecondsPerTile(const Product& product, int width, int height) {
    ProductNetwork net(product);
    Tessaron& facade = net.facade;
    if (net.bytes.empty()) return -1.0;
    const int t = product.tile;
    std::vector<float> tile(size_t(t) * t * 3);
    uint32_t seed = 7;
    for (int y = 0; y < t; ++y)
        for (int x = 0; x < t; ++x) portraitPixel(x + (width - t) / 2, y + (height - t) / 2, width, height, seed,
                                                  &tile[(size_t(y) * t + x) * 3]);
    double best = 1e30;
    for (int run = 0; run < 4; ++run) {  // run 0 builds or loads the program
        const Clock::time_point start = Clock::now();
        if (!facade.predictFloat(tile.data(), t, t, 3, false, true)) return -1.0;
        if (run > 0) best = std::min(best, secondsSince(start));
    }
    return best;
}

// Runs body in a child process; returns its output and peak resident memory (MB).
template <typename Body>
bool inChild(Body body, std::string& output, double& peakMegabytes) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == ssize_t(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    peakMegabytes = usage.ru_maxrss / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string format(const char* pattern, double a = 0, double b = 0, double c = 0, double d = 0, double e = 0,
                   double f = 0) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e, f);
    return text;
}

std::string exportedRun(const Product& product, int width, int height) {
    const std::string library = std::string(product.bundle) + "/Contents/Linux/" + product.library;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::string("cannot load ") + library + "\n";
    using Create = void* (*)();
    using Process = int (*)(void*, float*, int, int, int, bool, float, float, void (*)(void*, float));
    using Clear = void (*)(void*);
    auto create = reinterpret_cast<Create>(dlsym(handle, "createInstance"));
    auto process = reinterpret_cast<Process>(dlsym(handle, "processImageFromArray"));
    auto clear = reinterpret_cast<Clear>(dlsym(handle, "clearInstance"));
    if (!create || !process || !clear) return "missing exports\n";
    void* instance = create();
    if (!instance) return "createInstance failed\n";

    // A small photo first, so that both networks' programs are built or loaded.
    std::vector<float> small;
    fillPhotoRGBA(small, 640, 480);
    if (process(instance, small.data(), 640, 480, 0, false, 1.0f, 1.0f, nullptr) != 0) return "warm-up failed\n";

    // The photo twice: the first large call of a process also pays for memory
    // the process has never touched; the second is a further photo.
    std::vector<float> photo;
    double firstTotal = 0;
    Clock::time_point start, end;
    for (int call = 0; call < 2; ++call) {
        fillPhotoRGBA(photo, width, height);
        gProgress = Progress{};
        start = Clock::now();
        const int status = process(instance, photo.data(), width, height, 0, false, 1.0f, 1.0f, onProgress);
        end = Clock::now();
        if (status != 0 || gProgress.calls < 2) return "processImageFromArray failed\n";
        if (call == 0) firstTotal = std::chrono::duration<double>(end - start).count();
    }
    clear(instance);

    const int tiles = gProgress.calls - 1;
    const double total = std::chrono::duration<double>(end - start).count();
    const double before = std::chrono::duration<double>(gProgress.first - start).count();
    const double pass = std::chrono::duration<double>(gProgress.last - gProgress.first).count();
    const double after = std::chrono::duration<double>(end - gProgress.last).count();
    const double perTile = networkSecondsPerTile(product, width, height);
    const double network = perTile * tiles;

    // The tiled pass through the facade alone, at the reduction the product chose.
    int factor = 1;
    while (factor < 25 && int64_t((width + product.step * factor - 1) / (product.step * factor)) *
                                  ((height + product.step * factor - 1) / (product.step * factor)) > tiles)
        ++factor;
    std::vector<float> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = photo[i * 4 + c];
    ProductNetwork net(product);
    const Clock::time_point facadeStart = Clock::now();
    const bool facadeRan = net.facade.predictByTilesFloat(rgb.data(), width, height, 3, product.tile, product.step,
                                                          -factor, nullptr, nullptr) != nullptr;
    const double facadePass = secondsSince(facadeStart);
    return format("  exported interface, first photo of the process: total %.2f s\n", firstTotal) +
           format("  exported interface, a further photo: total %.2f s = before the tiles %.2f + tiled pass %.2f"
                  " + after %.2f\n",
                  total, before, pass, after) +
           format("    %.0f tiles; network alone %.2f s (%.4f s per tile); tiled pass / network %.2f\n", tiles,
                  network, perTile, pass / network) +
           format("    the same tiled pass through the facade alone (reduction %.0f): %.2f s\n", factor,
                  facadeRan ? facadePass : -1.0) +
           format("    everything but the network %.2f s (%.0f %% of the total)\n", total - network,
                  100.0 * (total - network) / total);
}

std::string photohostRun(const Product& product, const std::string& in, const std::string& out, double& seconds) {
    const std::string host = PHOTOHOST;
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
        execl(host.c_str(), host.c_str(), "--plugin", product.bundle, "--in", in.c_str(), "--out", out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const Clock::time_point start = Clock::now();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "  photohost failed\n";
    return format("  photohost: total %.2f s, peak resident memory %.0f MB\n", seconds, usage.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 6000, height = 4000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--width") width = std::atoi(argv[i + 1]);
        else if (arg == "--height") height = std::atoi(argv[i + 1]);
        else if (arg == "--product") only = argv[i + 1];
    }
    if (width < 64 || height < 64 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: product-bench [--width W --height H] [--product Pellaro|Ornilla]\n");
        return 2;
    }
    errorCallback = &collectErrorMessage;
    const double photoMegabytes = double(width) * height * 4 * sizeof(float) / (1 << 20);
    std::printf("photo %d x %d (%.1f MP), as float RGBA %.0f MB\n", width, height, width * height / 1e6,
                photoMegabytes);

    // The photo as an 8-bit PNG for photohost, and what reading and writing it costs.
    char folder[] = "/tmp/product-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string in = std::string(folder) + "/photo.png", out = std::string(folder) + "/result.png";
    std::string error;
    if (!host::saveDocument(makePhotoDocument(width, height), in, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Clock::time_point start = Clock::now();
    host::Document doc;
    if (!host::loadDocument(in, 0, host::ColorMode::RGB, doc, error)) return 1;
    const double reading = secondsSince(start);
    start = Clock::now();
    if (!host::saveDocument(doc, out, error)) return 1;
    const double writing = secondsSince(start);
    doc = host::Document{};

    std::fflush(stdout);  // children must not inherit buffered lines
    for (const Product& product : kProducts) {
        if (!only.empty() && only != product.name) continue;
        std::printf("%s (tile %d, step %d):\n", product.name, product.tile, product.step);
        std::fflush(stdout);
        std::string text;
        double peak = 0;
        if (!inChild([&] { return exportedRun(product, width, height); }, text, peak)) text += "  the run failed\n";
        std::printf("%s    peak resident memory %.0f MB (%.2f x the photo as float RGBA)\n", text.c_str(), peak,
                    peak / photoMegabytes);
        std::fflush(stdout);
        double seconds = 0;
        std::printf("%s", photohostRun(product, in, out, seconds).c_str());
        std::printf("    of which PNG reading %.2f s and writing %.2f s (measured apart)\n", reading, writing);
        std::fflush(stdout);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    return 0;
}
