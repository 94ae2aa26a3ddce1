#pragma once
// The editor's GPU textures. A texture handle (also the ImGui texture id the
// editor draws with) is a record of our own; the live-texture list owns every
// record and its GL texture. GL calls happen only on the thread that owns the
// window's GL context, the host's main thread: another thread converts its
// pixels to RGBA8 and queues them, and the main thread uploads them at the
// start of the next frame, or before it draws them.
//
// One mutex, the texture lock, guards the list, the pending releases and the
// editing run's display texture and hand-over slots. The conversion and the
// upload run outside it.
#include <cstddef>
#include <cstdint>
#include <mutex>

struct ImDrawData;

// The GL side of the textures, behind an interface so the list can be tested
// without a GL context.
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    // A texture of width x height RGBA8 pixels, rows top-down; 0 on failure.
    virtual unsigned Upload(const uint8_t* rgba, int width, int height) = 0;
    virtual void Destroy(unsigned name) = 0;
};

// Makes an editor texture from width x height RGBA float pixels (four floats
// a pixel, rows top-down), puts it into the live-texture list and writes its
// handle into *texture. Each component becomes floor(clamp(v, 0, 1) x 255),
// not-a-number 0. Nothing happens (the slot keeps its value) without a
// running texture backend, when device is not its device, or for empty or
// missing input. Does not release what the slot held before.
void Metal_CreateTextureFromBytes(void* device, void** texture, void* rgba, int width, int height);

// Takes the texture out of the live-texture list, which frees it; a handle
// that is not in the list (or no running backend) is left alone.
void Metal_ReleaseTexture(void* texture);

namespace textures {

// One float component as a texture byte.
uint8_t ToByte(float value);
// count floats to count bytes.
void ConvertToBytes(const float* values, size_t count, uint8_t* bytes);

// The texture lock.
std::mutex& Lock();

// Starts the backend's list on the calling thread, which becomes the only
// thread that touches GL. Returns the device handle textures are made on.
void* Start(TextureUploader* uploader);
// Frees every texture in the list and the queued ones; afterwards creating
// and releasing do nothing until the next Start. Owner thread only.
void Shutdown();
bool Running();

// Owner thread: uploads the pixels other threads queued and destroys the GL
// textures they released.
void UploadPending();
// Owner thread, after ImGui::Render: turns the handles in the draw data into
// GL texture names. Ids that are no live handle stay as they are when they
// are the font atlas's, else become 0 (nothing bound).
void ResolveTextureIds(ImDrawData* drawData, void* fontTextureId);

// With the texture lock held: puts replaced into a hand-over slot. When the
// slot still holds an earlier texture, that one joins the pending releases,
// so two replacements between frames release both.
void HandOver(void*& slot, void* replaced);
// The renderer at frame start: empties both hand-over slots and the pending
// releases under the lock, then releases what they held.
void ReleaseHandedOver(void*& imageSlot, void*& originalSlot);

// Marks a live texture as showing the photo, so the view draws it through
// the photo's colour profile; icons, fonts and pictures stay unmarked. Mark
// before the handle is published where a frame can draw it.
void MarkAsPhoto(void* texture);
bool IsPhoto(void* texture);

// Live textures, for tests and diagnostics.
size_t LiveCount();
bool IsLive(void* texture);

}  // namespace textures
