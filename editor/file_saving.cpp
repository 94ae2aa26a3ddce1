// Saving in file mode: the save steps the frame runs one at a time while
// "saving" is set, and writing the prepared bitmap to its file.
#include <FreeImage.h>

#include <cerrno>
#include <cstdio>

#include "file_dialogs.h"
#include "file_mode.h"
#include "image_writing.h"
#include "file_writing.h"
#include "photo_engine.h"

namespace {

constexpr int kSaveFailureToastMs = 30000;
constexpr int kSavedToastMs = 5000;
const char* const kSaveFailureTitle = "Saving failed!";
// Said when the photo's profile cannot go with the result (unparsable, cut
// short, not RGB, or refused by the format's writer): the result is saved
// without one.
const char* const kProfileLeftOutText = "saved without the photo's colour profile, which cannot be used";
// Said when the file cannot carry the photo's RGB profile and its pixels
// were converted through it, keeping their colours.
const char* const kProfileConvertedText =
    "converted to sRGB, as the file cannot carry the photo's colour profile";

// What the save says of the photo's profile; null when there is nothing to say.
const char* profileNote(image_io::ProfileOutcome outcome) {
    if (outcome == image_io::ProfileOutcome::ConvertedToSrgb) return kProfileConvertedText;
    return image_io::leftOut(outcome) ? kProfileLeftOutText : nullptr;
}
// " Save " tries "-2", "-3", ... up to this many names before it gives up.
constexpr int kMaxNameAttempts = 1000;

// The format a path's extension asks for, when the image library can write it.
FREE_IMAGE_FORMAT writableFormatOf(const std::string& path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(format) ? format : FIF_UNKNOWN;
}

// The usual extension of the format of the file at path, for files without one.
std::string extensionOfContents(const std::string& path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    const char* list = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFIFExtensionList(format);
    if (!list) return std::string();
    const std::string extensions = list;
    return extensions.substr(0, extensions.find(','));
}

// Whether a new file was refused only because its name is taken.
bool nameTaken(const platform::WriteProblem& problem) {
    return problem.reason == platform::WriteRefusal::SystemError && problem.error == EEXIST;
}

// The toast of a save that cannot write its file, with photohost's words for why.
std::string cannotWrite(const std::string& path, const std::string& why) {
    return "Can't save the image - cannot write " + path + ": " + why;
}

}  // namespace

void PhotoEngine::SaveImage(std::string, bool, bool, ProcessingCallback progress, bool) {
    saveProgressCallback = progress ? progress : ConsoleCallback;
}

void PhotoEngine::StartSave(std::string path, bool replace) {
    // A running save ends with its own answer; any other start reports this
    // one, so a refusal never reads as an earlier save's success.
    if (saving) return;
    saveWritten = false;
    if (!imageHandler.mainImage.data) return;
    if (writableFormatOf(path) == FIF_UNKNOWN) {
        SetToast(kSaveFailureToastMs, ("Can't save the image - unsupported file type: " + path).c_str(),
                 kSaveFailureTitle);
        return;
    }
    // The chosen file is judged before the pass, as photohost judges --out
    // before the run; a save beside the photo takes a free name instead.
    if (replace) {
        const std::string why = image_io::outputRefusal(path);
        if (!why.empty()) {
            SetToast(kSaveFailureToastMs, cannotWrite(path, why).c_str(), kSaveFailureTitle);
            return;
        }
    }
    savePath = path;
    saveReplaces = replace;
    saveStep = 0;
    progress = 0.0f;
    progressText = file_mode::displayName(path);
    processing = true;
    saving = true;
}

std::string file_mode::retouchedPathIn(const std::string& folder, const std::string& source) {
    return (folder.empty() ? std::string(".") : folder) + "/" + retouchedName(source, extensionOfContents(source));
}

void PhotoEngine::SaveBesideOpenFile() {
    if (currentFile.empty()) return;
    StartSave(file_mode::retouchedPathIn(file_mode::folderOf(currentFile), currentFile), false);
}

void PhotoEngine::SaveAs() {
    if (currentFile.empty()) return;
    const platform::DialogAnswer answer =
        platform::saveFileDialog(file_mode::retouchedPathIn(file_mode::folderOf(currentFile), currentFile));
    if (answer.status == platform::DialogAnswer::Status::Failed) {
        SetToast(kSaveFailureToastMs, "Exception in OpenDialog", "");
        return;
    }
    if (answer.status == platform::DialogAnswer::Status::Chosen && !answer.paths.empty())
        StartSave(answer.paths.front(), true);
}

