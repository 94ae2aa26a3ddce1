// Names, sizes and the console line of the file and batch mode.
#include <cstdint>
#include <cstdio>

#include "file_mode.h"

namespace file_mode {
namespace {

// Number of cells in the bar that consoleLine draws between its brackets. The percent is scaled
// onto this range.
constexpr int kConsoleCells = 70;

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

struct NameParts {
    std::string stem;
    std::string extension;  // without its dot; empty when there is none
};

// Splits at the last dot, so "a.tar.gz" gives stem "a.tar" and extension "gz". A name with no dot,
// or one ending in a dot such as "notes.", keeps the whole name as its stem.
NameParts splitName(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, std::string()};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

// Fits the image under kThumbnailHeight first, then under kMaxThumbnailWidth, scaling the other
// side by the same ratio each time. Both sides are floored at 1, and a non-positive input gives a
// default-constructed size.
ThumbnailSize thumbnailSize(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    // Widened to 64 bits so that w * kThumbnailHeight cannot overflow int for large images.
    int64_t w = width;
    int64_t h = height;
    if (h > kThumbnailHeight) {
        w = w * kThumbnailHeight / h;
        h = kThumbnailHeight;
    }
    if (w > kMaxThumbnailWidth) {
        h = h * kMaxThumbnailWidth / w;
        w = kMaxThumbnailWidth;
    }
    return {static_cast<int>(w < 1 ? 1 : w), static_cast<int>(h < 1 ? 1 : h)};
}

std::string displayName(const std::string& path) {
    const size_t separator = lastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Walks back from the end and counts only UTF-8 lead bytes, so a character is never cut. The last
// 4 characters of "héllo" are "éllo", which is five bytes.
std::string lastCharacters(const std::string& text, size_t count) {
    size_t start = text.size();
    size_t kept = 0;
    while (start > 0 && kept < count) {
        --start;
        // Continuation bytes (10xxxxxx) belong to the character before them.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++kept;
    }
    return text.substr(start);
}

// A root-level path such as "/a.jpg" keeps "/" as its folder, and a bare name has an empty one.
std::string folderOf(const std::string& path) {
    const size_t separator = lastSeparator(path);
    if (separator == std::string::npos) return std::string();
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// For "img.png" this gives "img-retouched.png". A source without an extension takes
// fallbackExtension, and with neither the result has no dot.
std::string retouchedName(const std::string& source, const std::string& fallbackExtension) {
    const NameParts parts = splitName(displayName(source));
    const std::string& extension = parts.extension.empty() ? fallbackExtension : parts.extension;
    return parts.stem + "-retouched" + (extension.empty() ? std::string() : "." + extension);
}

// Only the part after the last separator is split, so a dot in a folder never takes the number:
// "/a.b/photo.jpg" with attempt 2 becomes "/a.b/photo-2.jpg".
std::string numberedName(const std::string& path, int attempt) {
    const size_t nameStart = path.size() - displayName(path).size();
    const NameParts parts = splitName(path.substr(nameStart));
    return path.substr(0, nameStart) + parts.stem + "-" + std::to_string(attempt) +
           (parts.extension.empty() ? std::string() : "." + parts.extension);
}

std::string loadFailedText(const std::string& path, const std::string& why) {
    return "Failed to load image " + path + (why.empty() ? std::string() : ": " + why);
}

// At 50 %, done is 35: 35 '=' cells, one '>', then spaces. At 100 % every cell is '=' and no '>'
// shows. The trailing \r sends the cursor back to the line start, so the next call overwrites this
// line.
std::string consoleLine(float percent) {
    if (!(percent >= 0.0f)) percent = 0.0f;  // also NaN
    if (percent > 100.0f) percent = 100.0f;
    const int done = static_cast<int>(kConsoleCells * percent / 100.0f);
    std::string line = "[";
    for (int cell = 0; cell < kConsoleCells; ++cell) line += cell < done ? '=' : cell == done ? '>' : ' ';
    line += "] " + std::to_string(static_cast<int>(percent)) + " %\r";
    return line;
}

}  // namespace file_mode

void ConsoleCallback(void*, float percent) {
    const std::string line = file_mode::consoleLine(percent);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
