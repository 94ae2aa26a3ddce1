/*
 * Moves the target layer's pixels between the host and the float images the filter works on. Each
 * run picks one of two paths: the channel-ports suite, or the classic advanceState exchange. A
 * LayerExchange is used in order. begin() fixes the rectangle, depth and path and allocates the
 * channel buffer; readPlanes() then fills an interleaved RGB float image; writeBack() stores RGBA
 * floats back. The free ReadLayerData and WriteLayerData wrap the suite's per-channel read and
 * write calls, and pixel_exchange does the per-sample conversions. Failures go to the globals'
 * result slot through fail(), and the text for the user is kept in message_.
 */
#include "layer_exchange.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "pixel_exchange.h"

namespace {

// These texts end up in message_. readPlanes appends the number of planes actually read to the
// channels text, so a one-plane read ends in "1".
constexpr const char* kReadError = "Vantrel error: Error reading layer.";
constexpr const char* kMemoryError = "Error: Not enough memory RAM!";
constexpr const char* kChannelsError = "Error: Not enough channels, please use RGB image: ";

// The code is written only when the host gave a result slot. Without one, a failure shows only in
// the false returned by the callers.
void fail(Globals* g, int16 code) {
    if (g->result) *g->result = code;
}

// This guards the narrowing casts in setClassicRect. An edge of 40000 fails here, so begin()
// refuses the classic path instead of letting the edge wrap to a negative coordinate.
bool fitsInt16(int32 v) {
    return v >= std::numeric_limits<int16>::min() && v <= std::numeric_limits<int16>::max();
}

// Bytes of a width x height plane of the given depth, or 0 when that overflows.
size_t planeBytes(size_t width, size_t height, int32 depth) {
    size_t pixels = 0, bytes = 0;
    // Example: 5000 x 4000 at depth 16 gives 20,000,000 pixels times 2 bytes, which is 40,000,000
    // bytes. A product past the size_t range returns 0, and allocatePlaneBuffer treats that as a
    // refused allocation.
    if (__builtin_mul_overflow(width, height, &pixels)) return 0;
    // depth / 8 is the byte size of one sample: 1, 2 or 4 for the depths begin() accepts.
    if (__builtin_mul_overflow(pixels, static_cast<size_t>(depth / 8), &bytes)) return 0;
    return bytes;
}

// Describes a tightly packed buffer to the suite. colBits equals the depth, so samples sit next to
// each other with no padding, and rowBits is the bounds' width times the depth. A 100-pixel row at
// depth 16 therefore spans 1600 bits. Callers must set channel->bounds first, because the row size
// is taken from it.
PixelMemoryDesc describe(char* buffer, const ReadChannelDesc* channel) {
    PixelMemoryDesc desc{};
    desc.data = buffer;
    // The int64 cast keeps a wide bounds times 32 from overflowing 32-bit arithmetic.
    desc.rowBits = static_cast<int64>(channel->bounds.right - channel->bounds.left) * channel->depth;
    desc.colBits = channel->depth;
    desc.bitOffset = 0;
    desc.depth = channel->depth;
    return desc;
}

}  // namespace

// Every pointer and suite entry is checked before anything is called through it. CanRead must both
// succeed and say yes; only then is level 0 read over channel->bounds.
bool ReadLayerData(Globals* g, ReadChannelDesc* channel, char* buffer) {
    // A channel the plug-in cannot read must not leave stale buffer contents
    // to be taken for pixels: every way of not reading is an error.
    const ChannelPortsSuite3* ports = g->channelPortsSuite;
    if (channel == nullptr || channel->port == nullptr || buffer == nullptr || ports == nullptr ||
        ports->CanRead == nullptr || ports->ReadPixelsFromLevel == nullptr) {
        fail(g, errPlugInHostInsufficient);
        return false;
    }
    Boolean canRead = false;
    if (ports->CanRead(channel->port, &canRead) != 0 || !canRead) {
        fail(g, errPlugInHostInsufficient);
        return false;
    }
    const PixelMemoryDesc desc = describe(buffer, channel);
    if (ports->ReadPixelsFromLevel(channel->port, 0, &channel->bounds, &desc) != 0) {
        fail(g, errPlugInHostInsufficient);
        return false;
    }
    return true;
}

