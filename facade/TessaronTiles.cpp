// Tiled prediction: the network runs over a large image in overlapping square
// tiles. Each tile is cut with a margin around its core (edge pixels repeated
// where it reaches past the image), optionally reduced before the network
// sees it and enlarged after, and only its core goes into the result, so the
// seams lie where every tile had context on all sides.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "TessaronClass.h"
#include "image_resampling.h"
#include "owned_image.h"
#include "parallel_for.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

const char* const kRamText = "Not enough RAM to process the image. Please try to downscale the image or add more RAM\n";
const char* const kRamLogText = "Not enough RAM to process the image. Please try to downscale the image or add more ram";
const char* const kRescalingText = "Tessaron error - failed to allocate memory for rescaling";
const char* const kZeroChannelsText = "\nModel returned 0 channels\n";
const char* const kBadTilingText = "Tessaron error - invalid tile size, step or downscale";
const char* const kBadImageText = "Tessaron error - invalid input image";

// Float tiled predictions running in the plug-in, shared by every facade.
std::atomic<int32_t> enterCount{0};

// Admits one float tiled prediction at a time; a second one is refused, not
// queued. The count goes down again on every way out of the prediction.
class EntryGuard {
public:
    EntryGuard() {
        int32_t seen = enterCount.load();
        do {
            if (seen > 0) throw TessaronException();
        } while (!enterCount.compare_exchange_weak(seen, seen + 1));
    }
    ~EntryGuard() { enterCount.fetch_sub(1); }
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;
};

// The tile grid of one call, in image pixels unless noted.
struct TileGrid {
    int64_t factor = 1;   // reduction factor K
    int64_t network = 0;  // tile side the network sees (t)
    int64_t core = 0;     // core side and tile pitch (S = s x K)
    int64_t size = 0;     // tile side (T = t x K)
    int64_t margin = 0;   // (T - S) / 2 on each side of the core
    int64_t rows = 0;
    int64_t cols = 0;
    float total = 0.0f;   // tile count / 100, the progress divisor
};

// False for a tile or step that is not positive, a step above the tile, or a
// reduced tile whose full size does not fit the image record.
bool makeTileGrid(int64_t width, int64_t height, int tile, int step, int downscale, TileGrid& grid) {
    if (tile <= 0 || step <= 0 || step > tile) return false;
    grid.factor = downscale == 0 ? 1 : std::llabs(static_cast<int64_t>(downscale));
    grid.network = tile;
    grid.core = static_cast<int64_t>(step) * grid.factor;
    grid.size = static_cast<int64_t>(tile) * grid.factor;
    if (grid.size > std::numeric_limits<int32_t>::max()) return false;
    grid.margin = (grid.size - grid.core) / 2;
    grid.rows = (height + grid.core - 1) / grid.core;
    grid.cols = (width + grid.core - 1) / grid.core;
    grid.total = static_cast<float>(grid.rows * grid.cols) / 100.0f;
    return true;
}

bool fitsImageRecord(int64_t width, int64_t height, int64_t channels) {
    const int64_t most = std::numeric_limits<int32_t>::max();
    return width <= most && height <= most && channels <= most;
}

// Fills a size x size tile whose top-left pixel lies at (originX, originY) of
// the image; coordinates outside the image are clamped to its edge, so the
// edge rows and columns repeat into the margins.
template <typename Sample, typename Convert>
void fillTileClamped(const Sample* image, int64_t width, int64_t height, int64_t channels, int64_t originX,
                     int64_t originY, float* tile, int64_t size, Convert convert) {
    parallelFor(size, 16, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t i = firstRow; i < endRow; ++i) {
            const int64_t y = std::clamp<int64_t>(originY + i, 0, height - 1);
            const Sample* row = image + y * width * channels;
            float* out = tile + i * size * channels;
            for (int64_t j = 0; j < size; ++j) {
                const int64_t x = std::clamp<int64_t>(originX + j, 0, width - 1);
                const Sample* pixel = row + x * channels;
                for (int64_t k = 0; k < channels; ++k) out[j * channels + k] = convert(pixel[k]);
            }
        }
    });
}

