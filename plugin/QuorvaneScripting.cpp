/*
 * Moves three recorded settings between the host's scripting descriptors and the plug-in.
 * ReadScriptParams walks a played descriptor key by key into the globals and stores the host's
 * dialog decision in the parameter block. WriteScriptParams records the block's values. Strength
 * travels as a percentage, so an alpha of 0.5 is written as 50 and read back as 0.5, while an
 * alpha of 0 is written as 100 and reads back as 1.
 */
#include "QuorvaneScripting.h"

#include <cfloat>
#include <cmath>

OSErr ReadScriptParams(Globals* g) {
    OSErr error = noErr;
    FilterRecord* fr = g->filterRecord;
    Parameters* block = ParametersBlock(g);
    // The stored decision stands unless a descriptor reader opens below.
    Boolean dialog = block ? block->showDialog : 0;
    PIDescriptorParameters* dp = fr ? fr->descriptorParameters : nullptr;
    if (!HostDescriptorAvailable(dp, nullptr)) return noErr;
    ReadDescriptorProcs* procs = dp->readDescriptorProcs;
    if (procs->openReadDescriptorProc == nullptr || procs->getKeyProc == nullptr) return noErr;

    PIReadDescriptor token = procs->openReadDescriptorProc(dp->descriptor, nullptr);
    if (token != nullptr) {
        OSErr closeError = noErr;
        DescriptorKeyID key = 0;
        DescType type = 0;
        int32 flags = 0;
        // The loop ends when the keys run out, when a getter fails, or when an unexpected key has
        // closed the reader and nulled the token.
        while (token != nullptr && error == noErr && procs->getKeyProc(token, &key, &type, &flags)) {
            // A known key whose getter procedure is missing fails its test and falls through to
            // the closing branch, ending the reading as an unknown key would.
            if (key == keyPortraitScale && procs->getIntegerProc) {
                int32 value = 0;
                error = procs->getIntegerProc(token, &value);
                if (error == noErr) g->resolution = value;
            } else if (key == keyMaskOutput && procs->getBooleanProc) {
                Boolean value = 0;
                error = procs->getBooleanProc(token, &value);
                if (error == noErr) g->mask = value != 0;
            } else if (key == keyStrength && procs->getFloatProc) {
                double value = 0.0;
                error = procs->getFloatProc(token, &value);
                if (error == noErr) {
                    // A recorded 0 % reads as 1 %, as it always has.
                    if (value == 0.0) value = 1.0;
                    // A strength that is not a finite float would blacken the
                    // layer: it is passed over and the strength keeps its value.
                    const double alpha = value / 100.0;
                    // The magnitude check keeps the narrowing cast in range: 250 reads as an alpha
                    // of 2.5, while a quotient above FLT_MAX is passed over.
                    if (std::isfinite(alpha) && std::fabs(alpha) <= FLT_MAX) g->alpha = static_cast<float>(alpha);
                }
            } else {
                // An unknown key ends the reading; what came before stays.
                closeError = HostCloseReader(dp, fr->handleProcs, &token);
            }
        }
        // The reader is still open here when the loop ended on a getter error or after the last
        // key.
        if (token != nullptr) closeError = HostCloseReader(dp, fr->handleProcs, &token);
        if (closeError != noErr && closeError != errMissingParameter) {
            if (g->result) *g->result = closeError;
            error = closeError;
        }
        // The dialog decision is taken whenever a reader opened, even when reading stopped on an
        // error.
        dialog = HostPlayDialog(dp) ? 1 : 0;
    }
    if (block != nullptr) block->showDialog = dialog;
    return error;
}

OSErr WriteScriptParams(Globals* g) {
    FilterRecord* fr = g->filterRecord;
    PIDescriptorParameters* dp = fr ? fr->descriptorParameters : nullptr;
    if (!HostDescriptorAvailable(dp, nullptr)) return noErr;
    Parameters* block = ParametersBlock(g);
    WriteDescriptorProcs* procs = dp->writeDescriptorProcs;
    // Without a parameter block or a writer procedure nothing is recorded and the call reports
    // success.
    if (block == nullptr || procs->openWriteDescriptorProc == nullptr) return noErr;
    PIWriteDescriptor token = procs->openWriteDescriptorProc();
    if (token == nullptr) return noErr;
    // The results of the put procedures are not checked; only the close result reaches the caller.
    if (procs->putBooleanProc) procs->putBooleanProc(token, keyMaskOutput, block->mask);
    if (procs->putIntegerProc) procs->putIntegerProc(token, keyPortraitScale, block->resolution);
    // A strength of 0 is recorded as 100 %.
    const float percent = block->alpha == 0.0f ? 100.0f : 100.0f * block->alpha;
    const double value = percent;
    if (procs->putFloatProc) procs->putFloatProc(token, keyStrength, &value);
    return HostCloseWriter(dp, fr->handleProcs, &token);
}
