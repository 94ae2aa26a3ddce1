#pragma once
// A loaded file's pixels and profile made to agree for an RGB image, the same
// for the editor's image handler and the stand-in host.
#include "image_file_source.h"

namespace image_io {

// Grey pixels under a grey profile (with alpha or a transparent value too,
// the alpha kept) and CMYK pixels under a CMYK profile are converted through
// it to sRGB with Little CMS, and the profile becomes sRGB's. CMYK pixels without a usable CMYK profile are converted plainly
// (ink taken off white) and keep no profile, whatever profile they came
// with; a profile of other pixels than RGB is dropped, as the pixels are
// then read as they are. A grey or CMYK profile that is cut short
// (icc_profile.h) or gives no transform (missing the tables it needs) counts
// as none. A converted bitmap keeps the file's metadata. False only when
// memory runs out.
bool convertToRgb(LoadedFile& loaded);

}  // namespace image_io
