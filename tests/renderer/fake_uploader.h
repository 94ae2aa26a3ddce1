#pragma once
// A GL stand-in for the live-texture list: hands out texture names, keeps
// the bytes uploaded under each and knows which names are still alive.
#include <map>
#include <thread>
#include <vector>

#include "metal_textures.h"

class FakeUploader : public TextureUploader {
public:
    unsigned Upload(const uint8_t* rgba, int width, int height) override {
        threads.push_back(std::this_thread::get_id());
        if (failUploads) return 0;
        const unsigned name = next++;
        alive[name] = std::vector<uint8_t>(rgba, rgba + size_t(width) * height * 4);
        return name;
    }
    void Destroy(unsigned name) override {
        threads.push_back(std::this_thread::get_id());
        if (alive.erase(name))
            ++destroyed;
        else
            ++unknownDestroys;
    }
    // True when every GL call came from the thread that started the list.
    bool onlyOn(std::thread::id owner) const {
        for (std::thread::id t : threads)
            if (t != owner) return false;
        return true;
    }

    std::map<unsigned, std::vector<uint8_t>> alive;
    std::vector<std::thread::id> threads;
    unsigned next = 1;
    int destroyed = 0;
    int unknownDestroys = 0;
    bool failUploads = false;
};

// The list running on the calling thread with a fake uploader, shut down
// (every texture freed) at the end of the test.
class TextureListFixture {
public:
    TextureListFixture() { device = textures::Start(&uploader); }
    ~TextureListFixture() { textures::Shutdown(); }
    FakeUploader uploader;
    void* device = nullptr;
};
