#pragma once
// The " Send photo " action of the "Not happy?" popup and the toast that
// reports how the upload ended. Main thread only.
#include <string>

class PhotoEngine;

// Refuses, with its toast, a photo that cannot be sent (no endpoint in this
// build, too many pixels, no bytes to encode); otherwise starts the upload of
// the run's source photo. Does nothing while an upload is under way.
void SendPhoto(PhotoEngine& run);

// When the run's upload has ended: shows its outcome as a toast, true.
bool ReportFinishedUpload(PhotoEngine& run);

// The toast of an upload's reply: thanks for "ok", else the reply itself.
void ToastUploadReply(PhotoEngine& run, const std::string& reply);

extern const char* const kSubmissionUnavailableText;
extern const char* const kLicencePageUnavailableText;
