#pragma once
// One editing run: the networks of a product, the photo being edited and the
// whole state of the editor window. The plug-in drives it through its virtual
// operations; each product derives its pipeline class PhotoCreator from it.
//
// Threads: everything runs on the host's main thread except the preview pass
// (previewThread, one UpdateImage at a time), the pixel jobs inside a pass and
// the start-up check thread. What the preview pass shares with the main
// thread is atomic (run state, counters, flags, progress), the pending error
// is one mutex-guarded slot, the brush mask is guarded by brushMaskLock while
// a pass reads it, and the values a pass depends on are snapshotted when the
// pass starts (PassSettings).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImageHandler.h"
#include "TessaronClass.h"
#include "photo_upload.h"
#include "utils_image.h"

class PhotoEngine;

// A processing callback of the editing run: (the run, percent 0..100). It
// cancels a pass by setting the run state to 3.
using ProcessingCallback = void (*)(void* run, float percent);

// Run states (runState).
enum RunState : int32_t {
    kRunOpen = 0,             // window open, or a direct run without the editor
    kRunFailed = 1,           // processing failed
    kRunClosed = 2,           // closed or cancelled
    kRunCancelledWhileBusy = 3,
    kRunApplied = 4,
    kRunReloading = 5,        // network being reloaded
    kRunApplyRequested = 6,
};

// One entry of the file mode's batch list.
struct BatchImage {
    std::string path;
    std::string name;
    void* texture = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t state = 0;  // 0 waiting, 3 completed
};

// Where the processing of a batch stands: the entry being worked on and the
// step it is in, one step a frame.
struct BatchProgress {
    enum class Step { Load, Pass, Save };
    Step step = Step::Load;
    std::string outputFolder;
    std::string path;  // the entry being processed
    size_t next = 0;   // where the search for the next waiting entry starts
};

// The pending error: an error text that waits to be shown as a toast by the
// next editor frame. Text, title and flag change together under one lock, so
// a second error never tears the text being read.
class PendingError {
public:
    // Stores text and title and raises the flag.
    void Raise(const std::string& text, const std::string& title = std::string());
    // Raises the flag keeping the stored text, or with fallback when there is none.
    void RaiseKeepingText(const std::string& fallback);
    bool IsPending() const;
    std::string Text() const;
    std::string Title() const;
    // When the flag is up: copies text and title out, lowers the flag and
    // clears the title (the text stays), true.
    bool Take(std::string& text, std::string& title);
    void Clear();

private:
    mutable std::mutex lock_;
    bool pending_ = false;
    std::string text_;
    std::string title_;
};

// The values one pass reads, taken when the pass starts: on the main thread
// for a preview pass (before its thread exists), at the call otherwise.
struct PassSettings {
    float strength = 1.0f;     // *alphaRef
    int32_t downscaleK = 1;    // CalcNetDownscaleK(netBaseSize)
    bool previewMaskHeld = false;
    bool sliderDragging = false;
    bool brushToolActive = false;  // tool is brush or eraser
};

// The progress function handed to the facade's tiled prediction, with the run
// as user pointer: stores the fraction, calls the run's processing callback,
// and answers true (stop) when the run state is neither 0 nor 6.
bool pluginProgressCallback(void* run, float percent);

class PhotoEngine {
public:
    PhotoEngine();
    PhotoEngine(const PhotoEngine&) = delete;
    PhotoEngine& operator=(const PhotoEngine&) = delete;

