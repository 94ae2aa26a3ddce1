// The editor's theme, font, header picture and icons, read from the plug-in
// bundle's resources once per editing run, and the texture loaders behind them.
#include <imgui.h>
#include <lodepng.h>
#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "mac_utils.h"
#include "photo_engine.h"
#include "theme.h"
#include "widgets.h"

namespace {

constexpr float kFontSize = 22.0f;

// Cyrillic, Latin-1, general punctuation, CJK punctuation with kana, kana
// extensions, half- and full-width forms.
const ImWchar kGlyphRanges[] = {
    0x0400, 0x044F, 0x0020, 0x00FF, 0x2000, 0x206F, 0x3000, 0x30FF, 0x31F0, 0x31FF, 0xFF00, 0xFFEF, 0,
};

// 8-bit RGBA bytes as floats b / 255; empty when memory runs out.
std::vector<float> toFloats(const unsigned char* rgba, size_t pixels) {
    std::vector<float> floats;
    try {
        floats.resize(pixels * 4);
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(rgba[i]) / 255.0f;
    return floats;
}

struct DecodedImage {
    std::vector<float> rgba;
    unsigned width = 0;
    unsigned height = 0;
};

// A PNG decoded to RGBA floats; width 0 when it does not decode.
DecodedImage decodePng(const unsigned char* data, size_t size) {
    DecodedImage image;
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (lodepng_decode32(&pixels, &width, &height, data, size) == 0 && pixels && width > 0 && height > 0) {
        image.rgba = toFloats(pixels, size_t(width) * height);
        if (!image.rgba.empty()) {
            image.width = width;
            image.height = height;
        }
    }
    std::free(pixels);
    return image;
}

// The font reader aborts on data that is no font at all; only a file that
// starts like a TrueType or OpenType font is handed to it.
bool looksLikeFont(const std::vector<unsigned char>& font) {
    if (font.size() < 100) return false;
    static const unsigned char kTags[][4] = {{0, 1, 0, 0}, {'1', 0, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'},
                                             {'t', 'y', 'p', '1'}};
    for (const auto& tag : kTags)
        if (std::memcmp(font.data(), tag, 4) == 0) return true;
    return false;
}

// Adds the editor font to the atlas, builds it and makes it the default
// font. The atlas never owns the file bytes; they go when this returns, once
// the glyphs are rasterised.
void loadEditorFont() {
    std::vector<unsigned char> font = loadResource("Quicksand-Regular", "ttf");
    if (font.size() > size_t(INT_MAX) || !looksLikeFont(font)) return;
    ImGuiIO& io = ImGui::GetIO();
    float density = io.DisplayFramebufferScale.x;
    if (!(density > 0.0f)) density = 1.0f;

    // An atlas whose inputs were dropped cannot be built again with more
    // fonts: a second load starts it afresh.
    if (io.Fonts->IsBuilt() && io.Fonts->ConfigData.empty()) {
        io.FontDefault = nullptr;
        io.Fonts->Clear();
    }
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    ImFont* editorFont =
        io.Fonts->AddFontFromMemoryTTF(font.data(), int(font.size()), kFontSize * density, &config, kGlyphRanges);
    if (!editorFont || !io.Fonts->Build()) {
        // The library's own font then.
        io.FontDefault = nullptr;
        io.Fonts->Clear();
        io.Fonts->AddFontDefault();
        io.Fonts->Build();
        return;
    }
    io.Fonts->ClearInputData();
    io.FontDefault = editorFont;
    io.FontGlobalScale = 1.0f / density;
    SetFontDensity(density);
}

}  // namespace

void PhotoEngine::PrepareResources() {
    if (headerIcon) return;
    SetupThemes();
    loadEditorFont();

    const std::vector<unsigned char> header = loadResource("header", "png");
    if (!header.empty()) {
        DecodedImage image = decodePng(header.data(), header.size());
        if (image.width != 0)
            LoadTextureFromBytes(image.rgba.data(), &headerIcon, int(image.width), int(image.height));
    }

    const bool dirt = dirtIconSet;
    const std::pair<const char*, void**> icons[] = {
        {"swap", &swapIcon},
        {"zoom", &zoomIcon},
        {"brush", &brushIcon},
        {"eraser", &eraserIcon},
        {"delete", &deleteIcon},
        {"HandOpen", &handOpenIcon},
        {"HandClosed", &handClosedIcon},
        {"preset", &presetIcon},
        {dirt ? "dirt1" : "face1", &faceIcons[0]},
        {dirt ? "dirt2" : "face2", &faceIcons[1]},
        {dirt ? "dirt3" : "face3", &faceIcons[2]},
        {dirt ? "dirt3" : "noface", &noFaceIcon},
    };
    for (const auto& [name, slot] : icons) LoadIconResource(name, slot);
    if (liveIconSet) {
        LoadIconResource("live1", &liveIcons[0]);
        LoadIconResource("live2", &liveIcons[1]);
        LoadIconResource("live3", &liveIcons[2]);
    }
}

void PhotoEngine::LoadIconResource(const char* name, void** texture) {
    std::vector<unsigned char> bytes = loadResource(name, "png");
    if (!bytes.empty()) LoadButtonIcon(bytes.data(), bytes.size(), texture);
}

void PhotoEngine::LoadButtonIcon(unsigned char* data, unsigned long size, void** texture) {
    if (!data || !texture) return;
    DecodedImage image = decodePng(data, size);
    if (image.width == 0) return;
    LoadTextureFromBytes(image.rgba.data(), texture, int(image.width), int(image.height));
}

bool PhotoEngine::LoadTextureFromFile(const char* path, void** texture, int* width, int* height) {
    if (!path) return false;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path, &w, &h, &channels, 4);
    if (!pixels) return false;
    std::unique_ptr<stbi_uc, void (*)(void*)> owner(pixels, stbi_image_free);
    if (w <= 0 || h <= 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    std::vector<float> rgba = toFloats(pixels, size_t(w) * size_t(h));
    if (rgba.empty()) return false;
    LoadTextureFromBytes(rgba.data(), texture, w, h);
    return true;
}
