// TEMPORARY (delete when ModelLogicOpenCL lands together with the real
// createModelLogicOpenCL): no OpenCL engine exists yet, so every facade built
// for the OpenCL engine is a facade without an engine. Compiled out as soon as
// the engine's header is present, so it can never shadow the real factory.
#include "ModelLogic.h"

#if !__has_include("ModelLogicOpenCL.h")
std::unique_ptr<ModelLogic> createModelLogicOpenCL(int, const std::string&) { return nullptr; }
#endif
