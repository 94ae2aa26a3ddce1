#include "image_writing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace image_io {

EncodedImage encodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
    EncodedImage encoded;
    encoded.memory.reset(FreeImage_OpenMemory(nullptr, 0));
    if (!encoded.memory || !FreeImage_SaveToMemory(format, bitmap, encoded.memory.get(), flags) ||
        !FreeImage_AcquireMemory(encoded.memory.get(), &encoded.data, &encoded.size) || !encoded.data) {
        encoded.data = nullptr;
        encoded.size = 0;
    }
    return encoded;
}

namespace {

// Why writeTarget refused path, from the errno it left.
std::string refusal(const std::string& path, const platform::WriteTarget& target, int error) {
    if (!target.unfollowedLink.empty()) {
        const std::string planted =
            "a symbolic link that another user made in a folder everyone may write; it is not followed";
        return target.unfollowedLink == path ? planted : "it leads to " + target.unfollowedLink + ", " + planted;
    }
    struct stat st;
    if (error == ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "a symbolic link to nothing";
    if (error == EINVAL) return "not a regular file";
    return std::strerror(error);
}

}  // namespace

bool imageWriteTarget(const std::string& path, platform::WriteTarget& target, std::string& why) {
    if (platform::writeTarget(path, platform::defaultFileMode(), target)) return true;
    why = refusal(path, target, errno);
    return false;
}

bool writeImageFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& path,
                    std::string& why) {
    platform::WriteTarget target;
    if (!imageWriteTarget(path, target, why)) return false;
    const EncodedImage encoded = encodeImage(bitmap, format, flags);
    if (!encoded.data) {
        why = std::string("the image library could not encode it as ") + FreeImage_GetFormatFromFIF(format);
        return false;
    }
    if (!platform::replaceTarget(target, encoded.data, encoded.size)) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace image_io
