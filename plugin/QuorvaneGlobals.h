#pragma once
// The plug-in's per-instance record (Globals) and the user-visible settings
// it keeps in the host's parameter handle (Parameters), with the small
// routines that create and tidy them.
#include "host_api.h"
#include "host_utilities.h"

// Allocated zeroed by AllocateGlobals on the first call and filled by
// InitGlobals; the host hands it back through the data slot on every call.
struct Globals : PIGlobalsHeader {
    // The six values bound to the editing run, kept between invocations.
    float alpha;
    float secondAlpha;
    int32 skinType;
    bool mask;
    int32 resolution;  // portrait scale: 0 automatic, 1 close-up, 2 half-length, 3 full-length
    bool autoMask;
    ReadImageDocumentDesc* documentInfo;
    const ChannelPortsSuite3* channelPortsSuite;
    const BufferSuite2* bufferSuite;
    Ptr bufferSlots[3];
};

// The record inside the host's parameter handle; the handle is exactly this size.
struct Parameters {
    float alpha;
    float secondAlpha;
    int32 resolution;
    int32 skinType;
    uint8 mask;
    uint8 autoMask;
    uint8 showDialog;  // the next start opens the editor window
};

// The host's basic suite, stored on every call.
extern SPBasicSuite* sSPBasic;

// 'AffP' in either byte order.
bool IsAffinityHost(uint32 hostSig);

// Fills a new record: defaults, the document description, the two suites
// (a failed acquire writes -30900 and initialisation goes on), the handle.
void InitGlobals(void* globals);

// Makes sure the parameter handle exists, filled with defaults when new; -108
// when it cannot be created. True when the handle exists afterwards.
bool ValidateParameters(Globals* globals);

// The Parameters block in the host's handle, or null when there is none.
Parameters* ParametersBlock(Globals* globals);

// Disposes the buffer slots through the buffer suite.
void ReleaseProxyMemory(Globals* globals);

// The channel list the filter reads: the target composite channels, or the
// alpha channels when there are none.
ReadChannelDesc* SourceChannels(const Globals* globals);
int16 NumberOfChannels(const Globals* globals);
