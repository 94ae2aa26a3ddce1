#pragma once
// Reading the target layer from the host into an interleaved RGB float image
// and writing a filter result (RGBA floats) back, through the channel-ports
// suite when the host offers channel lists and through the classic
// rectangle-and-advanceState exchange otherwise. Failures are written to the
// host's result slot; message() holds the text the user should see, if any.
#include <cstddef>
#include <string>

#include "QuorvaneGlobals.h"

// Reads the channel's bounds at its depth into buffer. False (with -30900 in
// the result slot) when the channel has no port, cannot be read or the read fails.
bool ReadLayerData(Globals* globals, ReadChannelDesc* channel, char* buffer);
// Writes buffer into the channel's bounds through its write port. False (with
// -30900 on a failing call) when nothing was written.
bool WriteLayerData(Globals* globals, ReadChannelDesc* channel, char* buffer);

// Planes of an image mode: 1 (gray) or 3 (RGB); 0 for any other mode.
int PlaneCountForImageMode(int16 imageMode);

class LayerExchange {
public:
    // sources: the channel list to read (null for the classic exchange);
    // selection: the document's selection channel, or null.
    LayerExchange(Globals* globals, ReadChannelDesc* sources, ReadChannelDesc* selection);
    ~LayerExchange();
    LayerExchange(const LayerExchange&) = delete;
    LayerExchange& operator=(const LayerExchange&) = delete;

    // Working rectangle, depth, mask depth, and the channel buffer. Throws
    // std::runtime_error("Unsupported image mode.") for modes other than gray
    // and RGB. False (result and message set) when the buffer cannot be had
    // or the host lacks what the exchange needs.
    bool begin();

    // Reads the planes into rgb (width x height x 3 floats). False when the
    // read failed or gave fewer than 3 planes.
    bool readPlanes(float* rgb);

    // Writes the colour planes of output (RGBA floats, width x height) back
    // where the selection allows and, when the globals' mask is set and the
    // layer has an alpha target, its alpha plane; the colours are matted to
    // white only then. maskRequired prefers the layer mask as alpha target.
    bool writeBack(float* output, bool maskRequired);

    bool usesChannelPorts() const { return useChannels_; }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t pixelCount() const { return width_ * height_; }
    int32 depth() const { return depth_; }
    const VRect& rect() const { return rect_; }
    int planesRead() const { return planesRead_; }
    const std::string& message() const { return message_; }

private:
    void setResult(int16 code);
    bool resultIsSet() const;
    bool classicRectFits() const;
    void setClassicRect(Rect& r) const;
    bool readChannelPlanes(float* rgb);
    bool readClassicPlanes(float* rgb, int planes);
    bool writeChannelPlanes(float* output, bool maskRequired);
    bool writeClassicPlanes(float* output);
    void disposeBuffer(Ptr& buffer);
    // One host buffer for a width x height plane of the given depth in
    // buffer (any earlier one disposed). False, result and message set, when
    // the host has none to give.
    bool allocatePlaneBuffer(Ptr& buffer, int32 depth);

    Globals* g_;
    ReadChannelDesc* sources_;
    ReadChannelDesc* selection_;
    bool useChannels_ = false;
    VRect rect_{0, 0, 0, 0};
    size_t width_ = 0, height_ = 0;
    int32 depth_ = 8;
    int32 maskDepth_ = 8;
    int planesRead_ = 0;
    Ptr channelBuffer_ = nullptr;
    Ptr selectionBuffer_ = nullptr;
    std::string message_;
};
