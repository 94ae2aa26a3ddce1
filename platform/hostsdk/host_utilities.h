#pragma once
// Small helpers a filter uses around the host's callback tables: its per-
// instance record, handles, rectangles and the scripting reader and writer.
#include "host_api.h"

// Every plug-in record handed to AllocateGlobals starts with these two
// members; AllocateGlobals keeps them pointing at the current call's slots.
struct PIGlobalsHeader {
    int16* result;
    FilterRecord* filterRecord;
};

// The record in *data, allocated zeroed (size bytes) on the first call, when
// init is called with it after result and filterRecord were stored and the
// result set to 0. On later calls result and filterRecord are re-pointed and
// the result set to 0. Null when the allocation fails (*data stays empty).
// The record is never freed while this code stays loaded: it is released
// when the library holding it is unloaded, or at process exit.
void* AllocateGlobals(int16* result, FilterRecord* filterRecord, size_t size, intptr_t* data,
                      void (*init)(void* globals));

// A new host handle of size bytes, or null (also when procs is null).
Handle HostNewHandle(HandleProcs* procs, int32 size);
void HostDisposeHandle(HandleProcs* procs, Handle h);
// The handle's bytes, locked; null for a null handle.
Ptr HostLockHandle(HandleProcs* procs, Handle h);
void HostUnlockHandle(HandleProcs* procs, Handle h);

void PISetRect(Rect* rect, int16 top, int16 left, int16 bottom, int16 right);

// True when the host offers descriptor reading and writing. When newerVersion
// is given it is set to false: this interface has one version.
bool HostDescriptorAvailable(const PIDescriptorParameters* parameters, Boolean* newerVersion);
// True when the host asks for the dialog while playing a recorded invocation.
bool HostPlayDialog(const PIDescriptorParameters* parameters);
// Closes the reader, disposes the host's descriptor and clears it and the token.
OSErr HostCloseReader(PIDescriptorParameters* parameters, HandleProcs* procs, PIReadDescriptor* token);
// Closes the writer and hands its descriptor to the host (disposing the one
// it replaces); clears the token.
OSErr HostCloseWriter(PIDescriptorParameters* parameters, HandleProcs* procs, PIWriteDescriptor* token);
