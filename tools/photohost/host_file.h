#pragma once
// The files the stand-in host reads by name (image, played descriptors) are
// opened without ever waiting: a named pipe or a device in a file's place is
// refused with an error instead of hanging. The files it writes (result,
// recorded descriptor) go through image_writing.h, which never opens them.
#include <string>

namespace host {

// A blocking descriptor of the regular file at path opened with flags
// (platform::openRegularFile), or -1 with error set to
// "cannot <verb> <path>: <why>".
int openHostFile(const std::string& path, int flags, const char* verb, std::string& error);

// The error of a failed open: "cannot <verb> <path>: <why>", where why is
// "not a regular file" for EINVAL and ENXIO (platform::openRegularFile).
std::string openFailure(const std::string& path, const char* verb, int why);

// The error of a file that cannot be written: "cannot write <path>: <why>".
std::string cannotWrite(const std::string& path, const std::string& why);

}  // namespace host
