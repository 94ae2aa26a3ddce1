/*
 * Points HOME at a fresh mkdtemp folder for the object's lifetime and clears XDG_CACHE_HOME and
 * XDG_CONFIG_HOME; the destructor deletes that folder and puts back the earlier HOME, or unsets
 * HOME when there was none.
 */
#include "temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marolventa-home-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // If mkdtemp fails, path_ stays empty, HOME is set to the empty string and the destructor
    // removes nothing.
    path_ = mkdtemp(name.data()) ? std::string(name.data()) : std::string();
    if (const char* h = std::getenv("HOME")) {
        hadHome_ = true;
        oldHome_ = h;
    }
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
    else unsetenv("HOME");
}