// Unlike ReadLayerData, some refusals leave the result slot alone: a null channel, a null buffer,
// no write port, or a port that answers it cannot be written. Only missing suite entries and
// failing suite calls set the slot. The return value is the only sign that nothing was written.
bool WriteLayerData(Globals* g, ReadChannelDesc* channel, char* buffer) {
    if (channel == nullptr || buffer == nullptr || channel->writePort == nullptr) return false;
    const ChannelPortsSuite3* ports = g->channelPortsSuite;
    if (ports == nullptr || ports->CanWrite == nullptr || ports->WritePixelsToBaseLevel == nullptr) {
        fail(g, errPlugInHostInsufficient);
        return false;
    }
    Boolean canWrite = false;
    if (ports->CanWrite(channel->writePort, &canWrite) != 0) {
        fail(g, errPlugInHostInsufficient);
        return false;
    }
    if (!canWrite) return false;
    const PixelMemoryDesc desc = describe(buffer, channel);
    if (ports->WritePixelsToBaseLevel(channel->writePort, &channel->bounds, &desc) != 0) {
        fail(g, errPlugInHostInsufficient);
        return false;
    }
    return true;
}

// begin() uses this count to refuse other modes, and readClassicPlanes uses it as its plane count.
// A gray classic read therefore yields 1 plane, which readPlanes rejects as fewer than 3.
int PlaneCountForImageMode(int16 imageMode) {
    switch (imageMode) {
        case plugInModeGrayScale:
        case plugInModeGray16: return 1;
        case plugInModeRGBColor:
        case plugInModeRGB48: return 3;
        default: return 0;
    }
}

// Only stores the pointers. Nothing is checked or allocated until begin().
LayerExchange::LayerExchange(Globals* globals, ReadChannelDesc* sources, ReadChannelDesc* selection)
    : g_(globals), sources_(sources), selection_(selection) {}

LayerExchange::~LayerExchange() {
    disposeBuffer(channelBuffer_);
    disposeBuffer(selectionBuffer_);
}

// The pointer is nulled even when no Dispose entry exists. A later call, such as the destructor
// after a reallocation, then never disposes the same buffer twice.
void LayerExchange::disposeBuffer(Ptr& buffer) {
    if (buffer != nullptr && g_->bufferSuite && g_->bufferSuite->Dispose) g_->bufferSuite->Dispose(&buffer);
    buffer = nullptr;
}

void LayerExchange::setResult(int16 code) { fail(g_, code); }
// Any nonzero code in the slot counts as failure, whoever set it. With no slot this is always
// false.
bool LayerExchange::resultIsSet() const { return g_->result && *g_->result != 0; }

bool LayerExchange::classicRectFits() const {
    return fitsInt16(rect_.top) && fitsInt16(rect_.left) && fitsInt16(rect_.bottom) && fitsInt16(rect_.right);
}

// The int16 casts rely on classicRectFits() having held, which begin() checks before the classic
// path is used.
void LayerExchange::setClassicRect(Rect& r) const {
    PISetRect(&r, static_cast<int16>(rect_.top), static_cast<int16>(rect_.left), static_cast<int16>(rect_.bottom),
              static_cast<int16>(rect_.right));
}

bool LayerExchange::begin() {
    FilterRecord* fr = g_->filterRecord;
    const ReadImageDocumentDesc* doc = g_->documentInfo;
    if (fr == nullptr || doc == nullptr) {
        setResult(errPlugInHostInsufficient);
        return false;
    }
    // The mode comes first: an unsupported one is refused as such at any depth.
    if (PlaneCountForImageMode(fr->imageMode) == 0) throw std::runtime_error("Unsupported image mode.");
    // Channel lists need both suites; without them the classic exchange
    // serves when the host has one, and nothing is ever called through a
    // missing suite.
    useChannels_ = sources_ != nullptr && g_->channelPortsSuite != nullptr && g_->bufferSuite != nullptr &&
                   g_->bufferSuite->New != nullptr;
    if (!useChannels_ && fr->advanceState == nullptr) {
        setResult(errPlugInHostInsufficient);
        return false;
    }

    // Selection bounds win over the source list's, and those win over the document's. Example: a
    // selection with left 10, right 110, top 20, bottom 220 gives a 100 x 200 working rectangle.
    rect_ = selection_ ? selection_->bounds : sources_ ? sources_->bounds : doc->bounds;
    depth_ = sources_ ? sources_->depth : doc->depth;
    // Without a selection the mask depth stays 8. It is only used once a selection buffer exists.
    maskDepth_ = selection_ ? selection_->depth : 8;
    if (rect_.right <= rect_.left || rect_.bottom <= rect_.top || (depth_ != 8 && depth_ != 16 && depth_ != 32)) {
        setResult(filterRunFailed);
        return false;
    }
    // Widening to int64 before subtracting keeps extreme edges from overflowing. The check above
    // guarantees both differences are positive.
    width_ = static_cast<size_t>(static_cast<int64>(rect_.right) - rect_.left);
    height_ = static_cast<size_t>(static_cast<int64>(rect_.bottom) - rect_.top);
    // The classic rectangles have 16-bit edges: larger images cannot be exchanged.
    if (!useChannels_ && !classicRectFits()) {
        setResult(errPlugInHostInsufficient);
        return false;
    }
    if (useChannels_) {
        // Only the channel path needs a buffer of its own; the classic path reads from the host's
        // inData.
        if (!allocatePlaneBuffer(channelBuffer_, depth_)) return false;
    }
    return true;
}

