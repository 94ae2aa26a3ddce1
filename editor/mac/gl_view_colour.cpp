/*
 * Draws the photo through a colour lookup by slipping a GL program switch in front of each photo
 * draw command ImGui produced. WrapPhotoDraws edits the command lists. At render time the inserted
 * callback, beginPhotoDraw, calls prepare to build the program against ImGui's current one and
 * upload the table, then copies ImGui's projection and binds the lookup textures on units 1 and 2.
 * After the photo command, ImGui's render-state reset restores its own program. A build or upload
 * failure sets broken_, and photos are then drawn unchanged until SetTable or Release clears it.
 */
#include "gl_view_colour.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <imgui.h>

#include <utility>

#include "metal_textures.h"

namespace {

// ImGui's vertex stage, and a fragment stage that looks the sampled photo
// pixel up before the vertex colour tints it.
const char* const kVertexShader = R"(#version 150
uniform mat4 ProjMtx;
in vec2 Position;
in vec2 UV;
in vec4 Color;
out vec2 Frag_UV;
out vec4 Frag_Color;
void main() {
    Frag_UV = UV;
    Frag_Color = Color;
    gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";

// Each channel is placed on the shaper's texel centres and read from its own channel of the
// shaper; the three results index the grid, whose linear RGB is sRGB-encoded and given the photo's
// alpha.
const char* const kFragmentShader = R"(#version 150
uniform sampler2D Texture;
uniform sampler1D Shaper;
uniform sampler3D Grid;
// Scale and offset that put 0..1 on the first and last texel centres.
uniform vec2 ShaperPlace;
uniform vec2 GridPlace;
in vec2 Frag_UV;
in vec4 Frag_Color;
out vec4 Out_Color;
vec3 encodeSrgb(vec3 v) {
    v = clamp(v, 0.0, 1.0);
    return mix(12.92 * v, 1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), v));
}
void main() {
    vec4 photo = texture(Texture, Frag_UV.st);
    vec3 place = photo.rgb * ShaperPlace.x + ShaperPlace.y;
    vec3 at = vec3(texture(Shaper, place.r).r, texture(Shaper, place.g).g, texture(Shaper, place.b).b);
    vec3 linear = texture(Grid, at * GridPlace.x + GridPlace.y).rgb;
    Out_Color = Frag_Color * vec4(encodeSrgb(linear), photo.a);
}
)";

// The vertex inputs ImGui's program reads; the lookup program reads them at
// the same locations, so ImGui's vertex layout serves both.
const char* const kVertexInputs[] = {"Position", "UV", "Color"};

// Returns 0 when compilation fails, with the shader already deleted; the log is not read.
GLuint compile(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// 0 when it does not build or ImGui's program lacks an input.
GLuint buildProgram(GLuint imguiProgram) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    GLuint program = vertex && fragment ? glCreateProgram() : 0;
    if (program) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        // Each input is bound, before linking, to the location ImGui's program gave it, so the
        // vertex layout ImGui set up feeds this program too.
        for (const char* input : kVertexInputs) {
            const GLint location = glGetAttribLocation(imguiProgram, input);
            if (location < 0) {
                glDeleteProgram(program);
                program = 0;
                break;
            }
            glBindAttribLocation(program, GLuint(location), input);
        }
    }
    if (program) {
        glBindFragDataLocation(program, 0, "Out_Color");
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    // The shaders are deleted whether or not a program was made; a linked program keeps what it
    // needs.
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    return program;
}

// Linear filtering interpolates between table entries; clamping keeps the edges from wrapping.
void filtered(GLenum target) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

// Scale and offset for a texture of count texels.
void placeOnTexelCentres(GLint uniform, int count) {
    // For 33 texels the scale is 32/33 and the offset 0.5/33, so 0 lands on the centre of texel 0
    // and 1 on 32.5/33, the centre of the last texel.
    glUniform2f(uniform, float(count - 1) / float(count), 0.5f / float(count));
}

}  // namespace

void GlViewColour::SetTable(ViewColourTable table) {
    table_ = std::move(table);
    // A new table is uploaded on the next prepare, and a previous failure no longer blocks it.
    uploaded_ = false;
    broken_ = false;
}

