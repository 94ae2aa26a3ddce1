// Loads an image file through one loader with little address space left:
// the process's address space is limited to what it holds plus ROOM_MB, then
// the file is loaded. Prints the loader's error text; exit status 0 when the
// load was refused for memory, 1 when refused otherwise, 3 when it loaded,
// 2 for bad arguments.
// Usage: load-under-limit editor|host FILE ROOM_MB
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ImageHandler.h"
#include "host_document.h"
#include "address_space.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string loader = argv[1], path = argv[2];
    const uint64_t room = std::strtoull(argv[3], nullptr, 10) << 20;
    if ((loader != "editor" && loader != "host") || room == 0) return 2;
    // Both loaders' libraries are ready before the limit is set.
    FreeImage_Initialise(FALSE);
    ImageHandler handler;
    host::Document doc;
    const rlim_t limit = addressSpaceInUse() + room;
    const rlimit asLimit{limit, limit};
    if (setrlimit(RLIMIT_AS, &asLimit) != 0) return 2;

    if (loader == "editor") {
        bool errorFlag = false;
        std::string errorText;
        const bool loaded = handler.loadMainImage(path, errorFlag, errorText);
        std::printf("%s\n", errorText.c_str());
        handler.ClearImageData();
        return loaded ? 3 : errorFlag && errorText == "Not enough memory RAM!" ? 0 : 1;
    }
    std::string error;
    const bool loaded = host::loadDocument(path, 0, host::ColorMode::RGB, doc, error);
    std::printf("%s\n", error.c_str());
    return loaded ? 3 : error == "not enough memory to load " + path ? 0 : 1;
}
