// The batch list's thumbnail loader: a worker thread that makes passes over
// the list while it is asked to, reading each file outside the list's lock
// and finding its entry again by path before storing the thumbnail.
#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "file_mode.h"
#include "metal_textures.h"
#include "photo_engine.h"
#include "rgb_conversion.h"

namespace {

const char* const kLoadFailedText = "Failed to load image";
const char* const kNoMemoryText = "Not enough memory RAM!";

// The entry of path, or the end of the list.
std::vector<BatchImage>::iterator findEntry(std::vector<BatchImage>& list, const std::string& path) {
    return std::find_if(list.begin(), list.end(), [&](const BatchImage& entry) { return entry.path == path; });
}

}  // namespace

void PhotoEngine::LoadBatching() {
    std::thread finished;
    {
        // Under the lock the loader's last look at "more" and its "ended"
        // happen together, so a request is never lost between them.
        std::lock_guard<std::mutex> guard(batchLock);
        batchMore = true;
        if (batchThread.joinable() && !batchEnded) return;
        finished = std::move(batchThread);
        batchEnded = false;
    }
    if (finished.joinable()) finished.join();
    try {
        batchThread = std::thread([this] { BatchLoaderBody(); });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(batchLock);
        batchEnded = true;
    }
}

void PhotoEngine::BatchLoaderBody() {
    {
        std::lock_guard<std::mutex> guard(batchLock);
        int32_t state = batchState.load();
        if (state == 0) {
            batchState = 2;
        } else if (state == 6) {
            for (BatchImage& entry : batchList) entry.state = 0;
            batchState = 2;
        }
    }
    for (;;) {
        std::vector<std::string> pending;
        {
            std::lock_guard<std::mutex> guard(batchLock);
            if (!batchMore || batchStopRequested) {
                batchEnded = true;
                return;
            }
            batchMore = false;
            for (const BatchImage& entry : batchList)
                if (!entry.texture) pending.push_back(entry.path);
        }
        for (const std::string& path : pending) {
            if (batchStopRequested) break;
            BatchImage thumbnail;
            thumbnail.path = path;
            bool loaded = false;
            try {
                loaded = LoadBatchTextureFromFile(&thumbnail);
            } catch (...) {
                continue;  // stays without a thumbnail until a later pass
            }
            void* unused = thumbnail.texture;
            {
                std::lock_guard<std::mutex> guard(batchLock);
                auto entry = findEntry(batchList, path);
                if (entry != batchList.end() && !loaded) {
                    batchList.erase(entry);
                } else if (entry != batchList.end() && !entry->texture) {
                    entry->texture = thumbnail.texture;
                    entry->width = thumbnail.width;
                    entry->height = thumbnail.height;
                    const size_t characters = static_cast<size_t>(thumbnail.width / file_mode::kThumbnailPixelsPerCharacter);
                    entry->name = file_mode::lastCharacters(entry->name, characters);
                    unused = nullptr;
                }
            }
            // The entry went while its file was read.
            if (unused) ReleaseThumbnail(unused);
        }
        std::lock_guard<std::mutex> guard(batchLock);
        if (batchList.empty() && !batchStopRequested) batchState = 0;
    }
}

bool PhotoEngine::LoadBatchTextureFromFile(BatchImage* entry) {
    if (!entry) return false;
    // Grey and CMYK come through their profile as the opened photo does.
    image_io::LoadedFile opened = image_io::openImageFile(entry->path, image_io::CmykJpeg::AsCmyk);
    if (!opened.bitmap) return false;
    if (!image_io::convertToRgb(opened)) {
        pendingError.Raise(kNoMemoryText);
        return false;
    }
    image_io::BitmapPtr bitmap = std::move(opened.bitmap);

    const file_mode::ThumbnailSize size = file_mode::thumbnailSize(static_cast<int>(FreeImage_GetWidth(bitmap.get())),
                                                                   static_cast<int>(FreeImage_GetHeight(bitmap.get())));
    if (size.width == 0) {
        pendingError.Raise(kLoadFailedText);
        return false;
    }
    if (size.width != static_cast<int>(FreeImage_GetWidth(bitmap.get())) ||
        size.height != static_cast<int>(FreeImage_GetHeight(bitmap.get()))) {
        bitmap.reset(FreeImage_Rescale(bitmap.get(), size.width, size.height, FILTER_CATMULLROM));
    }
    image_io::BitmapPtr rgba(bitmap ? FreeImage_ConvertToRGBAF(bitmap.get()) : nullptr);
    bitmap.reset();
    if (!rgba || !FreeImage_GetBits(rgba.get()) || FreeImage_GetWidth(rgba.get()) != unsigned(size.width) ||
        FreeImage_GetHeight(rgba.get()) != unsigned(size.height)) {
        pendingError.Raise(kLoadFailedText);
        return false;
    }

    const size_t rowFloats = size_t(size.width) * 4;
    const size_t count = rowFloats * size_t(size.height) + 4;
    float* pixels = new (std::nothrow) float[count]();
    if (!pixels) {
        pendingError.Raise(kNoMemoryText);
        return false;
    }
    image_io::copyRowsTopDown(rgba.get(), pixels, rowFloats);
    rgba.reset();
    entry->width = size.width;
    entry->height = size.height;
    LoadTextureFromBytes(pixels, &entry->texture, size.width, size.height);
    delete[] pixels;
    return true;
}

void PhotoEngine::StopBatchLoader() {
    batchStopRequested = true;
    if (batchThread.joinable()) batchThread.join();
    batchStopRequested = false;
    batchMore = false;
}

void PhotoEngine::RemoveBatchEntry(const std::string& path) {
    void* texture = nullptr;
    {
        std::lock_guard<std::mutex> guard(batchLock);
        auto entry = findEntry(batchList, path);
        if (entry == batchList.end()) return;
        texture = entry->texture;
        batchList.erase(entry);
    }
    ReleaseThumbnail(texture);
    if (batchThread.joinable()) LoadBatching();
}

void PhotoEngine::ClearBatching() {
    std::vector<BatchImage> entries;
    {
        std::lock_guard<std::mutex> guard(batchLock);
        if (batchList.empty()) return;
    }
    // The loader is stopped first, so no thumbnail arrives for a list
    // that is gone.
    StopBatchLoader();
    {
        std::lock_guard<std::mutex> guard(batchLock);
        entries.swap(batchList);
    }
    for (size_t i = entries.size(); i-- > 0;) {
        std::printf("Releasing %zu %p\n", i, entries[i].texture);
        ReleaseThumbnail(entries[i].texture);
    }
    std::fflush(stdout);
    batchState = 0;
}

void PhotoEngine::ReleaseThumbnail(void* texture) {
    // Off the main thread the list queues the GL texture for the next frame.
    if (texture) Metal_ReleaseTexture(texture);
}
