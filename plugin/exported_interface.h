#pragma once
// The work behind the exported function interface, on an editing run made
// by the product's factory: another program makes an instance, processes an
// RGBA float buffer or an image file through it and destroys it.
#include <string>

#include "filter_run.h"
#include "photo_engine.h"

// Statuses of ProcessImageFromArray.
enum ArrayStatus : int {
    kArrayDone = 0,
    kArrayBadInput = 1,      // no buffer or live instance, a side not above 0, a strength that is
                             // not a number or infinite, or no memory for the RGB copy
    kArrayImageRefused = 2,  // the run refused the image
    kArrayException = 20,    // an exception, or a call made from inside a running call on the instance
    kArrayNoOutput = 21,
};

// Statuses of ProcessImageFromFile.
enum FileStatus : int {
    kFileDone = 0,
    kFileNotLoaded = 2,          // no live instance, or the run cannot load the input file
    kFileOutputUnavailable = 3,  // the output folder cannot be made
    kFileOutputIsFolder = 5,     // the output names a folder: nothing processed
};

// A run made by makeRun with its networks loaded, or null. The run is a live
// instance until ClearRun destroys it; the calls below refuse any other
// pointer without touching it.
PhotoEngine* CreateLoadedRun(EditingRunFactory makeRun);

// Processes width x height RGBA floats in place. The run state is reset
// first, so a cancelled or failed call leaves the instance usable; the
// bindings are handed back to the run's own values before returning. The
// strength is clamped to the product's range (0 to its slider maximum).
//
// Calls on one instance take turns: a call waits while another thread's call
// runs. A call from inside a running call on the same thread (its progress
// callback) is refused with status 20, or kFileNotLoaded for a file, and
// changes nothing of the instance.
int ProcessImageFromArray(PhotoEngine* run, float* rgba, int width, int height, int portraitScale, bool mask,
                          float strength, float secondStrength, ProcessingCallback callback);

int ProcessImageFromFile(PhotoEngine* run, const wchar_t* input, const wchar_t* output, int portraitScale,
                         bool saveFlag, ProcessingCallback callback, float strength, float secondStrength);

// Destroys the run once no call runs on it; calls still waiting are then
// refused as for a pointer that is no live instance. From inside a running
// call on the run, and for a pointer that is no live instance, it does nothing.
void ClearRun(PhotoEngine* run);

inline constexpr int kPluginVersion = 1017;

// A wide path as UTF-8 (code points that are not characters become U+FFFD).
std::string wstring_to_string(const std::wstring& text);
// True when stat can query the path (file or folder).
bool checkIfFileExists(const std::string& path);
