/*
 * Hands queued key events to a callback one frame at a time, stopping before any key's second
 * press or release in that frame.
 */
#include "key_events.h"

#include <vector>

namespace {
constexpr int kRepeat = 2;
}

void KeyEventQueue::DeliverFrame(const std::function<void(const KeyEvent&)>& deliver) {
    std::vector<int> changed;
    while (!events_.empty()) {
        const KeyEvent event = events_.front();
        // Repeats never stop delivery, even for a key that already changed.
        if (event.action != kRepeat) {
            bool seen = false;
            for (int key : changed) seen = seen || key == event.key;
            if (seen) break;
            changed.push_back(event.key);
        }
        events_.pop_front();
        deliver(event);
    }
}