bool LayerExchange::allocatePlaneBuffer(Ptr& buffer, int32 depth) {
    disposeBuffer(buffer);
    const size_t bytes = planeBytes(width_, height_, depth);
    // A zero byte count from an overflowing planeBytes is treated like a refused allocation, with
    // the memory message.
    buffer = bytes ? g_->bufferSuite->New(nullptr, bytes) : nullptr;
    if (buffer != nullptr) return true;
    message_ = kMemoryError;
    setResult(filterRunFailed);
    return false;
}

bool LayerExchange::readPlanes(float* rgb) {
    // The plane count matters only to the classic path. The channel path reads as many channels as
    // the source list holds, up to 3.
    const int planes = PlaneCountForImageMode(g_->filterRecord->imageMode);
    const bool ok = useChannels_ ? readChannelPlanes(rgb) : readClassicPlanes(rgb, planes);
    if (!ok) return false;
    if (planesRead_ < 3) {
        message_ = kChannelsError + std::to_string(planesRead_);
        setResult(filterRunFailed);
        return false;
    }
    return true;
}

bool LayerExchange::readChannelPlanes(float* rgb) {
    // Matches describe(): rows of width samples with no padding, as the suite fills
    // channelBuffer_.
    const size_t rowBytes = width_ * static_cast<size_t>(depth_ / 8);
    // planesRead_ doubles as the component index, so channels fill R, G and B in list order. The
    // loop stops after 3 channels, at the end of the list, or once any call has left a result.
    for (ReadChannelDesc* ch = sources_; ch != nullptr && !resultIsSet() && planesRead_ < 3; ch = ch->next) {
        // Every channel is read over the same working rectangle so the planes line up pixel for
        // pixel.
        ch->bounds = rect_;
        // A channel of another depth is refused before reading, because channelBuffer_ was sized
        // for depth_.
        if (ch->depth != depth_ || !ReadLayerData(g_, ch, channelBuffer_) || resultIsSet()) {
            message_ = kReadError;
            setResult(filterRunFailed);
            return false;
        }
        imageEmbedPlaneIntoRGBFloat(channelBuffer_, rgb, width_, height_, rowBytes, depth_, planesRead_);
        ++planesRead_;
    }
    return !resultIsSet();
}

bool LayerExchange::readClassicPlanes(float* rgb, int planes) {
    FilterRecord* fr = g_->filterRecord;
    // This is the stride used when the host reports no inRowBytes: width samples with no padding.
    const int32 tightRow = static_cast<int32>(width_ * static_cast<size_t>(depth_ / 8));
    for (int p = 0; p < planes && planesRead_ < 3; ++p) {
        // Each pass asks for one plane over the working rectangle, plus the mask rectangle when
        // there is a mask. advanceState then delivers that plane in inData.
        fr->inLoPlane = fr->inHiPlane = static_cast<int16>(p);
        setClassicRect(fr->inRect);
        if (fr->haveMask) setClassicRect(fr->maskRect);
        if (fr->advanceState() != noErr || fr->inData == nullptr) {
            setResult(errAdvanceOrException);
            return false;
        }
        const size_t rowBytes = static_cast<size_t>(fr->inRowBytes > 0 ? fr->inRowBytes : tightRow);
        imageEmbedPlaneIntoRGBFloat(fr->inData, rgb, width_, height_, rowBytes, depth_, p);
        ++planesRead_;
        // Once the plane is copied, the requests are emptied so no rectangle remains set when the
        // loop ends.
        PISetRect(&fr->inRect, 0, 0, 0, 0);
        PISetRect(&fr->maskRect, 0, 0, 0, 0);
    }
    return true;
}

bool LayerExchange::writeBack(float* output, bool maskRequired) {
    if (output == nullptr) return false;
    return useChannels_ ? writeChannelPlanes(output, maskRequired) : writeClassicPlanes(output);
}

