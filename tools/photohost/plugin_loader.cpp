/*
 * Turns a bundle folder or a library path into an open shared library and its PluginMain entry:
 * load stats the path, asks bundleLibraryPath for the single .so under a folder's Contents/Linux,
 * opens that library and looks the entry up; the entry pointer is usable only while the
 * LoadedPlugin lives, since its destructor closes the library.
 */
#include "plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <vector>

namespace host {

std::string bundleLibraryPath(const std::string& bundle, std::string& error) {
    const std::string folder = bundle + "/Contents/Linux";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        error = "not a plug-in bundle (no Contents/Linux): " + bundle;
        return {};
    }
    std::vector<std::string> found;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // A name longer than three characters is needed, so a file named just ".so" is not
        // counted.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) found.push_back(name);
    }
    closedir(dir);
    // Both zero and several libraries are refused, so the choice never depends on the directory's
    // order.
    if (found.size() != 1) {
        error = found.empty() ? "no shared library in " + folder : "more than one shared library in " + folder;
        return {};
    }
    return folder + "/" + found[0];
}

bool LoadedPlugin::load(const std::string& bundleOrLibrary) {
    struct stat st {};
    if (stat(bundleOrLibrary.c_str(), &st) != 0) {
        error_ = "no such plug-in: " + bundleOrLibrary;
        return false;
    }
    path_ = S_ISDIR(st.st_mode) ? bundleLibraryPath(bundleOrLibrary, error_) : bundleOrLibrary;
    if (path_.empty()) return false;
    // dlopen searches the library path for names without a slash.
    const std::string openPath = path_.find('/') == std::string::npos ? "./" + path_ : path_;
    // RTLD_NOW resolves every symbol at once, so a missing dependency fails here rather than
    // during a call.
    library_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* why = dlerror();
        error_ = why ? why : "cannot load " + path_;
        return false;
    }
    entry_ = reinterpret_cast<PluginEntryProc>(dlsym(library_, "PluginMain"));
    // The library stays open on this failure until the destructor closes it.
    if (entry_ == nullptr) {
        error_ = "no PluginMain in " + path_;
        return false;
    }
    return true;
}

LoadedPlugin::~LoadedPlugin() {
    if (library_ != nullptr) dlclose(library_);
}

}  // namespace host
