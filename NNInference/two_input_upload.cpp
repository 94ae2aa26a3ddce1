// The upload of a two-input network: the first image goes into layer 0, the
// second into layer 1, then the pass over the layers that are not valid.
#include <vector>

#include "NNImage.h"
#include "NNLayer.h"
#include "NNModel.h"
#include "engine_log.h"
#include "layer_validity.h"

namespace {

// Marks the buffer of layer index as holding that layer's freshly uploaded image.
void recordUpload(NNModel& model, int32_t index) {
    if (model.bufferContents.size() != model.layers.size()) return;
    std::vector<layer_validity::Node> nodes(model.layers.size());
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].bufferSource = model.layers[i]->bufferSource;
    model.bufferContents[layer_validity::owner(nodes, index)] = index;
}

}  // namespace

bool NNModel::process2Inputs(cl_command_queue queue, const float* image1, const float* image2, bool debug) {
    const bool logging = !logFileName.empty();
    if (logging) addLineToTempLog(logFileName, "* Process image started");
    if (!queue) {
        if (logging) addLineToTempLog(logFileName, "processImage Error: no command_queue");
        return false;
    }
    if (layers.size() < 2 || images.size() != layers.size()) return false;

    invalidateOverwrittenImages();
    // Both inputs are uploaded on every call, valid or not: the caller
    // invalidates the layers when it brings new images.
    if (!image1 || !images[0]->copyFrom(image1, queue)) {
        if (logging) addLineToTempLog(logFileName, "process2Inputs Error: copyFrom source data 1");
        return false;
    }
    recordUpload(*this, 0);
    if (!image2 || !images[1]->copyFrom(image2, queue)) {
        if (logging) addLineToTempLog(logFileName, "process2Inputs Error: copyFrom source data 2");
        return false;
    }
    recordUpload(*this, 1);
    return processLayers(queue, debug);
}
