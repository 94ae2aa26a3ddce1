#pragma once
// An editing run whose every answer the test chooses: the plug-in layer
// drives it like a product's PhotoCreator, and it records what it was asked.
// Its "network" inverts the colours and gives the alpha the test asks for.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "photo_engine.h"

struct RunScript {
    bool loadModelSystem = true;
    bool loadModel = true;
    bool loadTexture = true;
    bool loadFile = false;      // LoadMainTextureFromFile's answer
    int showState = kRunApplied;  // what Show returns
    bool produced = true;       // GetOutputImage's result
    bool giveOutput = true;     // whether GetOutputImage hands a buffer out
    int stateAfterOutput = -1;  // the run state GetOutputImage leaves (-1: as it was)
    bool throwInOutput = false;
    int progressSteps = 10;
    float outputAlpha = 1.0f;
    float editorStrength = -1.0f;  // >= 0: the editor sets the bound strength to this
    bool maskRequired = false;
};

struct RunLog {
    std::vector<std::string> calls;
    int textureWidth = 0, textureHeight = 0;
    std::vector<float> texture;
    std::vector<std::string> toasts;
    uint32_t iccSizeAtShow = 0;
    bool noLayerMaskFlag = false;
    // The bound values as GetOutputImage saw them.
    float alpha = -1, secondAlpha = -1;
    int resolution = -99;
    bool mask = false;
    std::vector<float> percents;

    bool called(const std::string& name) const {
        for (const std::string& c : calls)
            if (c == name) return true;
        return false;
    }
};

class ScriptedRun : public PhotoEngine {
public:
    ScriptedRun(RunScript script, RunLog& log) : script_(script), log_(log) {
        productTitle = "Marolventa Testprodukt";
        maskRequired = script.maskRequired;
    }
    ~ScriptedRun() override { log_.calls.push_back("deleted"); }

    void InitTessaron(ModelSystem) override { log_.calls.push_back("InitTessaron"); }
    bool LoadModelSystem(ModelSystem system) override {
        log_.calls.push_back("LoadModelSystem");
        return system == ModelSystemOpenCL && script_.loadModelSystem;
    }
    bool LoadModel(ModelSystem, bool reload) override {
        log_.calls.push_back(reload ? "LoadModel(reload)" : "LoadModel");
        return script_.loadModel;
    }
    bool LoadTexture(float* rgb, int width, int height, int channels) override {
        log_.calls.push_back("LoadTexture");
        image_.reset(rgb);
        width_ = width;
        height_ = height;
        log_.textureWidth = width;
        log_.textureHeight = height;
        log_.texture.assign(rgb, rgb + size_t(width) * height * channels);
        return script_.loadTexture;
    }
    void ClearImageData() override {
        log_.calls.push_back("ClearImageData");
        image_.reset();
    }
    void SetToast(int, const char* content, const char*) override { log_.toasts.push_back(content); }
    int Show(bool, bool) override {
        log_.calls.push_back("Show");
        log_.iccSizeAtShow = imageHandler.iccProfileSize;
        if (script_.editorStrength >= 0) *alphaRef = script_.editorStrength;
        return script_.showState;
    }
    bool GetOutputImage(float*& out, ProcessingCallback progress, bool noLayerMask) override {
        log_.calls.push_back("GetOutputImage");
        log_.noLayerMaskFlag = noLayerMask;
        log_.alpha = *alphaRef;
        log_.secondAlpha = *secondAlphaRef;
        log_.resolution = *resolutionRef;
        log_.mask = *maskRef;
        if (script_.throwInOutput) throw std::runtime_error("pass failed");
        for (int step = 0; step <= script_.progressSteps; ++step) {
            const float percent = 100.0f * step / script_.progressSteps;
            log_.percents.push_back(percent);
            if (progress) progress(this, percent);
            // The pass stops as the facade's progress answer tells it to.
            if (runState != kRunOpen && runState != kRunApplyRequested) {
                out = nullptr;
                return true;
            }
        }
        if (!script_.produced) return false;
        if (script_.giveOutput && image_) {
            const size_t pixels = size_t(width_) * height_;
            out = new float[pixels * 4];
            for (size_t i = 0; i < pixels; ++i) {
                for (int c = 0; c < 3; ++c) out[i * 4 + c] = 1.0f - image_[i * 3 + c];
                out[i * 4 + 3] = script_.outputAlpha;
            }
        }
        if (script_.stateAfterOutput >= 0) runState = script_.stateAfterOutput;
        return true;
    }
    bool LoadMainTextureFromFile(std::string path) override {
        log_.calls.push_back("Load:" + path);
        return script_.loadFile;
    }
    void SaveImage(std::string path, bool, bool, ProcessingCallback, bool) override {
        log_.calls.push_back("Save:" + path);
    }

private:
    RunScript script_;
    RunLog& log_;
    std::unique_ptr<float[]> image_;
    int width_ = 0, height_ = 0;
};

// The script the next run is made with, and the log of the last one.
inline RunScript gScript;
inline RunLog gLog;
inline bool gFactoryThrows = false;

inline PhotoEngine* MakeScriptedRun() {
    if (gFactoryThrows) throw std::bad_alloc();
    return new ScriptedRun(gScript, gLog);
}
