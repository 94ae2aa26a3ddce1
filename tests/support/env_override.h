/*
 * Records whether the variable existed and its old text, applies the new value, and the destructor
 * restores exactly that state.
 */
#pragma once
// Sets or clears an environment variable for the life of the object.
#include <stdlib.h>

#include <string>

class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        // A null value unsets the variable, and copying is deleted so the restore happens only
        // once.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvOverride() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};
