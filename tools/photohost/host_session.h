#pragma once
// The stand-in host's side of one filter invocation: the filter record over a
// document, the suites and procedures it offers (handles, buffers, channel
// ports, the classic advance-state exchange, progress, abort, scripting
// descriptors) and the calls of the plug-in's entry.
#include <cstdio>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_descriptor.h"
#include "host_document.h"

// The host's channel object behind a read port; its write port is the same
// object seen through the write-port type.
struct ChannelReadPortRecord {
    host::Plane* plane = nullptr;
    ReadChannelDesc desc{};
    // Faults a test can set on the channel.
    bool readable = true;
    bool writable = true;
    SPErr canReadError = 0;
    SPErr readError = 0;
    SPErr writeError = 0;
};

namespace host {

struct SessionOptions {
    uint32 hostSig = hostFourCC("8BIM");
    bool classic = false;            // no channel lists: the advance-state exchange only
    bool offerChannelPorts = true;   // the basic suite hands out the channel-ports suite
    bool offerBufferSuite = true;    // the basic suite hands out the buffer suite
    int32 abortAt = 0;               // the abort procedure answers true from this call on (0: never)
    int32 classicRowPadding = 0;     // bytes added to every row of the classic buffers
    size_t bufferLimit = 0;          // buffer-suite requests above this fail (0: no limit)
    OSErr readerCloseError = 0;      // what closing a scripting reader answers
    std::FILE* progressLine = nullptr;  // where the progress calls are drawn as a line (null: not shown)
};

// What the host keeps for a loaded plug-in between invocations. The
// parameter handle the plug-in made is the host's: it is disposed of when the
// slots end or are replaced. The data slot holds the plug-in's own record,
// which the plug-in releases when it is unloaded.
struct PluginSlots {
    PluginSlots() = default;
    ~PluginSlots();
    PluginSlots(PluginSlots&& other) noexcept;
    PluginSlots& operator=(PluginSlots&& other) noexcept;

    intptr_t data = 0;
    Handle parameters = nullptr;
};

class HostSession {
public:
    HostSession(Document& doc, PluginSlots& slots, SessionOptions options = {});
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Calls the entry with one selector; returns the result the plug-in left.
    int16 call(PluginEntryProc entry, int16 selector);

    // Scripting: the descriptor the next start reads, and the play info.
    void setPlayDescriptor(const std::vector<DescriptorItem>& items, int32 playInfo);
    // The descriptor the host holds now (the one the plug-in wrote at finish).
    std::vector<DescriptorItem> currentDescriptor() const;

    FilterRecord& filterRecord() { return record_; }
    ReadImageDocumentDesc& documentDesc() { return docDesc_; }
    // The host's channel by name ("Red", "Transparency", "Selection", ...), or null.
    ChannelReadPortRecord* channel(const std::string& name);

    // What the plug-in did through the host.
    std::vector<std::pair<int32, int32>> progressCalls;
    int32 abortCalls = 0;
    int32 advanceStateCalls = 0;
    int32 readersOpened = 0;
    int32 readersClosed = 0;

    // Procedures of the host; they reach the session being called.
    static HostSession* current();
    Ptr newBuffer(size_t size);
    void disposeBuffer(Ptr* buffer);
    OSErr advanceState();
    // Records a progress call and redraws the progress line when it is shown.
    void reportProgress(int32 done, int32 total);
    const SessionOptions& options() const { return options_; }
    Document* document() { return &doc_; }

private:
    void buildChannels();
    Plane* classicPlane(int16 index);
    // Copies planes lo..hi of r, interleaved, into buffer with the padded
    // row length in rowBytes; paramErr for a rectangle outside the document
    // or a plane it lacks.
    OSErr stageClassicPlanes(const Rect& r, int16 lo, int16 hi, uint8_t fill, std::vector<uint8_t>& buffer,
                             size_t& rowBytes);
    OSErr stageClassicIn();
    OSErr stageClassicOut();
    OSErr stageClassicMask();
    void commitClassicOut();
    bool classicRectValid(const Rect& r) const;

    int progressPercent_ = -1;  // the percentage the progress line shows (-1: no line open)

    Document& doc_;
    PluginSlots& slots_;
    SessionOptions options_;
    FilterRecord record_{};
    ReadImageDocumentDesc docDesc_{};
    PIDescriptorParameters descriptorParams_{};
    std::vector<ChannelReadPortRecord*> channels_;

    // Classic exchange buffers and the out area waiting to go into the document.
    std::vector<uint8_t> inBuffer_, outBuffer_, maskBuffer_;
    bool outPending_ = false;
    Rect pendingOutRect_{};
    int16 pendingOutLo_ = 0, pendingOutHi_ = 0;
    int32 pendingOutRowBytes_ = 0;
};

// The suites and procedure tables the host hands out (shared by all sessions).
SPBasicSuite* basicSuite();
HandleProcs* handleProcs();
size_t liveHandleCount();
// Buffers handed out by the buffer suite and not yet disposed.
size_t liveBufferCount();

}  // namespace host
