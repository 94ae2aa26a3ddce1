/*
 * Keeps each filter's per-instance record and wraps the host's handle and descriptor callbacks, so
 * a missing table or procedure gives a null result or does nothing. AllocateGlobals stores the
 * record's address in the host's data slot on the first call. On every call it re-points the
 * record's header at that call's result slot and filter record, so later code reaches both through
 * the globals alone. The records live in a function-local registry that frees them only when it is
 * destroyed. The close helpers clear the caller's token and move descriptor ownership between host
 * and plug-in.
 */
#include "host_utilities.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The records AllocateGlobals made. The host keeps a data slot for as long as
// the plug-in stays loaded and never frees what it holds, so the records go
// when the library holding this code is unloaded (or the process ends).
class GlobalsRecords {
public:
    GlobalsRecords() = default;
    GlobalsRecords(const GlobalsRecords&) = delete;
    GlobalsRecords& operator=(const GlobalsRecords&) = delete;
    // Runs at static destruction and frees every record ever registered, including those whose
    // addresses still sit in host data slots.
    ~GlobalsRecords() {
        for (void* record : records_) std::free(record);
    }

    // A zeroed record of size bytes, or null.
    void* allocate(size_t size) {
        // calloc zeroes the record, so any field that init does not set starts at zero.
        void* record = std::calloc(1, size);
        if (record == nullptr) return nullptr;
        // push_back may throw bad_alloc; the record is then freed and null returned, so *data
        // stays empty and nothing leaks.
        try {
            // Several threads may allocate globals at once, so every change to records_ happens
            // under the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(record);
        } catch (const std::bad_alloc&) {
            std::free(record);
            return nullptr;
        }
        return record;
    }

private:
    std::mutex mutex_;
    std::vector<void*> records_;
};

GlobalsRecords& globalsRecords() {
    // A function-local static is built on first use, which avoids depending on the order in which
    // statics are initialised; C++11 makes that construction thread-safe.
    static GlobalsRecords records;
    return records;
}

}  // namespace

void* AllocateGlobals(int16* result, FilterRecord* filterRecord, size_t size, intptr_t* data,
                      void (*init)(void* globals)) {
    // A size below the header would make the header writes run past the record.
    if (data == nullptr || size < sizeof(PIGlobalsHeader)) return nullptr;
    // Zero in the slot means no record exists yet; any other value is taken as the address of the
    // record made earlier.
    if (*data == 0) {
        void* record = globalsRecords().allocate(size);
        if (record == nullptr) return nullptr;
        auto* header = static_cast<PIGlobalsHeader*>(record);
        header->result = result;
        header->filterRecord = filterRecord;
        if (result != nullptr) *result = noErr;
        // init runs after the header is filled and the result reset, so it may already use both.
        if (init != nullptr) init(record);
        *data = reinterpret_cast<intptr_t>(record);
        return record;
    }
    void* record = reinterpret_cast<void*>(*data);
    auto* header = static_cast<PIGlobalsHeader*>(record);
    header->result = result;
    header->filterRecord = filterRecord;
    if (result != nullptr) *result = noErr;
    return record;
}

Handle HostNewHandle(HandleProcs* procs, int32 size) {
    if (procs == nullptr || procs->newProc == nullptr) return nullptr;
    return procs->newProc(size);
}

void HostDisposeHandle(HandleProcs* procs, Handle h) {
    if (procs != nullptr && procs->disposeProc != nullptr && h != nullptr) procs->disposeProc(h);
}

Ptr HostLockHandle(HandleProcs* procs, Handle h) {
    if (h == nullptr) return nullptr;
    // moveHigh is passed as false; without a lock procedure the handle's master pointer is read
    // directly.
    if (procs != nullptr && procs->lockProc != nullptr) return procs->lockProc(h, false);
    return *h;
}

void HostUnlockHandle(HandleProcs* procs, Handle h) {
    if (procs != nullptr && procs->unlockProc != nullptr && h != nullptr) procs->unlockProc(h);
}

void PISetRect(Rect* rect, int16 top, int16 left, int16 bottom, int16 right) {
    if (rect == nullptr) return;
    rect->top = top;
    rect->left = left;
    rect->bottom = bottom;
    rect->right = right;
}

bool HostDescriptorAvailable(const PIDescriptorParameters* parameters, Boolean* newerVersion) {
    if (newerVersion != nullptr) *newerVersion = false;
    return parameters != nullptr && parameters->readDescriptorProcs != nullptr &&
           parameters->writeDescriptorProcs != nullptr;
}

bool HostPlayDialog(const PIDescriptorParameters* parameters) {
    return parameters != nullptr && parameters->playInfo == plugInDialogDisplay;
}

OSErr HostCloseReader(PIDescriptorParameters* parameters, HandleProcs* procs, PIReadDescriptor* token) {
    if (parameters == nullptr || token == nullptr) return noErr;
    OSErr err = noErr;
    // The close procedure is called only for an opened token, but the token is cleared in every
    // case.
    if (*token != nullptr && parameters->readDescriptorProcs != nullptr &&
        parameters->readDescriptorProcs->closeReadDescriptorProc != nullptr)
        err = parameters->readDescriptorProcs->closeReadDescriptorProc(*token);
    *token = nullptr;
    // The host's descriptor is disposed whether or not the close succeeded, and the field is
    // nulled so it cannot be disposed twice.
    HostDisposeHandle(procs, parameters->descriptor);
    parameters->descriptor = nullptr;
    return err;
}

OSErr HostCloseWriter(PIDescriptorParameters* parameters, HandleProcs* procs, PIWriteDescriptor* token) {
    if (parameters == nullptr || token == nullptr || *token == nullptr) return noErr;
    OSErr err = noErr;
    PIDescriptorHandle written = nullptr;
    if (parameters->writeDescriptorProcs != nullptr &&
        parameters->writeDescriptorProcs->closeWriteDescriptorProc != nullptr)
        err = parameters->writeDescriptorProcs->closeWriteDescriptorProc(*token, &written);
    *token = nullptr;
    // Only a handle produced by the writer replaces the old descriptor; otherwise the previous one
    // stays in place.
    if (written != nullptr) {
        HostDisposeHandle(procs, parameters->descriptor);
        parameters->descriptor = written;
    }
    return err;
}
