#pragma once
// Little CMS profiles and transforms owned by unique pointers, so every way
// out of a conversion closes them.
#include <lcms2.h>

#include <memory>
#include <type_traits>

namespace image_io {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<std::remove_pointer_t<cmsHPROFILE>, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<std::remove_pointer_t<cmsHTRANSFORM>, TransformDeleter>;

}  // namespace image_io
