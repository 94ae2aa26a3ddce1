#pragma once
// The view's colour lookup on the GPU: the photo's draw commands are drawn
// with a program that passes each sampled pixel through the lookup of
// view_colour.h (shaper curves in a 1D texture, the grid in a 3D texture,
// then the sRGB curve). Everything else (icons, fonts, the header picture)
// keeps ImGui's own program.
//
// Owner thread only (the one whose GL context is current); the program and
// textures are made on the first frame that needs them.
#include "view_colour.h"

struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

class GlViewColour {
public:
    GlViewColour() = default;
    GlViewColour(const GlViewColour&) = delete;
    GlViewColour& operator=(const GlViewColour&) = delete;

    // The lookup for the photo's profile; an empty one turns it off.
    void SetTable(ViewColourTable table);
    bool active() const { return !table_.empty(); }

    // Before the draw data's texture ids are resolved: wraps every command
    // that draws a photo texture between a switch to the lookup program and
    // ImGui's render-state reset. Nothing changes while no lookup is set.
    void WrapPhotoDraws(ImDrawData* drawData);

    // Frees the GL objects; with the context current.
    void Release();

private:
    static void beginPhotoDraw(const ImDrawList* list, const ImDrawCmd* command);
    bool prepare();

    ViewColourTable table_;
    bool uploaded_ = false;  // table_ is in the textures
    unsigned shaperTexture_ = 0;
    unsigned gridTexture_ = 0;
    unsigned program_ = 0;
    unsigned programFor_ = 0;  // the ImGui program whose inputs program_ shares
    bool broken_ = false;      // program or textures failed: draw as is
};
