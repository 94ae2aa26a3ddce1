/*
 * Keeps the editor's textures in one process-wide list keyed by each record's own address, guarded
 * by the texture lock. GL work goes through the TextureUploader, and the upload and destroy paths
 * here call it only after the lock is dropped. On the owner thread, creation uploads at once.
 * Elsewhere, the converted bytes wait in the record for UploadPending, and a release queues the
 * record's GL name in orphanNames for UploadPending or Shutdown to destroy. Serial numbers let
 * UploadPending tell whether the record it uploaded for was released, or replaced at the same
 * address, while it worked.
 */
#include "metal_textures.h"

#include <imgui.h>

#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct TextureRecord {
    // Taken from nextSerial on insertion, so a record freed and a new one allocated at the same
    // address get different serials.
    uint64_t serial = 0;
    unsigned name = 0;             // GL texture; 0 while the pixels wait for upload
    std::vector<uint8_t> pending;  // pixels queued by another thread
    int width = 0;
    int height = 0;
    bool photo = false;
};

// The live-texture list and what waits for the owner thread.
struct TextureBackend {
    bool running = false;
    TextureUploader* uploader = nullptr;
    // The thread that last called Start; only it uploads and destroys GL textures directly.
    std::thread::id owner;
    uint64_t nextSerial = 1;
    // The key is the handle given out, which is the record's own address; the map owns the record.
    std::unordered_map<void*, std::unique_ptr<TextureRecord>> live;
    std::vector<unsigned> orphanNames;  // released off the owner thread
    // Handles pushed out of hand-over slots, released by ReleaseHandedOver.
    std::vector<void*> pendingReleases;
};

TextureBackend& backend() {
    static TextureBackend b;
    return b;
}

bool onOwnerThread() { return std::this_thread::get_id() == backend().owner; }

}  // namespace

namespace textures {

uint8_t ToByte(float value) {
    if (!(value > 0.0f)) return 0;  // also not-a-number
    if (value >= 1.0f) return 255;
    // Truncates: 0.5 gives 127.5, stored as 127.
    return static_cast<uint8_t>(value * 255.0f);
}

void ConvertToBytes(const float* values, size_t count, uint8_t* bytes) {
    for (size_t i = 0; i < count; ++i) bytes[i] = ToByte(values[i]);
}

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

void* Start(TextureUploader* uploader) {
    std::lock_guard<std::mutex> guard(Lock());
    TextureBackend& b = backend();
    // A null uploader leaves the backend stopped and returns null, so no device will match.
    b.running = uploader != nullptr;
    b.uploader = uploader;
    b.owner = std::this_thread::get_id();
    b.pendingReleases.clear();
    return b.running ? &b : nullptr;
}

void Shutdown() {
    // The list and orphans are taken out under the lock and destroyed after it is dropped. The
    // records are freed when the local map goes out of scope, so handles held elsewhere become
    // invalid.
    std::unordered_map<void*, std::unique_ptr<TextureRecord>> live;
    std::vector<unsigned> orphans;
    TextureUploader* uploader = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        TextureBackend& b = backend();
        if (!b.running) return;
        live.swap(b.live);
        orphans.swap(b.orphanNames);
        b.pendingReleases.clear();
        uploader = b.uploader;
        b.running = false;
        b.uploader = nullptr;
    }
    for (unsigned name : orphans) uploader->Destroy(name);
    for (auto& entry : live)
        if (entry.second->name) uploader->Destroy(entry.second->name);
}

bool Running() {
    std::lock_guard<std::mutex> guard(Lock());
    return backend().running;
}

void UploadPending() {
    struct Job {
        void* handle;
        uint64_t serial;
        std::vector<uint8_t> pixels;
        int width, height;
        unsigned name;
    };
    std::vector<Job> jobs;
    std::vector<unsigned> orphans;
    TextureUploader* uploader = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        TextureBackend& b = backend();
        // Off the owner thread nothing happens; queued pixels keep waiting.
        if (!b.running || !onOwnerThread()) return;
        uploader = b.uploader;
        orphans.swap(b.orphanNames);
        for (auto& entry : b.live) {
            TextureRecord& r = *entry.second;
            if (r.pending.empty()) continue;
            // The pixels are moved out so the upload can run without the lock. The serial ties the
            // job to this particular insertion.
            jobs.push_back(Job{entry.first, r.serial, std::move(r.pending), r.width, r.height, 0});
            // A moved-from vector is valid but unspecified, so reassigning it makes the empty()
            // test above reliable.
            r.pending = std::vector<uint8_t>();
        }
    }
    for (unsigned name : orphans) uploader->Destroy(name);
    // A failed upload gives name 0. The record then keeps name 0 with no pending pixels, so it is
    // not retried.
    for (Job& job : jobs) job.name = uploader->Upload(job.pixels.data(), job.width, job.height);

    // GL names whose record went away while the lock was dropped.
    std::vector<unsigned> unclaimed;
    {
        std::lock_guard<std::mutex> guard(Lock());
        TextureBackend& b = backend();
        for (Job& job : jobs) {
            auto found = b.live.find(job.handle);
            // Released while it was being uploaded: its GL texture goes at once.
            if (found != b.live.end() && found->second->serial == job.serial)
                found->second->name = job.name;
            else if (job.name)
                unclaimed.push_back(job.name);
        }
    }
    for (unsigned name : unclaimed) uploader->Destroy(name);
}

