// TEMPORARY (delete when ModelLogicOpenCL lands, which defines the real
// createModelLogicOpenCL): no OpenCL engine exists yet, so every facade built
// for the OpenCL engine is a facade without an engine.
#include "ModelLogic.h"

std::unique_ptr<ModelLogic> createModelLogicOpenCL(int, const std::string&) { return nullptr; }
