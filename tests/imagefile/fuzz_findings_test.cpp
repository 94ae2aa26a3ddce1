// Files that ended the process inside the image library before the loaders
// checked a JPEG's structure, one for each way in and each place it failed
// (a read far past the EXIF block, a thumbnail copied from outside it, a
// maker-note array read past its value). Every one is refused cleanly by
// both loaders.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "both_loaders.h"
#include "jpeg_structure.h"

namespace {

struct Finding {
    const char* file;
    const char* what;
};

const Finding kFindings[] = {
    {"fake-marker-first-directory-65535-entries.jpg",
     "4 bytes of a fake marker before the EXIF block; the first directory claims 65535 entries and its "
     "next-directory offset is read 786 kB past the block"},
    {"fake-marker-thumbnail-wraps.jpg",
     "4 bytes of a fake marker before the EXIF block; the thumbnail's place and length wrap in 32 bits and "
     "the thumbnail is copied from 4 GB away"},
    {"unknown-marker-hides-exif.jpg",
     "a marker the decoder steps over without its length hides the EXIF block of 65535 entries"},
    {"thumbnail-with-65535-entries.jpg", "a sound EXIF block whose thumbnail's own EXIF claims 65535 entries"},
    {"jfxx-thumbnail-with-65535-entries.jpg", "a JFXX thumbnail whose EXIF claims 65535 entries"},
    {"canon-array-stored-as-bytes.jpg",
     "a Canon maker note's array tag stored as 400 bytes and read as 400 16-bit values"},
};

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzFindings, EveryOneIsRefusedByBothLoaders) {
    for (const Finding& finding : kFindings) {
        SCOPED_TRACE(std::string(finding.file) + ": " + finding.what);
        const std::string path = std::string(HOSTILE_JPEGS) + "/" + finding.file;
        const std::vector<unsigned char> bytes = readAll(path);
        ASSERT_FALSE(bytes.empty());
        EXPECT_FALSE(image_io::jpegStructureSound(bytes));
        expectBothLoaders(path, false);
    }
}

TEST(FuzzFindings, TheTableNamesEveryFile) {
    std::vector<std::string> files, named;
    if (DIR* d = opendir(HOSTILE_JPEGS)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    for (const Finding& finding : kFindings) named.push_back(finding.file);
    std::sort(files.begin(), files.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(files, named);
}

}  // namespace
