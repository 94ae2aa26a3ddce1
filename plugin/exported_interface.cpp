#include "exported_interface.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "parallel_for.h"

namespace {

constexpr ModelSystem kOpenCL = ModelSystemOpenCL;

// Hands the bindings back to values the run owns, so nothing points at a
// finished call's arguments or buffer.
void bindOwnValues(PhotoEngine& run) {
    run.SetResolution(run.ownResolution);
    run.SetAlpha(run.ownAlpha);
    run.SetSecondAlpha(run.ownSecondAlpha);
    run.SetMask(run.ownMask);
    run.outputTarget = nullptr;
}

struct OwnBindingsOnExit {
    PhotoEngine& run;
    ~OwnBindingsOnExit() { bindOwnValues(run); }
};

// One call at a time on an instance. A call from another thread waits for
// the running one; a call made from inside the running call on its own thread
// (from its progress callback) is refused before it touches anything, and so
// is any call that was waiting while the instance was cleared.
enum class Entry { Entered, Reentered, Cleared };

class InstanceGate {
public:
    Entry enter() {
        if (owner_.load() == std::this_thread::get_id()) return Entry::Reentered;
        lock_.lock();
        if (closed_) {
            lock_.unlock();
            return Entry::Cleared;
        }
        owner_.store(std::this_thread::get_id());
        return Entry::Entered;
    }
    void leave() {
        owner_.store(std::thread::id());
        lock_.unlock();
    }
    // Called by the holder: later and waiting calls are refused.
    void close() { closed_ = true; }

private:
    std::mutex lock_;
    std::atomic<std::thread::id> owner_{};
    bool closed_ = false;  // written and read only under lock_
};

// The live instances, each with its gate: made by CreateLoadedRun, removed by
// ClearRun. A pointer not in here is never dereferenced.
std::mutex gatesLock;
std::map<const PhotoEngine*, std::shared_ptr<InstanceGate>> gates;

void addInstance(const PhotoEngine* run) {
    std::shared_ptr<InstanceGate> gate = std::make_shared<InstanceGate>();
    std::lock_guard<std::mutex> guard(gatesLock);
    gates[run] = std::move(gate);
}

std::shared_ptr<InstanceGate> gateOf(const PhotoEngine* run) {
    std::lock_guard<std::mutex> guard(gatesLock);
    const auto found = gates.find(run);
    return found == gates.end() ? nullptr : found->second;
}

// Holds a live instance's gate for one call.
class GateHold {
public:
    explicit GateHold(const PhotoEngine* run)
        : gate_(gateOf(run)), entry_(gate_ ? gate_->enter() : Entry::Cleared) {}
    ~GateHold() {
        if (entry_ == Entry::Entered) gate_->leave();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    Entry entry() const { return entry_; }
    InstanceGate& gate() { return *gate_; }

private:
    std::shared_ptr<InstanceGate> gate_;
    Entry entry_;
};

const char* const kExceptionText = "Exception during plug-in processing\n";

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The folder a path lies in: "." for a bare name, "" for one at the root.
std::string folderOf(const std::string& path) {
    const size_t sep = lastSeparator(path);
    return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}

// Makes folder (one level) when it does not exist. False when that fails.
bool ensureFolder(const std::string& folder, const char* failureText, const char* createdText) {
    if (checkIfFileExists(folder)) return true;
    if (mkdir(folder.c_str(), 0777) != 0) {
        say(failureText + folder + "\n");
        return false;
    }
    if (createdText) say(createdText + folder + "\n");
    return true;
}

void appendUTF8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string wstring_to_string(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        // A 16-bit wchar_t carries code points above the BMP as surrogate pairs.
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUTF8(out, cp);
    }
    return out;
}

bool checkIfFileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

PhotoEngine* CreateLoadedRun(EditingRunFactory makeRun) {
    std::unique_ptr<PhotoEngine> run;
    try {
        run.reset(makeRun ? makeRun() : nullptr);
        if (!run) return nullptr;
        run->InitTessaron(kOpenCL);
        if (!run->LoadModelSystem(kOpenCL)) return nullptr;
        if (!run->LoadModel(kOpenCL, false)) return nullptr;
        addInstance(run.get());
    } catch (...) {
        return nullptr;
    }
    return run.release();
}

int ProcessImageFromArray(PhotoEngine* run, float* rgba, int width, int height, int portraitScale, bool mask,
                          float strength, float secondStrength, ProcessingCallback callback) {
    if (run == nullptr || rgba == nullptr || width <= 0 || height <= 0 || !std::isfinite(strength))
        return kArrayBadInput;
    GateHold hold(run);
    if (hold.entry() == Entry::Cleared) return kArrayBadInput;
    if (hold.entry() == Entry::Reentered) {
        say(kExceptionText);
        return kArrayException;
    }
    image_template<float> image{0, 0, 0, nullptr};
    if (!image.allocate(width, height, 3)) return kArrayBadInput;
    std::unique_ptr<float[]> rgb(image.data);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    float* to = rgb.get();
    parallelFor(static_cast<int64_t>(pixels), 1 << 16, [to, rgba](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            for (int64_t c = 0; c < 3; ++c) to[i * 3 + c] = rgba[i * 4 + c];
    });
    // The product's strength slider bounds what the run may be given.
    strength = std::clamp(strength, 0.0f, std::max(0.0f, run->sliderMax / 100.0f));

    // A cancelled or failed earlier call must not decide this one.
    run->runState = kRunOpen;
    OwnBindingsOnExit restore{*run};
    try {
        run->ClearImageData();
        if (!run->LoadTexture(rgb.release(), width, height, 3)) {
            say("Error loading the image from buffer\n");
            return kArrayImageRefused;
        }
        run->SetResolution(portraitScale);
        run->SetAlpha(strength);
        run->SetSecondAlpha(secondStrength);
        run->SetMask(mask);
        // The run writes the result straight into the caller's buffer; a run
        // that hands a new array over instead has it copied.
        run->outputTarget = rgba;
        float* raw = nullptr;
        run->GetOutputImage(raw, callback, true);
        run->outputTarget = nullptr;
        std::unique_ptr<float[]> output(raw == rgba ? nullptr : raw);
        if (!raw) {
            run->ClearImageData();
            say("Plugin returned null image\n");
            return kArrayNoOutput;
        }
        if (output) {
            const float* result = output.get();
            parallelFor(static_cast<int64_t>(pixels), 1 << 16, [rgba, result](int64_t begin, int64_t end) {
                std::memcpy(rgba + begin * 4, result + begin * 4,
                            static_cast<size_t>(end - begin) * 4 * sizeof(float));
            });
            output.reset();
        }
        run->ClearImageData();
        return kArrayDone;
    } catch (...) {
        say(kExceptionText);
        return kArrayException;
    }
}

int ProcessImageFromFile(PhotoEngine* run, const wchar_t* input, const wchar_t* output, int portraitScale,
                         bool saveFlag, ProcessingCallback callback, float strength, float secondStrength) {
    const std::string in = input ? wstring_to_string(input) : std::string();
    const std::string out = output ? wstring_to_string(output) : std::string();
    if (run == nullptr) return kFileNotLoaded;
    GateHold hold(run);
    if (hold.entry() == Entry::Cleared) return kFileNotLoaded;
    if (hold.entry() == Entry::Reentered) {
        say(kExceptionText);
        return kFileNotLoaded;
    }
    run->runState = kRunOpen;
    OwnBindingsOnExit restore{*run};

    if (in.empty() || !run->LoadMainTextureFromFile(in)) {
        say("Error loading the image " + in + "\n");
        return kFileNotLoaded;
    }

    std::string outputFile;
    std::string folderToCheck = out;
    if (out.find('.') != std::string::npos) {
        outputFile = out;
        folderToCheck = folderOf(out);
    }
    if (!folderToCheck.empty()) {
        if (!ensureFolder(folderToCheck, "Error creating output path ",
                          "Output path doesn't exists, creating output path "))
            return kFileOutputUnavailable;
        if (outputFile.empty()) return kFileOutputIsFolder;
    }
    if (outputFile.empty()) {
        const std::string folder = folderOf(in) + "/Retouched";
        if (!ensureFolder(folder, "Error creating newPath ", nullptr)) return kFileOutputUnavailable;
        const size_t sep = lastSeparator(in);
        const std::string name = sep == std::string::npos ? in : in.substr(sep + 1);
        const size_t dot = name.find_last_of('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        outputFile = folder + "/" + stem + "_retouched" + extension;
    }

    run->SetResolution(portraitScale);
    run->SetAlpha(strength);
    run->SetSecondAlpha(secondStrength);
    run->SaveImage(outputFile, saveFlag, true, callback, false);
    return kFileDone;
}

void ClearRun(PhotoEngine* run) {
    if (run == nullptr) return;
    GateHold hold(run);
    // Not a live instance, or cleared from inside its own running call
    // (that call still uses it).
    if (hold.entry() != Entry::Entered) return;
    hold.gate().close();
    {
        std::lock_guard<std::mutex> guard(gatesLock);
        gates.erase(run);
    }
    delete run;
}