// Copies the core of a patch (row length patchWidth pixels, the core starting
// at (margin, margin)) to (x0, y0) of the result, cut at the result's edges.
template <typename Sample>
void pasteCore(const Sample* patch, int64_t patchWidth, int64_t margin, int64_t core, image_template<Sample>& result,
               int64_t x0, int64_t y0) {
    const int64_t channels = result.numChannels;
    const int64_t pasteWidth = std::min<int64_t>(core, result.width - x0);
    const int64_t pasteHeight = std::min<int64_t>(core, result.height - y0);
    parallelFor(pasteHeight, 32, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t k = firstRow; k < endRow; ++k) {
            const Sample* from = patch + ((margin + k) * patchWidth + margin) * channels;
            Sample* to = result.data + ((y0 + k) * result.width + x0) * channels;
            std::memcpy(to, from, static_cast<size_t>(pasteWidth * channels) * sizeof(Sample));
        }
    });
}

// Index of the first channel holding each pixel's largest value.
void convertArgmax(const float* patch, int64_t pixels, int64_t channels, unsigned char* out) {
    for (int64_t p = 0; p < pixels; ++p) {
        const float* pixel = patch + p * channels;
        int64_t best = 0;
        for (int64_t k = 1; k < channels; ++k)
            if (pixel[k] > pixel[best]) best = k;
        out[p] = static_cast<unsigned char>(best);
    }
}

// v x scale rounded half up into 0..255. Compared in float before the
// conversion so that out-of-range and NaN samples saturate instead of
// overflowing the integer conversion.
void convertToBytes(const float* patch, int64_t samples, float scale, unsigned char* out) {
    for (int64_t i = 0; i < samples; ++i) {
        const float value = patch[i] * scale + 0.5f;
        if (!(value >= 1.0f)) out[i] = 0;
        else if (value >= 255.0f) out[i] = 255;
        else out[i] = static_cast<unsigned char>(static_cast<int>(value));
    }
}

// True when the engine's run gave t x t x n floats, as the tile's paste
// reads. A network that ends smaller than its input (strides, pooling,
// "gavg", "dens") cannot be run in tiles: its result counts as none.
bool givesWholeTile(ModelLogic& engine, const float* output, int n, int64_t t) {
    int width = 0, height = 0;
    return output && n > 0 && engine.getResultSize(width, height) && width == t && height == t;
}

// Reduces the tile by K for the network; with a negative downscale the
// detail the reduction removes is kept in residue. False when the reduced
// tile cannot be allocated.
bool reduceForNetwork(const image_template<float>& tile, int64_t factor, int downscale, OwnedImage<float>& reduced,
                      OwnedImage<float>& residue) {
    if (downscale < 0) {
        imageNonDestructiveDownscale(tile, static_cast<int>(factor), reduced.image, residue.image);
    } else {
        imageDownscale(tile, static_cast<int>(factor), reduced.image);
    }
    return !reduced.empty();
}

// Enlarges the network's t x t output back to the tile's size, putting back
// the residue's detail when there is one. False when it cannot be allocated.
bool enlargeOutput(const float* output, int64_t network, int channels, int64_t factor, const OwnedImage<float>& residue,
                   OwnedImage<float>& enlarged) {
    image_template<float> small{static_cast<int32_t>(network), static_cast<int32_t>(network), channels,
                                const_cast<float*>(output)};
    return imageNonDestructiveUpsampleInto(small, residue.image, static_cast<int>(factor), enlarged.image);
}

}  // namespace

