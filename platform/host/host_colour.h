#pragma once
// A loaded file's pixels and profile made to agree for an RGB document.
#include "image_file_source.h"

namespace host {

// Grey pixels under a grey profile and CMYK pixels under a CMYK profile are
// converted through it to sRGB with Little CMS, and the profile becomes
// sRGB's; CMYK pixels without one are converted plainly (ink taken off
// white); any other profile that does not describe RGB is dropped, as the
// pixels are then read as they are. False when memory runs out.
bool matchPixelsToProfile(image_io::LoadedFile& loaded);

}  // namespace host
