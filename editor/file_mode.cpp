// File and batch mode of a stand-alone editing run: opening files into the
// editor, the batch list, the dialogs and loading a file as RGBA floats.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "file_dialogs.h"
#include "file_mode.h"
#include "photo_engine.h"

namespace {

// Thirty seconds, the time the toast of a failed open dialog stays up.
constexpr int kDialogFailureToastMs = 30000;

}  // namespace

bool PhotoEngine::LoadMainTextureFromFile(std::string path) {
    if (!standalone) return false;
    // Any image already loaded is dropped first, so a failed load leaves no image rather than the
    // previous one.
    if (imageHandler.mainImage.data) ClearImageData();
    bool failed = false;
    std::string text;
    const bool loaded = imageHandler.loadMainImage(path, failed, text);
    // The error is raised whenever the loader reports a failure, before it is known whether
    // anything was loaded.
    if (failed) pendingError.Raise(text);
    if (!loaded) return false;
    image_template<float>& image = imageHandler.mainImage;
    // Uploading the pixels can fail after decoding succeeded; the decoded image is then cleared
    // too, and currentFile keeps its old value.
    if (!LoadTexture(image.data, image.width, image.height, image.numChannels)) {
        // Back to the file screen; the pending error says why.
        ClearImageData();
        return false;
    }
    currentFile = path;
    return true;
}

void PhotoEngine::OpenSingleFile(const std::string& path) {
    if (LoadMainTextureFromFile(path)) {
        PrepareImage();
        return;
    }
    // The toast names the path and, when it is known, the reason the image handler recorded in
    // refusedWhy.
    SetToast(kErrorToastMs, file_mode::loadFailedText(path, imageHandler.refusedWhy).c_str(),
             ErrorTitle(*this).c_str());
}

void PhotoEngine::LoadImageFromFile(std::string path) {
    ClearImageData();
    OpenSingleFile(path);
}

void PhotoEngine::LoadMainImage(std::vector<std::string> paths) {
    bool listEmpty = false;
    {
        // The lock is held only while the emptiness is read: AddImageToListFiles below takes the
        // same std::mutex, which is not recursive.
        std::lock_guard<std::mutex> guard(batchLock);
        listEmpty = batchList.empty();
    }
    // Two or more paths, or any path while a batch is already listed, go to the batch; a single
    // path with an empty list opens directly; no paths with an empty list do nothing.
    if (paths.size() >= 2 || !listEmpty) {
        for (const std::string& path : paths) AddImageToListFiles(path);
        LoadBatching();
    } else if (paths.size() == 1) {
        OpenSingleFile(paths.front());
    }
}

std::vector<std::string> PhotoEngine::SelectImageFile(std::string filterName, std::string filterSpec) {
    platform::DialogAnswer answer = platform::openFilesDialog(filterName, filterSpec);
    if (answer.status == platform::DialogAnswer::Status::Failed)
        SetToast(kDialogFailureToastMs, "Exception in OpenDialog", "");
    return answer.paths;
}

void PhotoEngine::AddImageToListFiles(std::string path) {
    std::lock_guard<std::mutex> guard(batchLock);
    const bool listed = std::any_of(batchList.begin(), batchList.end(),
                                    [&](const BatchImage& entry) { return entry.path == path; });
    // Paths are compared as exact strings, so a path is listed only once however often it is
    // added.
    if (listed) return;
    BatchImage entry;
    entry.path = path;
    entry.name = file_mode::displayName(path);
    batchList.push_back(std::move(entry));
}

std::string BrowseFolder(std::string path) {
    std::string start = file_mode::folderOf(path);
    struct stat st;
    // A start that does not exist, or is not a directory, is handed to the dialog as an empty
    // string.
    if (start.empty() || stat(start.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) start.clear();
    const platform::DialogAnswer answer = platform::chooseFolderDialog(start);
    // Cancelled, failed and empty answers all give the empty string.
    if (answer.status != platform::DialogAnswer::Status::Chosen || answer.paths.empty()) return std::string();
    return answer.paths.front();
}

bool PhotoEngine::LoadFloatTextureDataFromFile(std::string path, image_template<float>& out) {
    image_io::LoadedFile opened = image_io::openImageFile(path);
    // A memory shortfall while opening is reported to the user; other open failures return false
    // with no message here.
    if (image_io::memoryShort(opened)) {
        pendingError.Raise("Not enough memory RAM!");
        return false;
    }
    image_io::BitmapPtr loaded = std::move(opened.bitmap);
    if (!loaded) return false;
    image_io::BitmapPtr rgba(FreeImage_ConvertToRGBAF(loaded.get()));
    // The source bitmap is freed as soon as the converted copy exists, before the output buffer is
    // allocated.
    loaded.reset();
    if (!rgba || !FreeImage_GetBits(rgba.get())) return false;
    const int width = static_cast<int>(FreeImage_GetWidth(rgba.get()));
    const int height = static_cast<int>(FreeImage_GetHeight(rgba.get()));
    if (width <= 0 || height <= 0) return false;
    if (!out.allocate(width, height, 4)) {
        pendingError.Raise("Not enough memory RAM!");
        return false;
    }
    // Each row holds width RGBA pixels of four floats each.
    const size_t rowFloats = size_t(width) * 4;
    image_io::copyRowsTopDown(rgba.get(), out.data, rowFloats);
    std::memset(out.data + rowFloats * size_t(height), 0, 4 * sizeof(float));
    return true;
}

void PhotoEngine::StartBatching() {}
void PhotoEngine::StopBatching() {}
