#pragma once
// A stand-in zenity first in PATH, with a display named: it records its
// arguments and prints and exits as the test chose.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "env_override.h"
#include "scratch_dir.h"

class FakeZenity {
public:
    explicit FakeZenity(const ScratchDir& dir) : folder_(dir.file("fake-zenity")) {
        std::filesystem::create_directories(folder_ + "/bin");
        const std::string script = folder_ + "/bin/zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "printf '%s\\0' \"$@\" > '" << folder_ << "/args'\n"
                                 "cat '" << folder_ << "/answer'\n"
                                 "exit \"$(cat '" << folder_ << "/exit')\"\n";
        chmod(script.c_str(), 0700);
        const char* oldPath = std::getenv("PATH");
        path_ = std::make_unique<EnvOverride>("PATH", (folder_ + "/bin:" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str());
        answer("", 0);
    }

    // What the dialog prints on standard output, and its exit status.
    void answer(const std::string& output, int exitStatus) {
        std::ofstream(folder_ + "/answer", std::ios::binary) << output;
        std::ofstream(folder_ + "/exit") << exitStatus;
    }
    // The arguments of the last run, without the program name.
    std::vector<std::string> recordedArgs() const {
        std::ifstream in(folder_ + "/args", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(all.substr(start, end - start));
        return args;
    }
    bool ran() const { return std::filesystem::exists(folder_ + "/args"); }
    void forgetRuns() const { std::filesystem::remove(folder_ + "/args"); }

private:
    std::string folder_;
    EnvOverride display_{"DISPLAY", ":77"};
    std::unique_ptr<EnvOverride> path_;
};
