#pragma once
// Steps of a pass shared by the product pipelines and the base pipeline: the
// check of the buffers a pass needs, and the network step (facade 0's tiled
// prediction over the source photo, accepted only in run state 0 and only in
// the shape the pipeline expects).
#include <string>

#include "photo_engine.h"

// The source (RGB), a work image at its size, the brush mask and the display
// image (RGBA) all have data.
bool PassBuffersReady(const PhotoEngine& run);

struct NetworkPass {
    int tile;
    int step;
    int minimumSide;     // the network runs only when width and height exceed it
    int downscale;       // signed factor handed to the facade
    int outputChannels;  // the result must have these channels at the source's size
    bool failureTextWithDetail;  // "Failed to process image: " + detail, else "Failed to process image"
};

// The text of a pass that gave no result: "Failed to process image", with
// ": " and the detail (the facade's text or the reason the result was
// refused) when withDetail is set.
std::string NetworkFailureText(bool withDetail, const std::string& detail);

// A failed or refused pass: the text waits for the next frame, except after a
// cancel (run state 3) or during a reload (5); processing ends.
void FailPass(PhotoEngine& run, const std::string& text);

// Stores progress as the run's callback, clears networkOutput and runs the
// network. The facade's result on success; null when the pass has ended: an
// exception sets run state 1, anything else fails the pass with its text.
float* RunNetworkPass(PhotoEngine& run, const NetworkPass& pass, ProcessingCallback progress);