bool LayerExchange::writeChannelPlanes(float* output, bool maskRequired) {
    ReadImageDocumentDesc* doc = g_->documentInfo;
    const size_t count = pixelCount();
    // With a selection, its samples over the working rectangle are read at its own depth into a
    // second buffer, which is tested per pixel during the writes.
    if (selection_ != nullptr) {
        if (!allocatePlaneBuffer(selectionBuffer_, maskDepth_)) return false;
        selection_->bounds = rect_;
        // Without the selection nothing can be written safely.
        if (!ReadLayerData(g_, selection_, selectionBuffer_)) return false;
    }

    ReadChannelDesc* alphaTarget = nullptr;
    // Alpha goes to the layer mask only when maskRequired is set and the document has one;
    // otherwise it goes to the transparency channel. When g_->mask is off, no alpha plane is
    // written.
    if (g_->mask)
        alphaTarget = maskRequired && doc->targetLayerMask ? doc->targetLayerMask : doc->targetTransparency;
    if (alphaTarget != nullptr && alphaTarget->writePort == nullptr) alphaTarget = nullptr;
    // Matting to white belongs with the alpha plane it was made for.
    if (alphaTarget != nullptr) imagePremultiplyAlphaToWhite(output, count, 4);

    // With no selection the mask stays null, and every pixel of each plane is written.
    const void* mask = selection_ ? selectionBuffer_ : nullptr;
    // After a depth mismatch the lambda sets the result and returns, but the loop still visits the
    // remaining channels. The failure is reported through resultIsSet() at the end.
    auto writePlane = [&](ReadChannelDesc* ch, int component) {
        ch->bounds = rect_;
        if (ch->depth != depth_) {
            setResult(errPlugInHostInsufficient);
            return;
        }
        // Pixels outside the selection keep their values: start from the layer's.
        if (mask != nullptr && !ReadLayerData(g_, ch, channelBuffer_)) return;
        // output holds 4 floats per pixel. component 0 to 2 picks a colour and 3 picks alpha; only
        // selected pixels are replaced.
        imageExtractPlaneFromRGBFloatWithMask(output, channelBuffer_, count, 4, depth_, component, mask, maskDepth_);
        WriteLayerData(g_, ch, channelBuffer_);
    };
    int component = 0;
    // The composite channels take components 0, 1 and 2 in list order. A list of fewer than three
    // channels writes fewer planes.
    for (ReadChannelDesc* ch = doc->targetCompositeChannels; ch != nullptr && component < 3; ch = ch->next)
        writePlane(ch, component++);
    if (alphaTarget != nullptr) writePlane(alphaTarget, 3);
    return !resultIsSet();
}

bool LayerExchange::writeClassicPlanes(float* output) {
    FilterRecord* fr = g_->filterRecord;
    // Plane 3 exists only when the layer has transparency.
    const bool writeAlpha = g_->mask && fr->planes > 3;
    // The matting covers width x height RGBA pixels before any plane is extracted, so the colour
    // planes carry the matted values.
    if (writeAlpha) imagePremultiplyAlphaToWhite(output, pixelCount(), 4);
    const size_t tightRow = width_ * static_cast<size_t>(depth_ / 8);
    // Three planes are written, or four with alpha. Each advanceState call delivers outData for
    // the plane named in outLoPlane and outHiPlane.
    for (int p = 0; p < (writeAlpha ? 4 : 3); ++p) {
        fr->outLoPlane = fr->outHiPlane = static_cast<int16>(p);
        setClassicRect(fr->outRect);
        if (fr->haveMask) setClassicRect(fr->maskRect);
        if (fr->advanceState() != noErr || fr->outData == nullptr) {
            setResult(errAdvanceOrException);
            return false;
        }
        const void* mask = fr->haveMask ? fr->maskData : nullptr;
        // When the host reports no row stride, rows are assumed to be width samples apart.
        const size_t outRow = fr->outRowBytes > 0 ? static_cast<size_t>(fr->outRowBytes) : tightRow;
        const size_t maskRow = fr->maskRowBytes > 0 ? static_cast<size_t>(fr->maskRowBytes) : tightRow;
        imageExtractPlaneRows(output, fr->outData, width_, height_, outRow, 4, depth_, p, mask, maskRow, depth_);
        PISetRect(&fr->maskRect, 0, 0, 0, 0);
        PISetRect(&fr->outRect, 0, 0, 0, 0);
    }
    return true;
}
