#pragma once
// A bitmap's IPTC metadata as the block of IPTC records (IIM) a file
// carries: each dataset as 0x1C, record, dataset, length and value.
#include <FreeImage.h>

#include <vector>

namespace image_io {

// The image library's IPTC tags of the bitmap as a block of records, in
// ascending record and dataset order, as IPTC lays them out: text tags as
// their bytes, the record version (2:00) as its 16-bit value, keywords and
// supplemental categories (which the library holds joined by ';') as one
// dataset each, a value past 32767 bytes in the extended form. Empty when
// the bitmap has none.
std::vector<unsigned char> iptcRecords(FIBITMAP* bitmap);

}  // namespace image_io
