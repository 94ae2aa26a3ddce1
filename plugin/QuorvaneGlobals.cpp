/*
 * Keeps the per-invocation record and the host's parameter handle in step. InitGlobals sets the
 * record's defaults and copies the document description from the filter record. It then acquires
 * the host suites through the stored basic suite and finishes with ValidateParameters, which
 * creates the handle with the same defaults when the host supplied none. ParametersBlock locks the
 * handle each time it is called, and the remaining helpers free the buffer slots and walk the
 * channel list the filter reads.
 */
#include "QuorvaneGlobals.h"

SPBasicSuite* sSPBasic = nullptr;

bool IsAffinityHost(uint32 hostSig) {
    constexpr uint32 swapped = hostFourCC("PffA");
    return hostSig == kHostSigAffP || hostSig == swapped;
}

void InitGlobals(void* record) {
    // Globals derives from PIGlobalsHeader, so the untyped record is first viewed as the header
    // and then downcast.
    auto* g = static_cast<Globals*>(static_cast<PIGlobalsHeader*>(record));
    g->alpha = 1.0f;
    g->secondAlpha = 0.0f;
    g->skinType = 2;
    g->mask = false;
    g->resolution = 0;
    g->autoMask = false;
    g->documentInfo = g->filterRecord ? g->filterRecord->documentInfo : nullptr;
    g->channelPortsSuite = nullptr;
    g->bufferSuite = nullptr;
    for (Ptr& slot : g->bufferSlots) slot = nullptr;

    // A missing basic suite, a missing AcquireSuite, a nonzero status and a null suite all count
    // as failure and yield null.
    auto acquire = [&](const char* name, int32 version) -> const void* {
        const void* suite = nullptr;
        if (sSPBasic == nullptr || sSPBasic->AcquireSuite == nullptr ||
            sSPBasic->AcquireSuite(name, version, &suite) != 0 || suite == nullptr) {
            if (g->result) *g->result = errPlugInHostInsufficient;
            return nullptr;
        }
        return suite;
    };
    // On an Affinity host the channel ports suite is never requested and stays null.
    const bool affinity = g->filterRecord && IsAffinityHost(g->filterRecord->hostSig);
    if (!affinity)
        g->channelPortsSuite =
            static_cast<const ChannelPortsSuite3*>(acquire(kChannelPortsSuiteName, kChannelPortsSuiteVersion3));
    g->bufferSuite = static_cast<const BufferSuite2*>(acquire(kBufferSuiteName, kBufferSuiteVersion2));
    ValidateParameters(g);
}

bool ValidateParameters(Globals* g) {
    FilterRecord* fr = g->filterRecord;
    if (fr == nullptr) return false;
    // An existing handle is kept unchanged, so settings already in it are not reset to the
    // defaults.
    if (fr->parameters != nullptr) return true;
    fr->parameters = HostNewHandle(fr->handleProcs, static_cast<int32>(sizeof(Parameters)));
    if (fr->parameters == nullptr) {
        if (g->result) *g->result = memFullErr;
        return false;
    }
    Parameters* p = ParametersBlock(g);
    if (p == nullptr) {
        if (g->result) *g->result = memFullErr;
        return false;
    }
    p->alpha = 1.0f;
    p->secondAlpha = 0.0f;
    p->resolution = 0;
    p->skinType = 2;
    p->mask = 0;
    p->autoMask = 0;
    p->showDialog = 0;
    // ParametersBlock locked the handle, and this unlocks it before returning.
    HostUnlockHandle(fr->handleProcs, fr->parameters);
    return true;
}

Parameters* ParametersBlock(Globals* g) {
    FilterRecord* fr = g->filterRecord;
    if (fr == nullptr || fr->parameters == nullptr) return nullptr;
    return reinterpret_cast<Parameters*>(HostLockHandle(fr->handleProcs, fr->parameters));
}

void ReleaseProxyMemory(Globals* g) {
    for (Ptr& slot : g->bufferSlots)
        if (slot != nullptr) {
            if (g->bufferSuite && g->bufferSuite->Dispose) g->bufferSuite->Dispose(&slot);
            // The slot is nulled even without a Dispose procedure, so a second call finds nothing
            // to free.
            slot = nullptr;
        }
}

ReadChannelDesc* SourceChannels(const Globals* g) {
    if (g->documentInfo == nullptr) return nullptr;
    return g->documentInfo->targetCompositeChannels ? g->documentInfo->targetCompositeChannels
                                                    : g->documentInfo->alphaChannels;
}

int16 NumberOfChannels(const Globals* g) {
    int16 n = 0;
    // Walks the linked list one node at a time; with no document description the list is null and
    // the count is 0.
    for (const ReadChannelDesc* c = SourceChannels(g); c != nullptr; c = c->next) ++n;
    return n;
}
