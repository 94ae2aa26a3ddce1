// Networks of an editing run: one inference facade per model name, the
// network bytes from the bundle resources, their loading and checks, and the
// downscale factor of the network pass.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "mac_utils.h"
#include "photo_engine.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

// Size handed to getErrorText whenever a facade's error message is read into a toast.
constexpr unsigned kFacadeErrorSize = 2048;
constexpr size_t kSmallestNetwork = 1000;  // bytes; anything smaller cannot be a network
// Lowest version network 0 may report; checked only after every other network has loaded.
constexpr float kLowestTessaronVersion = 0.998f;
constexpr int kDeviceToastMs = 10000;
const char* const kDeviceResetText =
    "Selected OpenCL device number higher than number of available devices. Reseting to the first device.";

// With a null facade the text ends after the fixed message, with no facade error appended.
std::string parseFailureText(const std::string& name, Tessaron* net) {
    return "Failed to parse model " + name + "!Can't continue.\n" + (net ? net->getErrorText(kFacadeErrorSize) : "");
}

}  // namespace

// nets gets one facade per name in modelNames order, so nets[i] belongs to modelNames[i]; every
// facade opens the same device index, read once from settings.
void PhotoEngine::InitTessaron(ModelSystem system) {
    // A negative stored index stands for no device at all; like an index past
    // the list, it opens the first device (LoadModelSystem resets it).
    const int device = std::max(0, getFromRegInt(settingsDomain, settings::kTessaronFlags, 0));
    for (const std::string& name : modelNames) {
        // The unique_ptr owns the facade until push_back has succeeded, so a throwing push_back
        // frees it; release then leaves ownership with nets.
        auto net = std::make_unique<Tessaron>(device, name, system);
        nets.push_back(net.get());
        net.release();
    }
}

// The extension is "cnn" for OpenCL and "pb" otherwise. Under 1000 bytes only a toast is shown:
// the bytes are still returned, so callers decide whether to use them.
std::vector<unsigned char> PhotoEngine::LoadResourceToVector(std::string name, ModelSystem system) {
    std::vector<unsigned char> bytes = loadResource(name.c_str(), system == ModelSystemOpenCL ? "cnn" : "pb");
    if (bytes.size() < kSmallestNetwork) {
        const std::string text = "Failed to load model " + name + "!Can't continue.";
        SetToast(kErrorToastMs, text.c_str(), ErrorTitle(*this).c_str());
    }
    return bytes;
}