void PhotoEngine::UpdateSave(bool) {
    switch (saveStep) {
        case 0: {
            progressText = "Saving.. " + progressText;
            const image_template<float>& source = imageHandler.mainImage;
            std::printf("File: %s\nSize: %dx%d\n", currentFile.c_str(), source.width, source.height);
            std::fflush(stdout);
            if (!workImage.data) {
                AbortSave("Can't save the image - image data missing. Please check that you have enough RAM available");
                break;
            }
            // A result left by an earlier save that stopped half-way goes first.
            delete[] imageHandler.outputRGBA;
            imageHandler.outputRGBA = nullptr;
            float* result = nullptr;
            // A true answer without a buffer means the pass left no result.
            if (GetOutputImage(result, saveProgressCallback, true) && result) {
                imageHandler.outputRGBA = result;
                saveStep = 1;
            } else {
                AbortSave("Can't save the image - Failed to prepare image for saving.");
            }
            break;
        }
        case 1:
            if (imageHandler.PrepareDataForSaving(savePath, *maskRef && standalone)) {
                saveStep = 2;
            } else {
                SetToast(kErrorToastMs, "Image not saved - Allocation failed", "");
                StopSave();
            }
            break;
        case 2: saveStep = 3; break;
        case 3:
            imageHandler.SaveImageICC();
            // A batch shows no toast for its saves: the console says it.
            if (const char* note = profileNote(imageHandler.savedProfile)) std::printf("%s\n", note);
            saveStep = 4;
            break;
        case 4: {
            std::string why;
            if (WriteSaveBitmap(why)) {
                FinishSave(true);
            } else {
                AbortSave(cannotWrite(savePath, why));
            }
            break;
        }
        default: break;
    }
    progress = saveStep > 0 ? saveStep * 0.25f : 0.0f;
}

void PhotoEngine::AbortSave(const std::string& message) {
    SetToast(kSaveFailureToastMs, message.c_str(), kSaveFailureTitle);
    StopSave();
}

void PhotoEngine::StopSave() {
    FinishSave(false);
    saveStep = -1;
}

void PhotoEngine::FinishSave(bool written) {
    saveWritten = written;
    processing = false;
    saving = false;
    progressText.clear();
    // A batch marks its entries instead.
    if (!written || batchState.load() == 3) return;
    const char* profile = profileNote(imageHandler.savedProfile);
    const std::string note = profile ? std::string(" - ") + profile : std::string();
    SetToast(kSavedToastMs, (savePath + note).c_str(), "Image saved");
}

bool PhotoEngine::WriteSaveBitmap(std::string& why) {
    FIBITMAP* bitmap = imageHandler.saveBitmap;
    const FREE_IMAGE_FORMAT format = static_cast<FREE_IMAGE_FORMAT>(imageHandler.saveFormat);
    if (!bitmap || format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format)) {
        why = "no image prepared for saving";
        return false;
    }
    // The chosen file is replaced through its links, keeping its mode, owner and group.
    if (saveReplaces) return image_io::writeImageFile(bitmap, format, imageHandler.saveFlags, savePath, why);
    const image_io::EncodedImage encoded = image_io::encodeImage(bitmap, format, imageHandler.saveFlags);
    if (encoded.failed()) {
        why = std::string("the image library could not encode it as ") + FreeImage_GetFormatFromFIF(format);
        return false;
    }
    // Never over an existing file: the next free numbered name instead, each
    // made in the folder the path's walk reached and judged.
    const std::string first = savePath;
    const platform::OutputPlace folder =
        platform::openOutputFolder(platform::folderOfPath(first), platform::defaultFileMode());
    if (folder.problem.refused()) {
        why = image_io::writeRefusalText(savePath, folder.problem);
        return false;
    }
    platform::WriteProblem problem;
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? first : file_mode::numberedName(first, attempt);
        problem = platform::createInOutputFolder(folder, platform::nameInFolder(candidate), encoded.bytes.data(),
                                                 encoded.bytes.size());
        if (!problem.refused()) {
            savePath = candidate;
            return true;
        }
        if (!nameTaken(problem)) break;
    }
    why = image_io::writeRefusalText(savePath, problem);
    return false;
}