float* Tessaron::predictByTilesFloat(const float* image, unsigned int width, unsigned int height,
                                     unsigned int channels, int tile, int step, int downscale,
                                     TessaronProgress progress, void* user) {
    log("*predictByTilesFloat start");
    EntryGuard guard;
    if (!modelLogic) return nullptr;

    TileGrid grid;
    if (!makeTileGrid(width, height, tile, step, downscale, grid)) {
        errorText += kBadTilingText;
        return nullptr;
    }
    const int64_t W = width, H = height, C = channels;
    if (!fitsImageRecord(W, H, C) || (!image && grid.rows * grid.cols > 0)) {
        errorText += kBadImageText;
        return nullptr;
    }
    const int64_t K = grid.factor, T = grid.size, t = grid.network;

    try {
        // The working images live for the whole call: every tile has the same
        // size, so each keeps its buffer from the first tile on. A reduced
        // tile is made straight from the photograph and its output enlarged
        // straight into the result, only where its core lies; the full-size
        // tile is filled only when the network sees it as it is (K = 1).
        OwnedImage<float> tileImage, reduced;
        int64_t begun = 0;
        for (int64_t r = 0; r < grid.rows; ++r) {
            for (int64_t c = 0; c < grid.cols; ++c) {
                const int64_t x0 = c * grid.core, y0 = r * grid.core;
                if (K < 2 && tileImage.empty() &&
                    !tileImage.image.allocate(static_cast<int>(T), static_cast<int>(T), static_cast<int>(C))) {
                    errorText += kRamText;
                    log(kRamLogText);
                    return nullptr;
                }
                if (progress && progress(user, static_cast<float>(begun) / grid.total)) return nullptr;
                ++begun;

                const float* input = nullptr;
                if (K >= 2) {
                    if (!imageDownscaleWindow(image, W, H, C, x0 - grid.margin, y0 - grid.margin, T,
                                              static_cast<int>(K), reduced.image)) {
                        errorText += kRescalingText;
                        return nullptr;
                    }
                    input = reduced.image.data;
                } else {
                    fillTileClamped(image, W, H, C, x0 - grid.margin, y0 - grid.margin, tileImage.image.data, T,
                                    [](float v) { return v; });
                    input = tileImage.image.data;
                }

                modelLogic->invalidateCache();
                log("*** Processing tile " + std::to_string(c) + "x" + std::to_string(r));
                int n = 0;
                const float* output = nullptr;
                try {
                    output = modelLogic->runModel(input, static_cast<unsigned>(t), static_cast<unsigned>(t),
                                                  channels, &n);
                } catch (const std::exception& e) {
                    errorText += std::string("Exception in runModel ") + e.what();
                    log("PredictByTilesFloat exception! Quitting");
                    return nullptr;
                }
                if (!givesWholeTile(*modelLogic, output, n, t)) {
                    errorText += kZeroChannelsText;
                    log("PredictByTilesFloat Model returned 0 channels");
                    return nullptr;
                }

                if (!floatResult.realloc(static_cast<int>(W), static_cast<int>(H), n)) {
                    errorText += kRamText;
                    log(kRamLogText);
                    return nullptr;
                }
                const int64_t pasteWidth = std::min<int64_t>(grid.core, W - x0);
                const int64_t pasteHeight = std::min<int64_t>(grid.core, H - y0);
                if (K >= 2) {
                    const EnlargedCore core{output, downscale < 0 ? reduced.image.data : nullptr,
                                            t, K, grid.margin, x0, y0, pasteWidth, pasteHeight};
                    imagePasteEnlargedCore(core, image, C, floatResult);
                } else {
                    // At K = 1 the core is pasted straight from the engine's buffer.
                    pasteCore(output, T, grid.margin, grid.core, floatResult, x0, y0);
                }
            }
        }
        tileImage.release();

        if (progress) progress(user, 100.0f);
        // Counted on the stored value, so runs in other processes are not lost.
        tilesSplitCount = incrementRegInt(settings::kFacadeSection, settings::kTilesSplit);
        setToReg(settings::kFacadeSection, settings::kDevice, modelLogic->getNNEngineInformation(settingsDomain.c_str(), nullptr));
        if (floatResult.data) log("PredictByTilesFloat Done, returning " + std::to_string(floatResult.data[0]));
        return floatResult.data;
    } catch (const std::exception& e) {
        const std::string text = std::string("Exception in predictByTilesFloat: ") + e.what();
        errorText += text;
        log(text);
        return nullptr;
    }
}

