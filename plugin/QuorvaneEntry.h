#pragma once
// The selector dispatch behind each product's PluginMain: globals on the
// first call, the host check, parameters, prepare, start and finish. The
// product supplies the effect that start runs.
#include "QuorvaneGlobals.h"

// Runs one filter invocation on the start selector; reports through the
// globals' result slot.
using EffectProc = void (*)(Globals* globals, bool showDialog);

// The whole entry: about stores the basic suite only; other selectors are
// served when the host is 'AffP' or offered both suites (else -30900);
// -108 when the globals cannot be allocated; -1 when an exception arrives.
void RunPluginEntry(int16 selector, void* parameterBlock, intptr_t* data, int16* result, EffectProc effect);

void DoParameters(Globals* globals);
void DoPrepare(Globals* globals);
void DoStart(Globals* globals, EffectProc effect);
void DoFinish(Globals* globals);
