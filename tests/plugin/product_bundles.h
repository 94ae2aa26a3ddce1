#pragma once
// The two product bundles as the build leaves them, a synthetic portrait
// and the environment for runs through the real engine.
#include <cstdlib>
#include <string>

#include "temp_home.h"
#include "test_photos.h"

struct ProductBundle {
    const char* name;
    std::string bundle;
    std::string library;
};

inline const ProductBundle kProducts[] = {
    {"Pellaro", PELLARO_BUNDLE, std::string(PELLARO_BUNDLE) + "/Contents/Linux/Pellaro.so"},
    {"Ornilla", ORNILLA_BUNDLE, std::string(ORNILLA_BUNDLE) + "/Contents/Linux/Ornilla.so"},
};

// A fresh HOME for the settings, with the compiled-program cache kept in the
// build tree so that only the first run of a network pays for its build.
class EngineHome {
public:
    EngineHome() { setenv("XDG_CACHE_HOME", PROGRAM_CACHE_HOME, 1); }
    ~EngineHome() { unsetenv("XDG_CACHE_HOME"); }
    const std::string& path() const { return home_.path(); }

private:
    TempHome home_;
};

// A light face with two dark-pupilled eyes on a darker background, in 0..1.
inline float portraitValue(int x, int y, int c, int width, int height) {
    const float cx = width * 0.5f, cy = height * 0.45f, rx = width * 0.3f, ry = height * 0.35f;
    float rgb[3] = {0.25f, 0.3f, 0.35f};
    const float fx = (x - cx) / rx, fy = (y - cy) / ry;
    if (fx * fx + fy * fy < 1.0f) {
        rgb[0] = 0.85f, rgb[1] = 0.65f, rgb[2] = 0.55f;
        for (float ex : {cx - rx * 0.4f, cx + rx * 0.4f}) {
            const float dx = (x - ex) / (rx * 0.18f), dy = (y - (cy - ry * 0.15f)) / (ry * 0.08f);
            const float d = dx * dx + dy * dy;
            if (d < 1.0f) rgb[0] = rgb[1] = rgb[2] = 0.92f;
            if (d < 0.25f) rgb[0] = 0.2f, rgb[1] = 0.15f, rgb[2] = 0.1f;
        }
    }
    return rgb[c];
}
