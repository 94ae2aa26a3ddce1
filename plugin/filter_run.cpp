#include "filter_run.h"

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "boxer.h"
#include "layer_exchange.h"
#include "photo_engine.h"
#include "toasts.h"

namespace {

constexpr const char* kMemoryError = "Error: Not enough memory RAM!";
constexpr const char* kLayerMaskToast = "Please create a layer mask before applying the plugin!";
constexpr ModelSystem kOpenCL = ModelSystemOpenCL;

// The globals of the invocation whose pass is running, for hostProgressCallback;
// null outside GetOutputImage.
Globals** gbl = nullptr;

// Points gbl at the caller's globals for as long as the pass runs; the
// caller's pointer does not outlive the call.
struct ProgressTarget {
    explicit ProgressTarget(Globals*& globals) { gbl = &globals; }
    ~ProgressTarget() { gbl = nullptr; }
    ProgressTarget(const ProgressTarget&) = delete;
    ProgressTarget& operator=(const ProgressTarget&) = delete;
};

void setResult(Globals* g, int16 code) {
    if (g->result) *g->result = code;
}

void showMessage(const std::string& message, const std::string& title) {
    if (!message.empty()) boxer::show(message.c_str(), title.c_str(), boxer::Style::Info, boxer::Buttons::OK);
}

// What the run said since its toast number first, as its window would have
// shown it (its toasts, then its pending error), and the engine's own reason
// where that says none, one text a line: a run that fails before its
// window, or without one, shows it as a message.
std::string runMessages(PhotoEngine& run, size_t first) {
    std::string text;
    auto add = [&text](std::string line) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty()) return;
        if (!text.empty()) text += '\n';
        text += line;
    };
    for (size_t i = first; i < ImGui::notifications.size(); ++i) add(ImGui::notifications[i].content);
    if (run.pendingError.IsPending()) add(run.pendingError.Text());
    if (text.find(run.engineFailure) == std::string::npos) add(run.engineFailure);
    return text;
}

void reportProgress(Globals* g, int32 done, int32 total) {
    FilterRecord* fr = g->filterRecord;
    if (fr && fr->progressProc) fr->progressProc(done, total);
}

// The RGB float image the run adopts: width x height x 3 floats and one
// spare pixel; null when the size does not fit or memory runs out.
float* allocateRGB(size_t width, size_t height) {
    if (width > static_cast<size_t>(INT_MAX) || height > static_cast<size_t>(INT_MAX)) return nullptr;
    image_template<float> rgb{0, 0, 0, nullptr};
    rgb.allocate(static_cast<int>(width), static_cast<int>(height), 3);
    return rgb.data;
}

// Binds the globals' values to the run, as far as the run offers them.
void bindGlobals(PhotoEngine& run, Globals* g) {
    run.SetAlpha(g->alpha);
    if (run.showResolutionSelector) run.SetResolution(g->resolution);
    if (run.showMaskCheckbox) run.SetMask(g->mask);
    if (!run.autoMaskLabel.empty()) run.SetAutoMask(g->autoMask);
    run.SetSecondAlpha(g->secondAlpha);
    if (run.productTitle == "Marolventa Dorvessa") run.SetSkinType(g->skinType);
}

}  // namespace

void hostProgressCallback(void* run, float percent) {
    if (gbl == nullptr || *gbl == nullptr) return;
    Globals* g = *gbl;
    FilterRecord* fr = g->filterRecord;
    if (fr == nullptr) return;
    // A whole-number percentage for the host, whatever the pass reports.
    const float clamped = std::isnan(percent) ? 0.0f : percent < 0.0f ? 0.0f : percent > 100.0f ? 100.0f : percent;
    if (fr->progressProc) fr->progressProc(static_cast<int32>(clamped), 100);
    if (fr->abortProc && fr->abortProc() && run != nullptr)
        static_cast<PhotoEngine*>(run)->runState = kRunCancelledWhileBusy;
}

void UpdateLayers(Globals*& globals, ReadChannelDesc*& sources, ReadChannelDesc*& selection, bool showDialog,
                  EditingRunFactory makeRun) {
    Globals* g = globals;
    std::unique_ptr<PhotoEngine> run(makeRun ? makeRun() : nullptr);
    if (!run) {
        setResult(g, filterRunFailed);
        return;
    }
    const size_t firstToast = ImGui::notifications.size();
    const std::string title = run->productTitle + " Error";
    run->InitTessaron(kOpenCL);
    if (!run->LoadModelSystem(kOpenCL)) {
        setResult(g, filterRunFailed);
        return showMessage(runMessages(*run, firstToast), title);
    }
    run->LoadModel(kOpenCL, false);

    // The exchange releases its host buffers on every way out.
    LayerExchange exchange(g, sources, selection);
    if (!exchange.begin()) return showMessage(exchange.message(), title);

    std::unique_ptr<float[]> rgb(allocateRGB(exchange.width(), exchange.height()));
    if (!rgb) {
        setResult(g, filterRunFailed);
        return showMessage(kMemoryError, title);
    }
    if (!exchange.readPlanes(rgb.get())) return showMessage(exchange.message(), title);
    run->imageDepth = exchange.depth();

    ReadImageDocumentDesc* doc = g->documentInfo;
    if (showDialog) {
        bool errorFlag = false;
        std::string errorText;
        run->imageHandler.LoadICCProfile(const_cast<void*>(doc->iCCprofileData), doc->iCCprofileSize, errorFlag,
                                         errorText);
        if (errorFlag) run->pendingError.Raise(errorText, title);
    }
    run->LoadTexture(rgb.release(), static_cast<int>(exchange.width()), static_cast<int>(exchange.height()), 3);
    bindGlobals(*run, g);

    // The write-back needs this after the run is gone.
    const bool maskRequired = run->maskRequired;
    if (maskRequired && doc->targetLayerMask == nullptr) run->SetToast(kErrorToastMs, kLayerMaskToast, "");

    int status = showDialog ? run->Show(false, true) : kRunApplied;
    float* rawOutput = nullptr;
    if (status == kRunApplied) {
        reportProgress(g, 0, 100);
        const ProgressTarget target(globals);
        const bool produced = run->GetOutputImage(rawOutput, hostProgressCallback, doc->targetLayerMask == nullptr);
        status = produced ? run->runState.load() : kRunFailed;
    }
    std::unique_ptr<float[]> output(rawOutput);
    reportProgress(g, 100, 100);
    // Without its window, a failed pass would leave the user no reason.
    const std::string failure = showDialog ? std::string() : runMessages(*run, firstToast);
    run.reset();

    if (status == kRunClosed || status == kRunCancelledWhileBusy) {
        setResult(g, userCanceledErr);
    } else if (!output || status == kRunFailed) {
        setResult(g, filterRunFailed);
        showMessage(failure, title);
    } else if (status == kRunOpen || status == kRunApplied) {
        if (!exchange.writeBack(output.get(), maskRequired)) showMessage(exchange.message(), title);
    }
    // Any other state (a reload or an apply request met during the pass):
    // nothing is written and the call succeeds.
}
