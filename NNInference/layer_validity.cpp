/*
 * Decides which layers a pass must recompute, working on Node records alone. walk spreads
 * invalidity to every reader of a layer and along its bufferSource chain, and owner resolves that
 * chain to the layer heading a shared buffer. invalidate and invalidateOverwritten mark layers
 * first, then repeat until nothing changes, invalidating any still-valid result whose buffer would
 * no longer hold it when it is read. Each round turns at least one valid layer invalid, so the
 * loops end.
 */
#include "layer_validity.h"

#include <cstddef>

namespace layer_validity {

namespace {

void walk(std::vector<Node>& nodes, int index) {
    const int count = static_cast<int>(nodes.size());
    while (index >= 0 && index < count) {
        // An already invalid layer has been walked before, and stopping here also ends cycles in
        // the inputs or the buffer chain.
        if (!nodes[index].valid) return;
        nodes[index].valid = false;
        for (int i = 0; i < count; ++i) {
            for (int32_t input : nodes[i].inputs) {
                if (input == index) {
                    walk(nodes, i);
                    break;
                }
            }
        }
        // The layer whose buffer this one overwrites is computed again too.
        const int next = nodes[index].bufferSource;
        // A self-reference or a negative source marks the head of the chain.
        if (next == index || next < 0) return;
        index = next;
    }
}

std::vector<int32_t> owners(const std::vector<Node>& nodes) {
    std::vector<int32_t> result(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) result[i] = owner(nodes, static_cast<int32_t>(i));
    return result;
}

}  // namespace

int32_t owner(const std::vector<Node>& nodes, int32_t index) {
    const int32_t count = static_cast<int32_t>(nodes.size());
    if (index < 0 || index >= count) return index;
    // A chain is never longer than the layer list; the bound guards a damaged plan.
    for (int32_t steps = 0; steps < count; ++steps) {
        const int32_t source = nodes[index].bufferSource;
        // A source outside the list also ends the chain, so a damaged plan yields the last
        // in-range layer.
        if (source < 0 || source == index || source >= count) return index;
        index = source;
    }
    return index;
}

void invalidate(std::vector<Node>& nodes, int index) {
    const int count = static_cast<int>(nodes.size());
    if (index < 0 || index >= count) return;
    walk(nodes, index);

    // A layer that will run must not read a kept result whose buffer a later
    // layer has written since, or an invalid layer is about to write.
    const std::vector<int32_t> owner = owners(nodes);
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<int32_t> lastSharer(count, -1);
        std::vector<int32_t> invalidSharers(count, 0);
        for (int m = 0; m < count; ++m) {
            // Ascending m leaves the highest index sharing each buffer: if layers 2 and 6 are both
            // owned by 2, lastSharer[2] = 6, so a valid layer 2 read by an invalid layer is
            // walked.
            lastSharer[owner[m]] = m;
            if (!nodes[m].valid) ++invalidSharers[owner[m]];
        }
        for (int i = 0; i < count && !changed; ++i) {
            if (nodes[i].valid || !nodes[i].readsInputs) continue;
            for (int32_t f : nodes[i].inputs) {
                if (f < 0 || f >= count || !nodes[f].valid) continue;
                if (lastSharer[owner[f]] > f || invalidSharers[owner[f]] > 0) {
                    walk(nodes, f);
                    changed = true;
                    break;
                }
            }
        }
    }
}

void invalidateOverwritten(std::vector<Node>& nodes, const std::vector<int32_t>& contents,
                           const std::vector<int32_t>& readBack) {
    const int count = static_cast<int>(nodes.size());
    if (contents.size() != nodes.size()) return;
    const std::vector<int32_t> owner = owners(nodes);
    auto valid = [&](int32_t layer) { return layer >= 0 && layer < count && nodes[layer].valid; };

    for (bool restart = true; restart;) {
        restart = false;
        // held restarts from contents each round, because the invalidation changed which layers
        // run.
        std::vector<int32_t> held = contents;
        for (int i = 0; i < count && !restart; ++i) {
            // Valid layers do not run in the pass, so they neither read nor write.
            if (nodes[i].valid) continue;
            if (nodes[i].readsInputs) {
                for (int32_t f : nodes[i].inputs) {
                    if (valid(f) && held[owner[f]] != f) {
                        invalidate(nodes, f);
                        restart = true;
                        break;
                    }
                }
            }
            // The write is recorded after the reads, so a layer may read a result held in the
            // buffer it writes itself.
            if (nodes[i].writesImage) held[owner[i]] = i;
        }
        if (restart) continue;
        // Read-backs are checked against the buffers as they stand after the whole pass.
        for (int32_t o : readBack) {
            if (valid(o) && held[owner[o]] != o) {
                invalidate(nodes, o);
                restart = true;
                break;
            }
        }
    }
}

}  // namespace layer_validity
