#pragma once
// Loads a plug-in bundle (<Name>.plugin/Contents/Linux/<Product>.so) or a
// bare shared library and finds its entry.
#include <string>

#include "host_api.h"

namespace host {

class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // False with the reason in error() when the library or its entry is missing.
    bool load(const std::string& bundleOrLibrary);
    PluginEntryProc entry() const { return entry_; }
    void* library() const { return library_; }
    const std::string& error() const { return error_; }
    const std::string& libraryPath() const { return path_; }

private:
    void* library_ = nullptr;
    PluginEntryProc entry_ = nullptr;
    std::string error_;
    std::string path_;
};

// The shared library inside a bundle: the one .so in Contents/Linux/. Empty
// with error set when there is none or more than one.
std::string bundleLibraryPath(const std::string& bundle, std::string& error);

}  // namespace host
