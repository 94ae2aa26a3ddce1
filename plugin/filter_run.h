#pragma once
// One filter invocation on the start selector: create and load the product's
// editing run, read the target layer, hand it to the run, show the editor or
// compute the result under the host's progress bar, write the result back
// and turn the outcome into the host's result code.
#include "QuorvaneGlobals.h"

class PhotoEngine;

// Makes the product's editing run (file mode off). A product passes its own;
// tests pass a scripted run.
using EditingRunFactory = PhotoEngine* (*)();

// Runs the invocation over the source channel list (null: the classic
// exchange) and the document's selection; reports only through the globals'
// result slot. Throws std::runtime_error("Unsupported image mode.") for
// modes other than gray and RGB, and whatever the factory throws.
void UpdateLayers(Globals*& globals, ReadChannelDesc*& sources, ReadChannelDesc*& selection, bool showDialog,
                  EditingRunFactory makeRun);

// The processing callback handed to GetOutputImage: passes the whole-number
// percentage to the host's progress procedure and, when the host's abort
// procedure answers true, sets the run's state to 3 (cancelled while busy).
void hostProgressCallback(void* run, float percent);
