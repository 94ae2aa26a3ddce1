#include "device_report.h"

#include <vector>

#include "NNInference.h"

bool describeDevices(int platformSkipMask, std::string& text) {
    text.clear();
    NNInference engine;
    std::vector<DEVICES> list;
    if (!engine.getOpenCLDeviceList(list, platformSkipMask)) return false;
    for (size_t k = 0; k < list.size(); ++k) {
        const DEVICES& d = list[k];
        text += std::to_string(k) + ": " + d.deviceName + " [" + d.platformName + "]  rating " +
                std::to_string(d.rating) + "  memory " + std::to_string(d.memoryMB) + " MB  work group " +
                std::to_string(d.maxWorkGroupSize) + "  work items " + std::to_string(d.maxWorkItemSizes[0]) + "/" +
                std::to_string(d.maxWorkItemSizes[1]) + "/" + std::to_string(d.maxWorkItemSizes[2]) + "\n";
    }
    return true;
}
