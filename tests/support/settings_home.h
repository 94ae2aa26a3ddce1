#pragma once
// A fresh HOME with the settings folder the installer would make, and an
// empty user-defaults store, for tests that read and write settings.
#include <sys/stat.h>

#include <string>

#include "fake_user_defaults.h"
#include "temp_home.h"

class SettingsHome {
public:
    SettingsHome() {
        mkdir((home.path() + "/.config").c_str(), 0700);
        mkdir((home.path() + "/.config/Marolventa").c_str(), 0700);
    }
    TempHome home;
    FakeUserDefaults defaults;
};
