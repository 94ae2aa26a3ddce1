#include "QuorvaneEntry.h"

#include "QuorvaneScripting.h"

void DoParameters(Globals* g) {
    if (!ValidateParameters(g)) return;
    if (Parameters* p = ParametersBlock(g)) p->showDialog = 1;
}

void DoPrepare(Globals* g) { ValidateParameters(g); }

void DoStart(Globals* g, EffectProc effect) {
    // Nothing may touch a parameter handle that could not be made.
    if (!ValidateParameters(g)) return;
    // A failed close of the played descriptor ends the call before the filter
    // runs. Only the reader's own result counts: the first call may already
    // carry one, a suite the globals could not acquire, and is served all the
    // same on an 'AffP' host.
    const int16 earlier = g->result ? *g->result : int16{noErr};
    if (g->result) *g->result = noErr;
    ReadScriptParams(g);
    if (g->result && *g->result != noErr) return;
    if (g->result) *g->result = earlier;
    g->documentInfo = g->filterRecord->documentInfo;
    Parameters* p = ParametersBlock(g);
    if (p == nullptr) {
        *g->result = memFullErr;
        return;
    }
    const bool showDialog = p->showDialog != 0;
    if (effect) effect(g, showDialog);
    p = ParametersBlock(g);
    if (p != nullptr) {
        if (showDialog) p->showDialog = 0;
        p->alpha = g->alpha;
        p->secondAlpha = g->secondAlpha;
        p->mask = g->mask ? 1 : 0;
        p->resolution = g->resolution;
        p->autoMask = g->autoMask ? 1 : 0;
        p->skinType = g->skinType;
    }
    ReleaseProxyMemory(g);
}

void DoFinish(Globals* g) { WriteScriptParams(g); }

void RunPluginEntry(int16 selector, void* parameterBlock, intptr_t* data, int16* result, EffectProc effect) {
    if (selector == filterSelectorAbout) {
        if (parameterBlock != nullptr) sSPBasic = static_cast<AboutRecord*>(parameterBlock)->sSPBasic;
        return;
    }
    auto* fr = static_cast<FilterRecord*>(parameterBlock);
    if (fr == nullptr || result == nullptr) return;
    sSPBasic = fr->sSPBasic;
    try {
        auto* record = AllocateGlobals(result, fr, sizeof(Globals), data, InitGlobals);
        if (record == nullptr) {
            *result = memFullErr;
            return;
        }
        auto* g = static_cast<Globals*>(static_cast<PIGlobalsHeader*>(record));
        if (!IsAffinityHost(fr->hostSig) && (g->channelPortsSuite == nullptr || g->bufferSuite == nullptr)) {
            *result = errPlugInHostInsufficient;
            return;
        }
        switch (selector) {
            case filterSelectorParameters: DoParameters(g); break;
            case filterSelectorPrepare: DoPrepare(g); break;
            case filterSelectorStart: DoStart(g, effect); break;
            case filterSelectorFinish: DoFinish(g); break;
            default: break;
        }
        // The data slot holds our own record, not a host handle; what we
        // locked is the parameter handle.
        if (fr->parameters != nullptr) HostUnlockHandle(fr->handleProcs, fr->parameters);
    } catch (...) {
        *result = errAdvanceOrException;
    }
}
