#pragma once
// The host application's user defaults: the key-value store where older
// versions of the plug-ins kept their settings. The settings store only ever
// reads an entry once and removes it. On this platform there is no host store,
// so the standard defaults are empty; tests install a store of their own.
#include <string>

namespace platform {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // Brings the in-memory view up to date with the store on disk.
    virtual void synchronize() = 0;
    virtual bool contains(const std::string& key) = 0;
    // True with out set when the entry exists and holds text; out untouched otherwise.
    virtual bool stringValue(const std::string& key, std::string& out) = 0;
    virtual void remove(const std::string& key) = 0;
};

// The process's standard user defaults: the installed store, else an empty one.
UserDefaults& standardUserDefaults();

// Makes defaults the process's standard user defaults (nullptr goes back to
// the empty one) and returns the store that was installed before. The caller
// keeps the store alive while it is installed.
UserDefaults* installStandardUserDefaults(UserDefaults* defaults);

}  // namespace platform