void ResolveTextureIds(ImDrawData* drawData, void* fontTextureId) {
    if (!drawData) return;
    std::lock_guard<std::mutex> guard(Lock());
    TextureBackend& b = backend();
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
        ImDrawList* list = drawData->CmdLists[l];
        for (ImDrawCmd& cmd : list->CmdBuffer) {
            // Callback commands and the font atlas id are left untouched.
            if (cmd.UserCallback || cmd.TextureId == fontTextureId) continue;
            auto found = b.live.find(cmd.TextureId);
            const unsigned name = found == b.live.end() ? 0 : found->second->name;
            // An unknown handle becomes 0, which binds nothing. A texture still waiting for upload
            // also gives 0.
            cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name));
        }
    }
}

void HandOver(void*& slot, void* replaced) {
    // The caller holds the texture lock, since pendingReleases is touched without taking it. With
    // slot A, handing over B queues A; handing over C next queues B and leaves C in the slot.
    if (!replaced || replaced == slot) return;
    if (slot) backend().pendingReleases.push_back(slot);
    slot = replaced;
}

void ReleaseHandedOver(void*& imageSlot, void*& originalSlot) {
    std::vector<void*> release;
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (imageSlot) release.push_back(imageSlot);
        if (originalSlot) release.push_back(originalSlot);
        imageSlot = originalSlot = nullptr;
        std::vector<void*>& pending = backend().pendingReleases;
        release.insert(release.end(), pending.begin(), pending.end());
        pending.clear();
    }
    // These calls happen after the lock is dropped because Metal_ReleaseTexture takes the lock
    // itself, and std::mutex is not recursive.
    for (void* texture : release) Metal_ReleaseTexture(texture);
}

void MarkAsPhoto(void* texture) {
    std::lock_guard<std::mutex> guard(Lock());
    auto found = backend().live.find(texture);
    if (found != backend().live.end()) found->second->photo = true;
}

bool IsPhoto(void* texture) {
    std::lock_guard<std::mutex> guard(Lock());
    auto found = backend().live.find(texture);
    return found != backend().live.end() && found->second->photo;
}

size_t LiveCount() {
    std::lock_guard<std::mutex> guard(Lock());
    return backend().live.size();
}

bool IsLive(void* texture) {
    std::lock_guard<std::mutex> guard(Lock());
    return backend().live.count(texture) != 0;
}

}  // namespace textures

void Metal_CreateTextureFromBytes(void* device, void** texture, void* rgba, int width, int height) {
    if (!device || !texture || !rgba || width <= 0 || height <= 0) return;
    TextureUploader* uploader = nullptr;
    {
        std::lock_guard<std::mutex> guard(textures::Lock());
        TextureBackend& b = backend();
        // device must be the pointer Start returned, which is the backend object itself.
        if (!b.running || device != &b) return;
        uploader = b.uploader;
    }
    // Four bytes a pixel: 2 x 3 pixels give 24 floats and 24 bytes. The product is computed in
    // size_t, not int.
    const size_t count = size_t(width) * size_t(height) * 4;
    auto record = std::unique_ptr<TextureRecord>(new (std::nothrow) TextureRecord);
    if (!record) return;
    // A failed allocation returns quietly and leaves the slot unchanged.
    try {
        record->pending.resize(count);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Conversion runs outside the lock so other threads' texture calls do not wait on it.
    textures::ConvertToBytes(static_cast<const float*>(rgba), count, record->pending.data());
    record->width = width;
    record->height = height;

    // On the owner thread the pixels go up at once; elsewhere they wait.
    const bool owner = onOwnerThread();
    if (owner) {
        record->name = uploader->Upload(record->pending.data(), width, height);
        record->pending = std::vector<uint8_t>();
        // A failed upload drops the record, so nothing is listed and the slot keeps its value.
        if (!record->name) return;
    }
    std::lock_guard<std::mutex> guard(textures::Lock());
    TextureBackend& b = backend();
    if (!b.running || device != &b) {
        // The backend stopped meanwhile (only possible off the owner thread,
        // whose pixels were not uploaded).
        return;
    }
    // The serial is assigned under the lock, so each one is unique.
    record->serial = b.nextSerial++;
    void* handle = record.get();
    b.live.emplace(handle, std::move(record));
    *texture = handle;
}

void Metal_ReleaseTexture(void* texture) {
    if (!texture) return;
    unsigned name = 0;
    TextureUploader* uploader = nullptr;
    {
        std::lock_guard<std::mutex> guard(textures::Lock());
        TextureBackend& b = backend();
        if (!b.running) return;
        auto found = b.live.find(texture);
        if (found == b.live.end()) return;
        name = found->second->name;
        b.live.erase(found);
        // The record is already freed by erase. Its GL name waits in orphanNames for the owner
        // thread.
        if (name && !onOwnerThread()) {
            b.orphanNames.push_back(name);
            return;
        }
        uploader = b.uploader;
    }
    // Destroy runs after the lock has been dropped.
    if (name) uploader->Destroy(name);
}
