// Files that ended the process inside the image library before the loaders
// checked their structure, one for each way in and each place it failed
// (a read far past the EXIF block, a thumbnail copied from outside it, a
// maker-note array read past its value, an EXIF resource the library stops
// on, Photoshop RLE rows decoded past their buffers). Every one is refused
// cleanly by both loaders.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <FreeImage.h>
#include <gtest/gtest.h>

#include "both_loaders.h"
#include "image_file_source.h"

namespace {

// One hostile file: its name under HOSTILE_FILES, the format the library must detect from its
// content, and what is wrong with it, shown in the trace.
struct Finding {
    const char* file;
    FREE_IMAGE_FORMAT format;
    const char* what;
};

// Every file in the directory must appear here exactly once; TheTableNamesEveryFile compares the
// two lists.
const Finding kFindings[] = {
    {"fake-marker-first-directory-65535-entries.jpg", FIF_JPEG,
     "4 bytes of a fake marker before the EXIF block; the first directory claims 65535 entries and its "
     "next-directory offset is read 786 kB past the block"},
    {"fake-marker-thumbnail-wraps.jpg", FIF_JPEG,
     "4 bytes of a fake marker before the EXIF block; the thumbnail's place and length wrap in 32 bits and "
     "the thumbnail is copied from 4 GB away"},
    {"unknown-marker-hides-exif.jpg", FIF_JPEG,
     "a marker the decoder steps over without its length hides the EXIF block of 65535 entries"},
    {"thumbnail-with-65535-entries.jpg", FIF_JPEG, "a sound EXIF block whose thumbnail's own EXIF claims 65535 entries"},
    {"jfxx-thumbnail-with-65535-entries.jpg", FIF_JPEG, "a JFXX thumbnail whose EXIF claims 65535 entries"},
    {"canon-array-stored-as-bytes.jpg", FIF_JPEG,
     "a Canon maker note's array tag stored as 400 bytes and read as 400 16-bit values"},
    {"webp-exif-first-directory-65535-entries.webp", FIF_WEBP,
     "a WebP's EXIF chunk whose first directory claims 65535 entries"},
    {"psd-exif-first-directory-65535-entries.psd", FIF_PSD,
     "a Photoshop file's EXIF resource whose first directory claims 65535 entries"},
    {"psd-jpeg-thumbnail-with-65535-entries.psd", FIF_PSD,
     "a Photoshop file's JPEG thumbnail whose EXIF claims 65535 entries"},
    {"psd-old-jpeg-thumbnail-with-65535-entries.psd", FIF_PSD,
     "the same in the older thumbnail resource"},
    {"psd-exif-data-3-alone.psd", FIF_PSD,
     "a Photoshop file with the second kind of EXIF resource and not the first, which the library stops on"},
    {"psd-rle-literal-packet-past-its-row.psd", FIF_PSD,
     "one byte of a Photoshop file's RLE rows changed: a run became a literal packet of 23 bytes read past its row"},
    {"psd-rle-run-past-its-row.psd", FIF_PSD,
     "one byte of a Photoshop file's RLE rows changed: a run of 2 became one of 114, written past its row"},
    {"psd-rle-byte-count-past-the-file.psd", FIF_PSD,
     "one byte of a Photoshop file's RLE byte-count table changed: a row of 44048 bytes in a file of 966"},
    {"psd-90-channels.psd", FIF_PSD, "one byte of a Photoshop file's header changed: 90 channels where it holds 3"},
};

// A missing or unreadable file gives an empty vector, which the test's assertion reports.
std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzFindings, EveryOneIsRefusedByBothLoaders) {
    for (const Finding& finding : kFindings) {
        SCOPED_TRACE(std::string(finding.file) + ": " + finding.what);
        const std::string path = std::string(HOSTILE_FILES) + "/" + finding.file;
        const std::vector<unsigned char> bytes = readAll(path);
        ASSERT_FALSE(bytes.empty());
        // The library must detect the expected format from the content, so that the file reaches
        // that format's structure check rather than being refused as some other format.
        EXPECT_EQ(FreeImage_GetFileType(path.c_str(), 0), finding.format);
        // The structure check refuses the bytes, and then the loaders refuse the path too.
        EXPECT_FALSE(image_io::loadersAccept(finding.format, bytes.data(), bytes.size()));
        expectBothLoaders(path, false);
    }
}

TEST(FuzzFindings, TheTableNamesEveryFile) {
    std::vector<std::string> files, named;
    // If the directory cannot be opened, the list stays empty and fails to match a non-empty
    // table.
    if (DIR* d = opendir(HOSTILE_FILES)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    for (const Finding& finding : kFindings) named.push_back(finding.file);
    // Sorting both lists makes the order of the table irrelevant, while a name listed twice or
    // left out still makes them differ.
    std::sort(files.begin(), files.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(files, named);
}

}  // namespace
