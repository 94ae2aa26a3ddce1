#pragma once
// A readable listing of the OpenCL devices as the engine rates and orders
// them, for the inspection tool.
#include <string>

// One line per usable device, best first: position, rating, memory, device
// and platform names, work-group limits. False (and an empty text) when no
// OpenCL platform is found; the engine's error texts then say why.
bool describeDevices(int platformSkipMask, std::string& text);
