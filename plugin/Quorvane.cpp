// The plug-in's exported entry points. This file is compiled into each
// product's shared library together with that product's PhotoCreator; only
// the six functions below leave the library.
#include "QuorvaneEntry.h"
#include "exported_interface.h"
#include "filter_run.h"
#include "photo_creator.h"

#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

PhotoEngine* MakeProductRun() { return new PhotoCreator(false); }

// Runs the filter over the target composite channels (or the alpha
// channels when there are none) and the document's selection.
void DoEffect(Globals* globals, bool showDialog) {
    ReadChannelDesc* sources = SourceChannels(globals);
    ReadChannelDesc* selection = globals->documentInfo ? globals->documentInfo->selection : nullptr;
    UpdateLayers(globals, sources, selection, showDialog, MakeProductRun);
}

}  // namespace

QUORVANE_EXPORT void PluginMain(int16 selector, void* parameterBlock, intptr_t* data, int16* result) {
    RunPluginEntry(selector, parameterBlock, data, result, DoEffect);
}

QUORVANE_EXPORT void* createInstance() { return CreateLoadedRun(MakeProductRun); }

QUORVANE_EXPORT int processImageFromArray(void* instance, float* rgba, int width, int height, int portraitScale,
                                          bool mask, float strength, float secondStrength,
                                          ProcessingCallback callback) {
    return ProcessImageFromArray(static_cast<PhotoEngine*>(instance), rgba, width, height, portraitScale, mask,
                                 strength, secondStrength, callback);
}

QUORVANE_EXPORT int processImageFromFile(void* instance, const wchar_t* input, const wchar_t* output,
                                         int portraitScale, bool saveFlag, ProcessingCallback callback,
                                         float strength, float secondStrength) {
    return ProcessImageFromFile(static_cast<PhotoEngine*>(instance), input, output, portraitScale, saveFlag,
                                callback, strength, secondStrength);
}

QUORVANE_EXPORT void clearInstance(void* instance) { ClearRun(static_cast<PhotoEngine*>(instance)); }

QUORVANE_EXPORT int getPluginVersion() { return kPluginVersion; }