unsigned char* Tessaron::predictByTiles(const unsigned char* image, unsigned int width, unsigned int height,
                                        unsigned int channels, int tile, int step, bool argmax, float inScale,
                                        float outScale, int downscale, TessaronProgress progress, void* user) {
    if (!modelLogic) return nullptr;

    TileGrid grid;
    if (!makeTileGrid(width, height, tile, step, downscale, grid)) {
        errorText += kBadTilingText;
        return nullptr;
    }
    const int64_t W = width, H = height, C = channels;
    // The photograph is read as 3 bytes per pixel into a tile of C channels.
    if (!fitsImageRecord(W, H, C) || C != 3) {
        errorText += kBadImageText;
        return nullptr;
    }
    const int64_t K = grid.factor, T = grid.size, t = grid.network;

    try {
        OwnedImage<float> tileImage, reduced, residue, enlarged;
        OwnedImage<unsigned char> bytes;
        int64_t begun = 0;
        for (int64_t r = 0; r < grid.rows; ++r) {
            for (int64_t c = 0; c < grid.cols; ++c) {
                const int64_t x0 = c * grid.core, y0 = r * grid.core;
                if (progress && progress(user, static_cast<float>(begun) / grid.total)) return nullptr;
                ++begun;
                if (tileImage.empty()) {
                    if (!tileImage.image.allocate(static_cast<int>(T), static_cast<int>(T), static_cast<int>(C)))
                        return nullptr;
                    // Without an image the tile is never filled; it must not hold stale memory.
                    std::fill_n(tileImage.image.data, T * T * C, 0.0f);
                }
                if (image) {
                    fillTileClamped(image, W, H, C, x0 - grid.margin, y0 - grid.margin, tileImage.image.data, T,
                                    [inScale](unsigned char v) { return static_cast<float>(v) * inScale; });
                }

                const float* input = tileImage.image.data;
                if (K >= 2) {
                    if (!reduceForNetwork(tileImage.image, K, downscale, reduced, residue)) {
                        errorText += kRescalingText;
                        return nullptr;
                    }
                    input = reduced.image.data;
                }

                if (!modelLogic->isLoaded()) {
                    errorText += "Tessaron error: model not loaded, can't predict";
                    return nullptr;
                }
                modelLogic->invalidateCache();
                int n = 0;
                const float* output = nullptr;
                try {
                    output = modelLogic->runModel(input, static_cast<unsigned>(t), static_cast<unsigned>(t),
                                                  channels, &n);
                } catch (const std::exception& e) {
                    errorText += std::string("Exception in modelLogic.runModel: ") + e.what();
                    return nullptr;
                }
                if (!givesWholeTile(*modelLogic, output, n, t)) return nullptr;

                // At K >= 2 the enlarged patch is converted, the same T x T
                // patch the float prediction pastes from.
                const float* patch = output;
                if (K >= 2) {
                    if (!enlargeOutput(output, t, n, K, residue, enlarged)) {
                        errorText += kRescalingText;
                        return nullptr;
                    }
                    patch = enlarged.image.data;
                }

                const int outChannels = argmax ? 1 : n;
                if (!bytes.image.realloc(static_cast<int>(T), static_cast<int>(T), outChannels)) {
                    errorText += argmax ? "Tessaron error: failed to allocate RAM buffer for argmax"
                                        : "Tessaron error: failed to allocate RAM buffer for bitdepth conversion";
                    return nullptr;
                }
                if (argmax) convertArgmax(patch, T * T, n, bytes.image.data);
                else convertToBytes(patch, T * T * n, outScale, bytes.image.data);

                if (!byteResult.realloc(static_cast<int>(W), static_cast<int>(H), outChannels)) {
                    errorText += kRamText;
                    return nullptr;
                }
                pasteCore(bytes.image.data, T, grid.margin, grid.core, byteResult, x0, y0);
            }
        }
        if (progress) progress(user, 100.0f);
        return byteResult.data;
    } catch (const std::exception& e) {
        errorText += std::string("Exception in processing tile: ") + e.what();
        return nullptr;
    }
}