void GlViewColour::WrapPhotoDraws(ImDrawData* drawData) {
    if (!drawData || !active() || broken_) return;
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
        ImDrawList* list = drawData->CmdLists[l];
        ImVector<ImDrawCmd> wrapped;
        bool any = false;
        for (const ImDrawCmd& command : list->CmdBuffer) {
            const bool photo = !command.UserCallback && command.ElemCount && textures::IsPhoto(command.TextureId);
            // The list is copied only once a photo is found; lists without one keep their buffer
            // untouched.
            if (photo && !any) {
                any = true;
                wrapped.reserve(list->CmdBuffer.Size + 8);
                for (const ImDrawCmd* earlier = list->CmdBuffer.begin(); earlier != &command; ++earlier)
                    wrapped.push_back(*earlier);
            }
            if (!any) continue;
            if (!photo) {
                wrapped.push_back(command);
                continue;
            }
            ImDrawCmd switchTo = command;
            // It keeps the same clip rectangle and texture but has no elements, so it only runs
            // the callback.
            switchTo.ElemCount = 0;
            switchTo.UserCallback = &GlViewColour::beginPhotoDraw;
            switchTo.UserCallbackData = this;
            ImDrawCmd reset = switchTo;
            // After the photo, ImGui's backend resets its render state, which puts its own program
            // back for the commands that follow.
            reset.UserCallback = ImDrawCallback_ResetRenderState;
            reset.UserCallbackData = nullptr;
            wrapped.push_back(switchTo);
            wrapped.push_back(command);
            wrapped.push_back(reset);
        }
        if (any) list->CmdBuffer.swap(wrapped);
    }
}

bool GlViewColour::prepare() {
    if (broken_ || table_.empty()) return false;
    GLint imguiProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &imguiProgram);
    // The program is rebuilt when ImGui's program changes, since the attribute locations come from
    // it.
    if (!program_ || programFor_ != GLuint(imguiProgram)) {
        if (program_) glDeleteProgram(program_);
        program_ = buildProgram(GLuint(imguiProgram));
        programFor_ = GLuint(imguiProgram);
        if (!program_) {
            // It stays broken until SetTable or Release, so a failing build is not retried every
            // frame.
            broken_ = true;
            return false;
        }
    }
    if (!uploaded_) {
        constexpr int S = ViewColourTable::kShaperSize, N = ViewColourTable::kGridSize;
        if (!shaperTexture_) glGenTextures(1, &shaperTexture_);
        if (!gridTexture_) glGenTextures(1, &gridTexture_);
        // Old errors are drained so that the check below sees only the errors of the upload.
        while (glGetError() != GL_NO_ERROR) {
        }
        // Stored with four channels: a software GL samples those faster.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_1D, shaperTexture_);
        filtered(GL_TEXTURE_1D);
        // Three floats a texel go in and are stored as RGBA32F on unit 1; the grid follows on unit
        // 2 as N x N x N.
        glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, S, 0, GL_RGB, GL_FLOAT, table_.shaper.data());
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_3D, gridTexture_);
        filtered(GL_TEXTURE_3D);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA32F, N, N, N, 0, GL_RGB, GL_FLOAT, table_.grid.data());
        glActiveTexture(GL_TEXTURE0);
        // A lookup that did not go up would sample as black: draw as is.
        if (glGetError() != GL_NO_ERROR) {
            broken_ = true;
            return false;
        }
        uploaded_ = true;
    }
    return true;
}

void GlViewColour::beginPhotoDraw(const ImDrawList*, const ImDrawCmd* command) {
    auto* self = static_cast<GlViewColour*>(command->UserCallbackData);
    // Without the lookup the photo is drawn by ImGui's program, as it is.
    if (!self || !self->prepare()) return;
    GLfloat projection[16];
    // The projection is read from ImGui's program, which is current when the callback runs, so the
    // photo lands where ImGui would draw it.
    glGetUniformfv(self->programFor_, glGetUniformLocation(self->programFor_, "ProjMtx"), projection);
    const GLuint program = self->program_;
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "ProjMtx"), 1, GL_FALSE, projection);
    glUniform1i(glGetUniformLocation(program, "Texture"), 0);
    glUniform1i(glGetUniformLocation(program, "Shaper"), 1);
    glUniform1i(glGetUniformLocation(program, "Grid"), 2);
    placeOnTexelCentres(glGetUniformLocation(program, "ShaperPlace"), ViewColourTable::kShaperSize);
    placeOnTexelCentres(glGetUniformLocation(program, "GridPlace"), ViewColourTable::kGridSize);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D, self->shaperTexture_);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, self->gridTexture_);
    // ImGui binds the photo's texture on unit 0 for the command that follows.
    glActiveTexture(GL_TEXTURE0);
}

void GlViewColour::Release() {
    if (program_) glDeleteProgram(program_);
    if (shaperTexture_) glDeleteTextures(1, &shaperTexture_);
    if (gridTexture_) glDeleteTextures(1, &gridTexture_);
    // The names are zeroed so that a later prepare makes everything again; the emptied table makes
    // active() false.
    program_ = programFor_ = shaperTexture_ = gridTexture_ = 0;
    uploaded_ = false;
    broken_ = false;
    table_ = ViewColourTable();
}
