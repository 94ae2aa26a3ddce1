#pragma once
// Which layer results a pass must compute again, on a plain description of
// the layers (inputs, the buffer each image lives in, validity), so that the
// rules can be checked without a device.
#include <array>
#include <cstdint>
#include <vector>

namespace layer_validity {

struct Node {
    std::array<int32_t, 10> inputs{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t bufferSource = -1;  // as planned by the buffer plan
    bool valid = false;
    bool readsInputs = true;    // false for "none", "zero" and "inpu"
    bool writesImage = true;    // false for "none", whose pass writes nothing
};

// Clears the validity of layer index, of every layer that reads it (directly
// or through other layers) and of the layers whose buffer it overwrites; then,
// until nothing changes, of every valid input of an invalid layer whose buffer
// is shared with a later layer or with an invalid one.
void invalidate(std::vector<Node>& nodes, int index);

// Simulates the coming pass over contents (indexed by owning layer: the layer
// whose result that buffer holds, -1 none) and invalidates every valid result
// that an invalid layer would read, or that the caller reads back (readBack),
// after another layer has overwritten its buffer. Repeats until it holds.
void invalidateOverwritten(std::vector<Node>& nodes, const std::vector<int32_t>& contents,
                           const std::vector<int32_t>& readBack);

// The layer that owns the buffer of layer index.
int32_t owner(const std::vector<Node>& nodes, int32_t index);

}  // namespace layer_validity
