#pragma once
// Key events of the editor window, handed to Dear ImGui one frame at a time.
// ImGui 1.86 reads keys as held states (io.KeysDown) sampled once a frame, so
// a key pressed and released between two frames would never be seen down.
// The queue gives each key at most one change of state per frame; the rest
// wait for the next frame, in order.
#include <deque>
#include <functional>

struct KeyEvent {
    int key = 0;
    int scancode = 0;
    int action = 0;  // 0 release, 1 press, 2 repeat (GLFW's values)
    int mods = 0;
};

class KeyEventQueue {
public:
    void Push(const KeyEvent& event) { events_.push_back(event); }
    // Delivers queued events in order until one would change a key that
    // already changed in this frame; that one and all after it wait.
    void DeliverFrame(const std::function<void(const KeyEvent&)>& deliver);
    size_t Pending() const { return events_.size(); }
    void Clear() { events_.clear(); }

private:
    std::deque<KeyEvent> events_;
};