bool PhotoEngine::LoadModelSystem(ModelSystem system) {
    if (nets.empty()) return false;
    // Must come first so that the loop below puts name i's bytes at index i.
    modelBytes.emplace_back();  // network 0's place, filled by LoadModel

    int deviceCount = 0;
    // If network 0 is null, deviceCount stays 0 and any stored index is reset.
    if (nets[0]) nets[0]->getNNEngineInformation(productTitle.c_str(), nullptr, &deviceCount);
    const int device = getFromRegInt(settingsDomain, settings::kTessaronFlags, 0);
    // For example, index 2 with two devices is outside 0..1, so the toast shows and "0" is stored.
    if (device < 0 || device >= deviceCount) {
        SetToast(kDeviceToastMs, kDeviceResetText, "");
        setToReg(settingsDomain, settings::kTessaronFlags, "0");
    }

    // One entry per name, so entry i always belongs to name i.
    for (size_t i = 1; i < modelNames.size(); ++i) {
        if (modelNames[i].empty()) modelBytes.emplace_back();
        else modelBytes.push_back(LoadResourceToVector(modelNames[i], ModelSystemOpenCL));
    }
    (void)system;

    try {
        const std::string domain = settingsDomain;
        // Every facade is initialized, network 0 included, but only networks 1 and up with bytes
        // load a model here.
        for (size_t i = 0; i < nets.size(); ++i) {
            if (nets[i]) nets[i]->initializeTessaron(domain.c_str(), engineBuildText);
            if (i == 0 || i >= modelBytes.size() || modelBytes[i].empty()) continue;
            const std::vector<unsigned char>& bytes = modelBytes[i];
            // A null facade or a refused model ends the whole run, and the toast names that model.
            if (!nets[i] || !nets[i]->loadModel(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<unsigned>(bytes.size()), "", "")) {
                const std::string name = i < modelNames.size() ? modelNames[i] : std::string();
                SetToast(kErrorToastMs, parseFailureText(name, nets[i]).c_str(), (domain + " Error").c_str());
                return false;
            }
        }
        if (!nets[0] || nets[0]->getTessaronVersion() < kLowestTessaronVersion) {
            SetToast(kErrorToastMs, "Tessaron version is too low, please update the software",
                     (domain + " Error").c_str());
            return false;
        }
    } catch (...) {
        SetToast(kErrorToastMs, "Vantrel error: Exception in loading net.", ErrorTitle(*this).c_str());
        return false;
    }

    try {
        // Exceptions inside the check are swallowed so none can escape the thread; a thread that
        // cannot start is caught just below.
        checkThread = std::thread([this] {
            try {
                CheckVersion(true);
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        // The check has nothing to report; a run without it is complete.
    }
    return true;
}

bool PhotoEngine::LoadModel(ModelSystem system, bool reload) {
    modelRevision = getFromRegInt(settingsDomain, settings::kModelRevision, 1);
    // A stored revision below 1 is rewritten as 1 in settings as well as in the field.
    if (modelRevision < 1) {
        setToReg(settingsDomain, settings::kModelRevision, "1");
        modelRevision = 1;
    }
    const int online = getFromRegInt(settingsDomain, settings::kOnlineModel, 1);
    // A zero marker means there is nothing to load, and the call returns before any bytes are
    // touched.
    if (reloadMarker == 0) return false;
    if (nets.empty() || modelNames.empty()) return false;
    // Makes index 0 exist when LoadModel runs before LoadModelSystem.
    if (modelBytes.empty()) modelBytes.emplace_back();

    std::vector<unsigned char>& bytes = modelBytes[0];
    if (reload && !bytes.empty()) {
        // A preview pass may be predicting with network 0: it ends before
        // the network and its bytes go.
        StopNetProcessing();
        // Swapping with an empty vector also releases the capacity, which clear would keep.
        std::vector<unsigned char>().swap(bytes);
        try {
            if (nets[0]) nets[0]->deallocateModel();
        } catch (...) {
        }
    }
    if (bytes.empty()) {
        bytes = LoadResourceToVector(modelNames[0], system);
        // onlineModel is updated only when the bytes are read afresh.
        onlineModel = online != 0 ? 1 : 0;
    }
    // Only an empty read fails here; a short but non-empty read still goes on to loadModel.
    if (bytes.empty()) {
        const std::string text = "Failed to load model " + modelNames[0] + " from resources";
        SetToast(kErrorToastMs, text.c_str(), ErrorTitle(*this).c_str());
        return false;
    }
    if (nets[0] &&
        nets[0]->loadModel(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), "", "")) {
        // A loaded network invalidates any earlier result, and the cleared marker makes the next
        // call return at once.
        if (reloadMarker != 0) netResultValid = false;
        reloadMarker = 0;
        return true;
    }
    SetToast(kErrorToastMs, parseFailureText(modelNames[0], nets[0]).c_str(), ErrorTitle(*this).c_str());
    return false;
}

int PhotoEngine::CalcNetDownscaleK(int baseSize) {
    // faceSize above 0.25 gives class 1, above 0.14 class 2, above 0.001 class 3; 0 and -1 fall
    // back to 1. A nonzero *resolutionRef overrides this.
    int automatic = 1;
    if (faceSize > 0.25f) automatic = 1;
    else if (static_cast<double>(faceSize) > 0.14) automatic = 2;
    else if (static_cast<double>(faceSize) > 0.001) automatic = 3;
    const int portraitClass = *resolutionRef != 0 ? *resolutionRef : automatic;
    if (portraitClass < 1 || portraitClass > 3) return 1;

    const int64_t half = (int64_t(imageHandler.mainImage.width) + imageHandler.mainImage.height) / 2;
    // Example: class 1, baseSize 2, scaleFactor 1 gives working 2000; a 6000×4000 image gives half
    // 5000, so the factor is 2.5 and the result is 2. The int64_t product keeps the multiplication
    // from overflowing int.
    const float working = static_cast<float>(int64_t(portraitClass) * 1000 * baseSize) / scaleFactor;
    const float factor = static_cast<float>(half) / working;
    if (!(factor >= 2.0f)) return 1;  // also NaN
    if (factor >= 25.0f) return 25;
    return static_cast<int>(factor);
}
