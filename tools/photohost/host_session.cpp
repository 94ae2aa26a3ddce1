/*
 * Runs a plug-in entry point against a Document and gives it the host's callbacks: handles,
 * buffers, the channel-ports and buffer suites, progress, abort and the classic advanceState
 * exchange. HostSession::call makes its session current in a global that the callbacks read, so
 * they act on the document of the call in progress and return an error when no session is current.
 * Handles and buffers are tracked in process-wide sets, so unknown or freed pointers are ignored
 * and leftovers can be counted. In channel mode the constructor builds ports that read and write
 * the planes directly. In classic mode advanceState copies the requested rectangles into
 * interleaved buffers and copies the out buffer back on the next advance or after the start
 * selector.
 */
#include "host_session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <utility>

namespace host {
namespace {

// Set only for the length of call and restored afterwards, so a nested call leaves the outer
// session current again.
HostSession* gCurrent = nullptr;

// ---- Handles: a block whose first member is the data pointer, so a Handle
// is the block's address seen as char**. ----
struct HandleBlock {
    char* data;
    int32 size;
};
std::set<HandleBlock*>& liveHandles() {
    static std::set<HandleBlock*> handles;
    return handles;
}
// Only addresses in the live set are accepted, so a null, foreign or disposed handle gives null,
// and each caller treats that as a no-op or an error.
HandleBlock* blockOf(Handle h) {
    auto* b = reinterpret_cast<HandleBlock*>(h);
    return liveHandles().count(b) ? b : nullptr;
}

Handle newHandle(int32 size) {
    if (size < 0) return nullptr;
    auto* b = new (std::nothrow) HandleBlock{nullptr, size};
    if (b == nullptr) return nullptr;
    b->data = new (std::nothrow) char[size > 0 ? size : 1]();
    if (b->data == nullptr) {
        delete b;
        return nullptr;
    }
    liveHandles().insert(b);
    // data is the first member, so its address is the block's address and blockOf can cast the
    // handle back. At least one zeroed byte is allocated, so even a handle of size 0 has a usable
    // data pointer.
    return &b->data;
}
void disposeHandle(Handle h) {
    if (HandleBlock* b = blockOf(h)) {
        liveHandles().erase(b);
        delete[] b->data;
        delete b;
    }
}
int32 getHandleSize(Handle h) {
    HandleBlock* b = blockOf(h);
    return b ? b->size : 0;
}
OSErr setHandleSize(Handle h, int32 size) {
    HandleBlock* b = blockOf(h);
    if (b == nullptr || size < 0) return paramErr;
    char* data = new (std::nothrow) char[size > 0 ? size : 1]();
    if (data == nullptr) return memFullErr;
    // Keeps the old bytes up to the smaller size, so growing from 4 to 10 copies 4 and the rest
    // stays zero; when allocation fails, the old data and size are kept.
    std::memcpy(data, b->data, static_cast<size_t>(std::min(size, b->size)));
    delete[] b->data;
    b->data = data;
    b->size = size;
    return noErr;
}
// Locking pins nothing here; anything the host does not know is ignored.
Ptr lockHandle(Handle h, Boolean) {
    HandleBlock* b = blockOf(h);
    return b ? b->data : nullptr;
}
void unlockHandle(Handle) {}

// ---- Buffer suite ----
std::set<Ptr>& liveBuffers() {
    static std::set<Ptr> buffers;
    return buffers;
}
Ptr bufferNew(size_t* requestedSize, size_t minimumSize) {
    size_t size = minimumSize > 0 ? minimumSize : 1;
    // When a session's bufferLimit is non-zero, any request above it is refused with null.
    if (HostSession* s = HostSession::current(); s && s->options().bufferLimit && size > s->options().bufferLimit)
        return nullptr;
    Ptr p = new (std::nothrow) char[size];
    if (p == nullptr) return nullptr;
    // The size granted is always the minimum, at least 1, and it overwrites the caller's requested
    // value.
    if (requestedSize) *requestedSize = size;
    liveBuffers().insert(p);
    return p;
}
void bufferDispose(Ptr* buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    // Only pointers this suite handed out are deleted; the caller's pointer is nulled either way,
    // so a second dispose does nothing.
    if (liveBuffers().erase(*buffer)) delete[] * buffer;
    *buffer = nullptr;
}

// ---- Channel ports ----
SPErr checkTransfer(const ChannelReadPortRecord* ch, const VRect* rect, const PixelMemoryDesc* mem,
                    const Document& doc) {
    // Shared by reads and writes. The rect must be non-empty and inside the document, and the
    // memory must hold packed samples of the channel's depth in whole-byte rows long enough for
    // the rect: 100 columns at depth 8 need a rowBits of at least 800.
    if (ch == nullptr || rect == nullptr || mem == nullptr || mem->data == nullptr) return paramErr;
    if (rect->left < 0 || rect->top < 0 || rect->right > doc.width || rect->bottom > doc.height ||
        rect->left >= rect->right || rect->top >= rect->bottom)
        return paramErr;
    if (mem->depth != ch->desc.depth || mem->colBits != mem->depth || mem->bitOffset != 0 || mem->rowBits % 8 != 0 ||
        mem->rowBits < static_cast<int64>(rect->right - rect->left) * mem->depth)
        return paramErr;
    return 0;
}

SPErr readPixels(ChannelReadPort port, int32 level, const VRect* rect, const PixelMemoryDesc* dest) {
    HostSession* s = HostSession::current();
    // Only level 0 is served; a readError set on the port is returned before any other check.
    if (s == nullptr || port == nullptr || level != 0) return paramErr;
    if (port->readError) return port->readError;
    const Document& doc = *s->document();
    if (SPErr e = checkTransfer(port, rect, dest, doc)) return e;
    const size_t bytes = doc.sampleBytes();
    const size_t rowLen = static_cast<size_t>(rect->right - rect->left) * bytes;
    for (int32 y = rect->top; y < rect->bottom; ++y) {
        const uint8_t* src = &port->plane->bytes[(static_cast<size_t>(y) * doc.width + rect->left) * bytes];
        // The caller's row stride is rowBits / 8, which may exceed the copied length, so each row
        // copies only the rect width times the sample size.
        uint8_t* dst = static_cast<uint8_t*>(dest->data) + static_cast<size_t>(y - rect->top) * (dest->rowBits / 8);
        std::memcpy(dst, src, rowLen);
    }
    return 0;
}

SPErr writePixels(ChannelWritePort port, const VRect* rect, const PixelMemoryDesc* source) {
    HostSession* s = HostSession::current();
    // A write port is its read port's record cast back, and only records built as writable accept
    // writes.
    auto* ch = reinterpret_cast<ChannelReadPortRecord*>(port);
    if (s == nullptr || ch == nullptr || !ch->writable) return paramErr;
    if (ch->writeError) return ch->writeError;
    Document& doc = *s->document();
    if (SPErr e = checkTransfer(ch, rect, source, doc)) return e;
    const size_t bytes = doc.sampleBytes();
    const size_t rowLen = static_cast<size_t>(rect->right - rect->left) * bytes;
    for (int32 y = rect->top; y < rect->bottom; ++y) {
        uint8_t* dst = &ch->plane->bytes[(static_cast<size_t>(y) * doc.width + rect->left) * bytes];
        const uint8_t* src =
            static_cast<const uint8_t*>(source->data) + static_cast<size_t>(y - rect->top) * (source->rowBits / 8);
        std::memcpy(dst, src, rowLen);
    }
    return 0;
}

SPErr canRead(ChannelReadPort port, Boolean* result) {
    if (port == nullptr || result == nullptr) return paramErr;
    // When canReadError is set, it is returned in place of the answer and result is left
    // untouched.
    if (port->canReadError) return port->canReadError;
    *result = port->readable;
    return 0;
}

SPErr canWrite(ChannelWritePort port, Boolean* result) {
    auto* ch = reinterpret_cast<ChannelReadPortRecord*>(port);
    if (ch == nullptr || result == nullptr) return paramErr;
    *result = ch->writable;
    return 0;
}

ChannelPortsSuite3 gChannelPorts{readPixels, writePixels, canRead, canWrite};
BufferSuite2 gBuffers{bufferNew, bufferDispose};

SPErr acquireSuite(const char* name, int32 version, const void** suite) {
    if (name == nullptr || suite == nullptr) return errPlugInHostInsufficient;
    HostSession* s = HostSession::current();
    // With no session current, both suites are offered; otherwise each is offered only when the
    // options allow it, and any mismatch nulls suite and returns errPlugInHostInsufficient.
    const bool ports = s == nullptr || s->options().offerChannelPorts;
    const bool buffers = s == nullptr || s->options().offerBufferSuite;
    if (ports && version == kChannelPortsSuiteVersion3 && std::strcmp(name, kChannelPortsSuiteName) == 0) {
        *suite = &gChannelPorts;
        return 0;
    }
    if (buffers && version == kBufferSuiteVersion2 && std::strcmp(name, kBufferSuiteName) == 0) {
        *suite = &gBuffers;
        return 0;
    }
    *suite = nullptr;
    return errPlugInHostInsufficient;
}
SPErr releaseSuite(const char*, int32) { return 0; }

// ---- Progress, abort and the classic exchange ----
void progress(int32 done, int32 total) {
    if (HostSession* s = HostSession::current()) s->reportProgress(done, total);
}
Boolean testAbort() {
    HostSession* s = HostSession::current();
    if (s == nullptr) return false;
    // Each abort check is counted: with abortAt at 3, the third check and every later one report
    // an abort.
    ++s->abortCalls;
    return s->options().abortAt > 0 && s->abortCalls >= s->options().abortAt;
}
OSErr advance() {
    HostSession* s = HostSession::current();
    return s ? s->advanceState() : static_cast<OSErr>(paramErr);
}

bool rectEmpty(const Rect& r) { return r.top >= r.bottom || r.left >= r.right; }

// Only depth 16 picks the wide modes; every other depth reports the 8-bit mode of its colour mode.
int16 imageModeOf(const Document& doc) {
    const bool wide = doc.depth == 16;
    switch (doc.mode) {
        case ColorMode::Gray: return wide ? plugInModeGray16 : plugInModeGrayScale;
        case ColorMode::CMYK: return wide ? plugInModeCMYK64 : plugInModeCMYKColor;
        default: return wide ? plugInModeRGB48 : plugInModeRGBColor;
    }
}

}  // namespace

SPBasicSuite* basicSuite() {
    static SPBasicSuite suite{acquireSuite, releaseSuite};
    return &suite;
}

HandleProcs* handleProcs() {
    static HandleProcs procs{newHandle, disposeHandle, getHandleSize, setHandleSize, lockHandle, unlockHandle};
    return &procs;
}

size_t liveHandleCount() { return liveHandles().size(); }
size_t liveBufferCount() { return liveBuffers().size(); }

// A moved-from slot holds a null handle, and disposing null does nothing because null is never in
// the live set.
PluginSlots::~PluginSlots() { disposeHandle(parameters); }

PluginSlots::PluginSlots(PluginSlots&& other) noexcept
    : data(std::exchange(other.data, 0)), parameters(std::exchange(other.parameters, nullptr)) {}

// Disposes this slot's own handle before taking the other's, and the self check keeps a self-move
// from freeing the handle it would keep.
PluginSlots& PluginSlots::operator=(PluginSlots&& other) noexcept {
    if (this != &other) {
        disposeHandle(parameters);
        data = std::exchange(other.data, 0);
        parameters = std::exchange(other.parameters, nullptr);
    }
    return *this;
}

HostSession* HostSession::current() { return gCurrent; }

HostSession::HostSession(Document& doc, PluginSlots& slots, SessionOptions options)
    : doc_(doc), slots_(slots), options_(options) {
    record_.hostSig = options_.hostSig;
    record_.imageMode = imageModeOf(doc_);
    // The plane count is the composite plus transparency; the layer mask and the selection are not
    // counted.
    record_.planes = static_cast<int16>(doc_.composite.size() + (doc_.hasTransparency ? 1 : 0));
    // The classic exchange offers a mask only when the document has a selection; channel mode
    // passes the selection as a port instead.
    record_.haveMask = options_.classic && doc_.hasSelection;
    record_.advanceState = advance;
    record_.abortProc = testAbort;
    record_.progressProc = progress;
    record_.handleProcs = handleProcs();
    record_.documentInfo = &docDesc_;
    record_.sSPBasic = basicSuite();
    record_.descriptorParameters = &descriptorParams_;
    descriptorParams_.readDescriptorProcs = readDescriptorProcs();
    descriptorParams_.writeDescriptorProcs = writeDescriptorProcs();
    docDesc_.depth = doc_.depth;
    docDesc_.bounds = VRect{0, 0, doc_.height, doc_.width};
    if (!doc_.iccProfile.empty()) {
        docDesc_.iCCprofileData = doc_.iccProfile.data();
        docDesc_.iCCprofileSize = static_cast<uint32>(doc_.iccProfile.size());
    }
    // Classic sessions build no ports, so docDesc_ keeps its null channel pointers.
    if (!options_.classic) buildChannels();
}

HostSession::~HostSession() {
    // The plug-in may have replaced the descriptor handle, and whichever handle is there now is
    // disposed.
    handleProcs()->disposeProc(descriptorParams_.descriptor);
    for (ChannelReadPortRecord* c : channels_) delete c;
}

void HostSession::buildChannels() {
    // Each port keeps the address of a Plane inside doc_, and its name points into that plane's
    // string, so the document's planes must not move while the session lives.
    auto make = [&](Plane& plane, VRect bounds, bool writable) {
        auto* ch = new ChannelReadPortRecord;
        ch->plane = &plane;
        ch->desc.port = ch;
        ch->desc.bounds = bounds;
        ch->desc.depth = doc_.depth;
        ch->desc.writePort = writable ? reinterpret_cast<ChannelWritePort>(ch) : nullptr;
        ch->desc.name = plane.name.c_str();
        ch->writable = writable;
        channels_.push_back(ch);
        return ch;
    };
    const VRect whole{0, 0, doc_.height, doc_.width};
    ReadChannelDesc* previous = nullptr;
    // Composite ports are chained through next in plane order, and the first one becomes
    // targetCompositeChannels.
    for (Plane& p : doc_.composite) {
        ChannelReadPortRecord* ch = make(p, whole, true);
        if (previous) previous->next = &ch->desc;
        else docDesc_.targetCompositeChannels = &ch->desc;
        previous = &ch->desc;
    }
    if (doc_.hasTransparency) docDesc_.targetTransparency = &make(doc_.transparency, whole, true)->desc;
    if (doc_.hasLayerMask) docDesc_.targetLayerMask = &make(doc_.layerMask, whole, true)->desc;
    // The selection port covers only the selection's bounds and cannot be written.
    if (doc_.hasSelection) docDesc_.selection = &make(doc_.selection, doc_.selectionBounds, false)->desc;
}

ChannelReadPortRecord* HostSession::channel(const std::string& name) {
    for (ChannelReadPortRecord* c : channels_)
        if (c->plane->name == name) return c;
    return nullptr;
}

int16 HostSession::call(PluginEntryProc entry, int16 selector) {
    HostSession* previous = gCurrent;
    gCurrent = this;
    int16 result = 0;
    // The about selector gets an AboutRecord holding only the basic suite; every other selector
    // gets the filter record.
    if (selector == filterSelectorAbout) {
        AboutRecord about{basicSuite()};
        entry(selector, &about, &slots_.data, &result);
    } else {
        // The parameters handle goes in from the slot and comes back out, so a handle the plug-in
        // allocates or replaces is kept for the next call.
        record_.parameters = slots_.parameters;
        entry(selector, &record_, &slots_.data, &result);
        slots_.parameters = record_.parameters;
        // After start, the out area staged by the last advanceState inside the call is copied into
        // the document.
        if (selector == filterSelectorStart) commitClassicOut();
    }
    if (progressPercent_ >= 0) {  // the line ends with the call
        std::fputc('\n', options_.progressLine);
        std::fflush(options_.progressLine);
        // Resetting to -1 makes the next call's first report start a fresh line.
        progressPercent_ = -1;
    }
    gCurrent = previous;
    return result;
}

void HostSession::reportProgress(int32 done, int32 total) {
    progressCalls.emplace_back(done, total);
    // Every report is recorded, even when there is no progress line or the total is zero or less.
    if (!options_.progressLine || total <= 0) return;
    // done is clamped into 0..total before scaling, so 37 of 200 gives 18 percent, and the line is
    // redrawn only when that whole percentage changes.
    const int64_t clamped = std::clamp<int64_t>(done, 0, total);
    const int percent = static_cast<int>(clamped * 100 / total);
    if (percent == progressPercent_) return;
    progressPercent_ = percent;
    std::fprintf(options_.progressLine, "\rprogress: %3d%%", percent);
    std::fflush(options_.progressLine);
}

void HostSession::setPlayDescriptor(const std::vector<DescriptorItem>& items, int32 playInfo) {
    handleProcs()->disposeProc(descriptorParams_.descriptor);
    descriptorParams_.descriptor = nullptr;
    std::vector<uint8_t> bytes = serializeDescriptor(items);
    // The serialised bytes go into a new handle; if allocation fails, the descriptor stays null.
    Handle h = newHandle(static_cast<int32>(bytes.size()));
    if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    descriptorParams_.descriptor = h;
    descriptorParams_.playInfo = playInfo;
}

std::vector<DescriptorItem> HostSession::currentDescriptor() const {
    std::vector<DescriptorItem> items;
    Handle h = descriptorParams_.descriptor;
    // Parses whatever descriptor the handle holds now, which after a call is the one the plug-in
    // wrote.
    if (h != nullptr) parseDescriptor(reinterpret_cast<const uint8_t*>(*h), static_cast<size_t>(getHandleSize(h)), items);
    return items;
}

Ptr HostSession::newBuffer(size_t size) { return bufferNew(nullptr, size); }
void HostSession::disposeBuffer(Ptr* buffer) { bufferDispose(buffer); }

// ---- The classic exchange ----

Plane* HostSession::classicPlane(int16 index) {
    // Classic plane indices run through the composite first, then transparency. In RGB with
    // transparency, 0 to 2 are colour and 3 is transparency, and any other index gives null.
    if (index < 0) return nullptr;
    if (static_cast<size_t>(index) < doc_.composite.size()) return &doc_.composite[index];
    if (doc_.hasTransparency && static_cast<size_t>(index) == doc_.composite.size()) return &doc_.transparency;
    return nullptr;
}

bool HostSession::classicRectValid(const Rect& r) const {
    return r.left >= 0 && r.top >= 0 && r.right <= doc_.width && r.bottom <= doc_.height;
}

OSErr HostSession::stageClassicPlanes(const Rect& r, int16 lo, int16 hi, uint8_t fill, std::vector<uint8_t>& buffer,
                                      size_t& rowBytes) {
    if (!classicRectValid(r) || lo > hi) return paramErr;
    std::vector<const Plane*> planes;
    for (int16 p = lo; p <= hi; ++p) {
        planes.push_back(classicPlane(p));
        if (planes.back() == nullptr) return paramErr;
    }
    const size_t nplanes = planes.size();
    const size_t bytes = doc_.sampleBytes();
    const size_t w = static_cast<size_t>(r.right - r.left);
    // Planes are interleaved per pixel and each row ends with padding: 10 columns of planes 0 to 2
    // at 8 bits with padding 4 give rowBytes of 34.
    rowBytes = w * bytes * nplanes + static_cast<size_t>(options_.classicRowPadding);
    // The whole buffer starts as the fill byte, which stays in the padding after the copy.
    buffer.assign(rowBytes * static_cast<size_t>(r.bottom - r.top), fill);
    for (int y = r.top; y < r.bottom; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t p = 0; p < nplanes; ++p)
                std::memcpy(&buffer[(y - r.top) * rowBytes + (x * nplanes + p) * bytes],
                            &planes[p]->bytes[(static_cast<size_t>(y) * doc_.width + r.left + x) * bytes], bytes);
    return noErr;
}

OSErr HostSession::stageClassicIn() {
    record_.inData = nullptr;
    record_.inRowBytes = 0;
    // An empty inRect leaves no data, and that is not an error.
    if (rectEmpty(record_.inRect)) return noErr;
    size_t rowBytes = 0;
    const OSErr err =
        stageClassicPlanes(record_.inRect, record_.inLoPlane, record_.inHiPlane, 0xA5, inBuffer_, rowBytes);
    if (err != noErr) return err;
    record_.inData = inBuffer_.data();
    record_.inRowBytes = static_cast<int32>(rowBytes);
    return noErr;
}

OSErr HostSession::stageClassicOut() {
    record_.outData = nullptr;
    record_.outRowBytes = 0;
    const Rect r = record_.outRect;
    if (rectEmpty(r)) return noErr;
    // The out area starts as the current pixels, as the plug-in may leave some untouched.
    size_t rowBytes = 0;
    const OSErr err = stageClassicPlanes(r, record_.outLoPlane, record_.outHiPlane, 0x5A, outBuffer_, rowBytes);
    if (err != noErr) return err;
    record_.outData = outBuffer_.data();
    record_.outRowBytes = static_cast<int32>(rowBytes);
    outPending_ = true;
    // The rect, plane range and stride are saved now, so the commit uses what was staged even if
    // the plug-in changes the record's out fields before the next advance.
    pendingOutRect_ = r;
    pendingOutLo_ = record_.outLoPlane;
    pendingOutHi_ = record_.outHiPlane;
    pendingOutRowBytes_ = static_cast<int32>(rowBytes);
    return noErr;
}

OSErr HostSession::stageClassicMask() {
    record_.maskData = nullptr;
    record_.maskRowBytes = 0;
    const Rect r = record_.maskRect;
    // The mask holds only the selection plane, padded like the other buffers, and is left out when
    // there is no selection or the rect is empty.
    if (!record_.haveMask || rectEmpty(r)) return noErr;
    if (!classicRectValid(r)) return paramErr;
    const size_t bytes = doc_.sampleBytes();
    const size_t w = static_cast<size_t>(r.right - r.left);
    const size_t rowBytes = w * bytes + static_cast<size_t>(options_.classicRowPadding);
    maskBuffer_.assign(rowBytes * static_cast<size_t>(r.bottom - r.top), 0);
    for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(&maskBuffer_[(y - r.top) * rowBytes],
                    &doc_.selection.bytes[(static_cast<size_t>(y) * doc_.width + r.left) * bytes], w * bytes);
    record_.maskData = maskBuffer_.data();
    record_.maskRowBytes = static_cast<int32>(rowBytes);
    return noErr;
}

void HostSession::commitClassicOut() {
    // The flag is cleared first, so one staged area is copied back once, whether after an advance
    // or after start.
    if (!outPending_) return;
    outPending_ = false;
    const Rect r = pendingOutRect_;
    const int nplanes = pendingOutHi_ - pendingOutLo_ + 1;
    const size_t bytes = doc_.sampleBytes();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int p = 0; p < nplanes; ++p) {
                Plane* plane = classicPlane(static_cast<int16>(pendingOutLo_ + p));
                std::memcpy(&plane->bytes[(static_cast<size_t>(y) * doc_.width + x) * bytes],
                            &outBuffer_[(y - r.top) * static_cast<size_t>(pendingOutRowBytes_) +
                                        (static_cast<size_t>(x - r.left) * nplanes + p) * bytes],
                            bytes);
            }
}

OSErr HostSession::advanceState() {
    // Counted before anything else, so failed advances are counted too.
    ++advanceStateCalls;
    // The previous out area is committed before restaging, because stageClassicOut refills
    // outBuffer_ and would overwrite the plug-in's results; the first staging error stops the
    // later steps.
    commitClassicOut();
    if (OSErr e = stageClassicIn()) return e;
    if (OSErr e = stageClassicOut()) return e;
    return stageClassicMask();
}

}  // namespace host
