#pragma once
// The plain description of a loaded layer that the sizing and the buffer plan
// work on (buffer_plan.h), taken from the layer's fields as loaded.
#include "buffer_plan.h"

class NNLayer;

buffer_plan::LayerDescription describeLayer(const NNLayer& layer);
