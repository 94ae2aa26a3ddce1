#pragma once
// The file and batch mode of a stand-alone editing run: the free functions
// and the rules for names and thumbnail sizes its sources share.
#include <cstddef>
#include <string>

// Progress of a save on standard output: "[", 70 cells ("=" done, ">" the
// current one, " " still to come), "] ", the whole percent and " %\r".
void ConsoleCallback(void* engine, float percent);

// The native folder dialog. It starts in the folder of path when that
// exists; the chosen folder, or "" when cancelled or failed.
std::string BrowseFolder(std::string path);

namespace file_mode {

// The file types of the open dialog.
inline constexpr const char* kOpenFilterName = "All images";
inline constexpr const char* kOpenFilterSpec = "bmp,png,tif,jpg,jpeg,tiff";

inline constexpr int kThumbnailHeight = 250;
// Wider thumbnails (panoramas) are reduced further, to keep their texture small.
inline constexpr int kMaxThumbnailWidth = 1000;
// A shown name keeps one character for each this many thumbnail pixels.
inline constexpr int kThumbnailPixelsPerCharacter = 15;

struct ThumbnailSize {
    int width = 0;
    int height = 0;
};

// The thumbnail of a width x height image: reduced to 250 pixels high when
// higher, then to 1000 pixels wide when wider; never below one pixel.
// Zero when either side is not positive.
ThumbnailSize thumbnailSize(int width, int height);

// The display name of a batch entry: the path after its last slash or backslash.
std::string displayName(const std::string& path);

// The last count characters of UTF-8 text, cut on a character boundary.
std::string lastCharacters(const std::string& text, size_t count);

// The folder part of path (before its last slash or backslash); "" without one.
std::string folderOf(const std::string& path);

// The result's file name for source: "<name>-retouched.<ext>". A source
// without an extension takes fallbackExtension.
std::string retouchedName(const std::string& source, const std::string& fallbackExtension);

// path with "-<attempt>" put before its extension ("a/b.jpg", 2 -> "a/b-2.jpg").
std::string numberedName(const std::string& path, int attempt);

// "<folder>/<retouchedName>" for source; a source without an extension takes
// the usual one of the format its contents have.
std::string retouchedPathIn(const std::string& folder, const std::string& source);

// The toast of a file that did not load: "Failed to load image PATH", then
// ": " and the reason when one is known.
std::string loadFailedText(const std::string& path, const std::string& why);

// The line ConsoleCallback writes; a percent that is not a number counts as
// 0, and the percent is held within 0..100.
std::string consoleLine(float percent);

}  // namespace file_mode