    // ---- virtual operations, in slot order ----
    virtual ~PhotoEngine();
    // Runs the editor window until it closes and returns the run state (1
    // when no window could open).
    virtual int Show(bool, bool modal);
    // Creates one inference facade per model name.
    virtual void InitTessaron(ModelSystem system);
    // Adopts rgb (new[]-allocated, width x height x channels floats) and
    // prepares the run for it. The caller must not free rgb afterwards.
    virtual bool LoadTexture(float* rgb, int width, int height, int channels);
    virtual bool LoadBatchTextureFromFile(BatchImage* entry);
    virtual bool LoadMainTextureFromFile(std::string path);
    virtual void LoadMainImage(std::vector<std::string> paths);
    virtual bool GetOutputImageNonMasked(float* rgba, bool firstChannelOne);
    virtual bool GetOutputImageMasked(float* rgba, bool firstChannelOne);
    // The full-size RGBA result in a new[] buffer the caller frees (or in
    // outputTarget when that is set). True with a null out when the pass left
    // no network result.
    virtual bool GetOutputImage(float*& out, ProcessingCallback progress, bool);
    virtual bool LoadModelSystem(ModelSystem system);
    virtual bool LoadModel(ModelSystem system, bool reload);
    virtual void ClearHandles();
    virtual void ClearImageData();
    virtual void PostClearImage();
    virtual void SetAlpha(float& value);
    virtual void SetSecondAlpha(float& value);
    virtual void SetSkinType(int& value);
    virtual void SetResolution(int& value);
    virtual void SetMask(bool& value);
    virtual void SetAutoMask(bool& value);
    virtual void SetToast(int dismissTime, const char* content, const char* title);
    virtual void SaveImage(std::string path, bool, bool, ProcessingCallback progress, bool);
    // One pass of the pipeline. The base version (not reached by either
    // product) is the blemish-healing pipeline.
    virtual void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force);
    virtual float FaceSizePredict();
    virtual int CalcNetDownscaleK(int baseSize);
    virtual void SwitchModelRevision();
    virtual bool RadioFaceSize();
    virtual void LiveIcons();
    virtual void PutToProgress();
    virtual bool PutToHeader();
    virtual void PutSecondSlider();
    virtual bool ShowResolutionSelector();
    virtual void ShowProgressWindow();
    virtual std::pair<int, int> WindowToImage(int x, int y, int width, int height);
    virtual float CalcScrollX(int x, int y, int ix, int iy, int width, int height);
    virtual float CalcScrollY(int x, int y, int ix, int iy, int width, int height);
    virtual bool AllocateArrays();
    virtual void PostLoadTexture();
    virtual void PrepareImage();
    virtual int ShowBatchImages(int width, int height);
    virtual void StopNetProcessing();
    virtual void StartNetProcessingInThread();
    virtual void LoadMainWindow(int width, int height);
    virtual void ShowImages(int width, int height);
    virtual std::string GetAboutMessage();
    virtual void ToolsButtons();
    virtual void RightButtons();
    virtual std::vector<std::string> SelectImageFile(std::string filterName, std::string filterSpec);
    virtual void UpdateSave(bool);
    virtual void UpdateBrush(int x, int y, bool continueStroke);
    virtual void LoadButtonIcon(unsigned char* data, unsigned long size, void** texture);
    virtual bool DisableTranslate();

    // ---- plain operations ----
    // The renderer's per-frame entry (view size in points): draws the editor
    // and answers false at the end of the frame in which it closes.
    bool LoadWindow(int width, int height);
    // The window title.
    std::string GetTitle();
    // True when the document's colour profile changed since the renderer
    // last fetched it (and no batch runs).
    bool IsICCChanged();
    // Whether the window takes dropped files now.
    bool IsDragDropEnabled();
    // The editor screen: header row, image row, bottom row.
    void ShowMainImageEditor(int width, int height);
    // Reloads network 0 and restarts the preview pass.
    void ReUpdateImage(bool invalidate);
    // Body of the "Resolution Was Changed" popup of batch mode.
    void ShowResolutionWasChangedQuestion();
    // Theme, font and icons of the editor; once per window.
    void PrepareResources();
    // Reads the icon resource <name>.png and hands it to LoadButtonIcon.
    void LoadIconResource(const char* name, void** texture);
    // An image file as an RGBA texture; false when it does not decode.
    bool LoadTextureFromFile(const char* path, void** texture, int* width, int* height);
    // The "Not happy?" popup and its photo upload.
    void ShowNotHappyWindow();
    // File mode: one dropped file, the batch list and its loader, the
    // file-mode buttons of the editor screen.
    void LoadImageFromFile(std::string path);
    void AddImageToListFiles(std::string path);
    void LoadBatching();
    void ShowBatchInterface();
    // An image file as RGBA floats, rows top-down.
    bool LoadFloatTextureDataFromFile(std::string path, image_template<float>& out);
    void StartBatching();
    void StopBatching();
    // Stops the thumbnail loader after the file it is reading and waits for it.
    void StopBatchLoader();
    // The strip's delete icon: removes the entry of path; a running loader
    // looks again.
    void RemoveBatchEntry(const std::string& path);
    // The file screen (no image loaded) and the batch row of the full-window frame.
    void ShowFileScreen(int width, int height);
    void ShowBatchRow(int width, int height);
    // Starts the save steps towards path; replace allows an existing file to go.
    void StartSave(std::string path, bool replace);
    // " Save ": "<name>-retouched.<ext>" beside the open file, never replacing one.
    void SaveBesideOpenFile();
    // " Save As ": the path from the save dialog.
    void SaveAs();
    // " Start Processing ": asks for the output folder and starts the batch.
    void StartBatchProcessing();
    // Starts the batch into folder, from the first entry not completed.
    void ProcessBatchInto(std::string folder);
    // " Resume Batching ".
    void ResumeBatching();
    // One step of a running batch; the frame calls it every frame.
    void UpdateBatch();
    // Whole bundle resource <name>.cnn (system 3) or <name>.pb; empty when
    // missing. 999 bytes or fewer also toast a load failure.
    std::vector<unsigned char> LoadResourceToVector(std::string name, ModelSystem system);
    void Prepare();
    void Close();
    void ClearBatching();
    void switchGPU(int index);
    void disableGPU(int value);
    std::string CheckVersion(bool);
    void UpdateMessage();
    bool CheckDlls();
    void InitUserData();

    // Texture of a display-size RGBA image into *texture; returns the handle
    // the slot held before. Makes a texture only while metalDevice is set.
    void* LoadTextureFromBytes(void* rgba, void** texture, int width, int height);
    // The same under the texture lock, for the display image: the texture is
    // marked as the photo (the view draws it through the photo's profile); a
    // replaced texture waits in imageTextureToRelease for the renderer.
    void* LoadTextureFromBytesLocal(void* rgba, void** texture, int width, int height);
    // Guards the live textures, imageTexture and the two hand-over slots.
    static std::mutex& TextureLock();

    // The buffers every pipeline needs for the current photo: the brush mask
    // (filled with 255), the work image (RGB at source size) and the display
    // image (RGBA at display size). False when any of them cannot be had.
    bool AllocateImageBuffers();

    // The values the current pass must use: the preview pass's snapshot on
    // this run's preview thread, the live values anywhere else.
    PassSettings CurrentPassSettings();
    // Reads the live values; main thread only.
    PassSettings CapturePassSettings();

    // ---- fields, in declaration order ----
    float faceSize = -1.0f;
    bool dirtIconSet = false;
    bool liveIconSet = false;
    int32_t netBaseSize = 80;
    int32_t downscaleK = -1;
    float fitScale = 1.0f;
    float zoom = 1.0f;
    float imageOriginX = 0.0f, imageOriginY = 0.0f;
    int32_t shownWidth = 1, shownHeight = 1;
    std::atomic<float> progress{0.0f};
    std::atomic<int32_t> runState{kRunOpen};
    std::atomic<int32_t> batchState{0};
    std::atomic<bool> processing{false};
    std::string progressText;
    ImageHandler imageHandler;
    int32_t displayWidth = 0;
    int32_t faceInputWidth = 0;
    int32_t displayHeight = 0;
    int32_t faceInputHeight = 0;
    image_template<float> workImage{0, 0, 0, nullptr};
    image_template<float> displayImage{0, 0, 0, nullptr};
    void* originalTexture = nullptr;
    std::atomic<ProcessingCallback> progressCallback{nullptr};
    std::string progressTitle = "Progress";
    std::string productTitle;
    float* secondAlphaRef;
    float* alphaRef;
    int* skinTypeRef;
    std::string autoMaskLabel;
    bool showResolutionSelector = true;
    bool showMaskCheckbox = true;
    bool maskRequired = false;
    bool showMaskTools = true;
    int32_t onlineModel = 1;
    int32_t rightPanelWidth = 0;
    void* metalDevice = nullptr;
    void* imageTextureToRelease = nullptr;
    void* originalTextureToRelease = nullptr;
    int32_t imageDepth = 0;
    // errorPending, errorText and errorTitle in one slot.
    PendingError pendingError;
    // The engine's own text of the last failed network pass (which a
    // product's message may leave out), for a run shown without its window.
    std::string engineFailure;
    std::vector<std::vector<unsigned char>> modelBytes;
    std::vector<Tessaron*> nets;
    void* imageTexture = nullptr;
    void* headerIcon = nullptr;
    void* swapIcon = nullptr;
    void* zoomIcon = nullptr;
    void* brushIcon = nullptr;
    void* eraserIcon = nullptr;
    void* deleteIcon = nullptr;
    void* faceIcons[3] = {nullptr, nullptr, nullptr};
    void* noFaceIcon = nullptr;
    void* handOpenIcon = nullptr;
    void* handClosedIcon = nullptr;
    void* presetIcon = nullptr;
    void* liveIcons[3] = {nullptr, nullptr, nullptr};
    bool needsUpdate = false;
    bool applyConfirmed = false;
    float sliderMax = 100.0f;
    std::atomic<bool> netResultValid{false};
    bool faceSizeDone = false;
    std::vector<std::string> modelNames;
    bool previewMaskHeld = false;
    bool standalone = false;
    bool showOriginal = false;
    uint8_t* brushMask = nullptr;
    uint32_t* blemishMap = nullptr;
    // Facade 0's result of the last accepted tiled prediction; null whenever
    // there is none (the facade frees it in deallocateImage).
    float* networkOutput = nullptr;
    // When set, GetOutputImage writes the result into this buffer (source
    // width x height x 4 floats, owned by whoever set it) and hands it back
    // as its out, instead of a new array: a caller that copies the result into
    // a buffer of its own saves a photo-sized array and the copy.
    float* outputTarget = nullptr;
    std::atomic<int32_t> runningPreviewThreads{0};
    float zoomTarget = 1.0f;
    float displayScale = 1.0f;
    bool sliderDragging = false;
    bool* maskRef;
    bool* autoMaskRef;
    int* resolutionRef;
    int32_t resolutionCopy = 0;
    int32_t modelRevision = -1;
    int32_t reloadMarker = -1;
    float ownAlpha = 1.0f;
    float ownSecondAlpha = 0.0f;
    float sliderValue = 100.0f;
    float scaleFactor = 100.0f;
    float previousScaleFactor = 100.0f;
    bool enterPressed = false;
    bool ownMask = false;
    bool ownAutoMask = false;
    int32_t ownResolution = -1;
    int32_t ownSkinType = 2;
    int32_t brushSize = 10;
    int32_t tool = 0;  // 0 pan, 1 brush, 2 eraser
    std::string maskCheckboxLabel;
    std::string sliderLabel;
    std::string versionText;
    std::string displayName;
    ProcessingCallback saveProgressCallback = nullptr;
    std::thread previewThread;
    std::thread batchThread;
    std::thread checkThread;
    std::vector<BatchImage> batchList;
    std::string currentFile, savePath;
    bool saving = false;
    int32_t saveStep = -1;
    // Free-running count of frames (wraps at 256); save steps begin when it is
    // a multiple of 60 and then run one a frame.
    uint8_t saveFrameCounter = 0;
    bool showOriginalButton = true, showNotHappyButton = true;
    bool resolutionChangedInBatch = false;
    bool brushDirty = false;
    std::string settingsDomain;
    char engineBuildText[1024] = {};
    bool hideTools = false;
    std::string notHappyLabel = " Not happy? ";
    // The upload of the "Not happy?" popup: where it goes and the transfer
    // under way, which ends (aborted and joined) with the run at the latest.
    PhotoUpload photoUpload;

    // File mode. batchLock guards batchList between the frame and the
    // thumbnail loader; the loader's flags are atomic.
    std::mutex batchLock;
    std::atomic<bool> batchMore{false};           // another loader pass is wanted
    std::atomic<bool> batchEnded{false};          // the loader thread has finished
    std::atomic<bool> batchStopRequested{false};  // the loader leaves after its current file
    BatchProgress batchProgress;
    bool saveReplaces = false;  // the running save may replace an existing file
    bool saveWritten = false;   // the last save asked for reached its file (not when refused)

    // Held shared by a pass while it reads brushMask; the brush takes it
    // exclusively while it paints, so a stroke never overlaps a blend.
    std::shared_mutex brushMaskLock;

private:
    void PreviewPassBody(PassSettings settings);
    void BatchLoaderBody();
    // Ends the save steps; the file was written or not.
    void FinishSave(bool written);
    void AbortSave(const std::string& message);
    // Ends the save steps with nothing written (processing and the progress
    // text too, so the progress popup closes).
    void StopSave();
    // Writes saveBitmap to savePath through a temporary file in its folder;
    // false with why (in photohost's words) when it cannot.
    bool WriteSaveBitmap(std::string& why);
    // A thumbnail that is no longer shown; released with the frame's textures.
    void ReleaseThumbnail(void* texture);
    // Loads path into the editor and starts its preview pass, or toasts
    // that it cannot be loaded.
    void OpenSingleFile(const std::string& path);
    // Frees the work and display images, the brush mask and the blemish map.
    void FreePixelBuffers();
};

// The error-toast title of a run: its product title followed by " Error".
std::string ErrorTitle(const PhotoEngine& run);

// Display time of error toasts (ms).
inline constexpr int kErrorToastMs = 36000000;
