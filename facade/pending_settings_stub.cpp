// TEMPORARY (delete when NNInference/utils_registry_mac lands): an in-memory
// stand-in for the settings store so the facade links and its tests run
// before the real store is merged. It compiles to nothing once the real
// header is present, so it can never shadow the real functions.
#include "settings_access.h"

#ifdef MAROLVENTA_PENDING_SETTINGS_STORE
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {
std::mutex storeLock;
std::map<std::string, std::string>& store() {
    static std::map<std::string, std::string> values;
    return values;
}
}  // namespace

std::string getFromReg(std::string section, std::string name, std::string defaultValue) {
    std::lock_guard<std::mutex> hold(storeLock);
    return store().emplace(section + "_" + name, defaultValue).first->second;
}

void setToReg(std::string section, std::string name, std::string value) {
    std::lock_guard<std::mutex> hold(storeLock);
    store()[section + "_" + name] = value;
}

int getFromRegInt(std::string section, std::string name, int defaultValue) {
    std::string text = getFromReg(section, name, std::to_string(defaultValue));
    if (text.empty()) return defaultValue;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value < INT32_MIN || value > INT32_MAX) return defaultValue;
    return static_cast<int>(value);
}
#endif
