#include "host_file.h"

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace host {

int openHostFile(const std::string& path, int flags, const char* verb, std::string& error) {
    const int fd = platform::openRegularFile(path, flags, 0666);
    if (fd >= 0) return fd;
    error = openFailure(path, verb, errno);
    return -1;
}

std::string openFailure(const std::string& path, const char* verb, int why) {
    // EINVAL: opened but not a regular file; ENXIO: a pipe without a reader
    // or a device without its hardware, refused by the non-blocking open.
    return std::string("cannot ") + verb + " " + path + ": " +
           (why == EINVAL || why == ENXIO ? "not a regular file" : std::strerror(why));
}

std::string cannotWrite(const std::string& path, const std::string& why) { return "cannot write " + path + ": " + why; }

}  // namespace host
