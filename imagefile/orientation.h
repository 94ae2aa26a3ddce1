#pragma once
// A photo's stored orientation (the EXIF and TIFF values 1 to 8): the turn
// that shows it upright, its undoing, and the orientation fields a written
// file carries (the EXIF block and XMP's tiff:Orientation).
#include <FreeImage.h>

namespace image_io {

// The EXIF orientation stored in a bitmap's main EXIF metadata: the first
// value of the tag, whatever unsigned type (BYTE, SHORT, LONG) and count it
// is stored with, as viewers read it; 0 when there is none.
int exifOrientation(FIBITMAP* bitmap);

// Whether the value is an orientation that turns or mirrors the pixels (2..8).
bool turnsPixels(int orientation);

// Turns a bitmap stored with the orientation into the picture a viewer shows
// (turnUpright), or back (undoUpright). A turn makes a new bitmap, which
// takes the metadata and the ICC profile record (a CMYK bitmap stays CMYK);
// false, the bitmap unchanged, when memory runs short. A 1- or 4-bit bitmap
// comes out 8-bit, in the same colours. Values that do not turn leave it as
// it is.
bool turnUpright(FIBITMAP*& bitmap, int orientation);
bool undoUpright(FIBITMAP*& bitmap, int orientation);

// Sets the orientation every field of the bitmap's metadata states: the
// main EXIF tag and the raw EXIF block the writers store (its first
// directory's entry, rewritten as one SHORT) and XMP's tiff:Orientation,
// where they are present. An XMP packet whose orientation cannot be found
// for sure (one that is not well-formed XML, or that declares a document
// type) is dropped. False when memory runs short.
bool setStoredOrientation(FIBITMAP* bitmap, int orientation);

// Readies the pixels and orientation fields of a result for writing: the
// bitmap is upright, as the load left it after turning it by `turned`
// (LoadedFile::orientation), and carries the source's metadata. Where the
// source's EXIF block goes with the file (exifKept) and states that turn,
// the pixels are turned back as stored and every field states the turn, so
// a viewer turns the photo upright once. Otherwise the pixels stay upright
// and every field says 1, whatever the source's fields said: a load that
// turned nothing left the pixels as they are shown. False when memory ran
// short for a field of an upright result; the caller then drops them. The
// bitmap may be replaced (a turn makes a new one).
bool orientForSaving(FIBITMAP*& bitmap, int turned, bool exifKept);

}  // namespace image_io
