#pragma once
// Points HOME (and clears XDG_*) at a fresh temporary folder for one test,
// so the settings file, the log and the program cache never touch the user's.
#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string oldHome_;
    bool hadHome_ = false;
};
