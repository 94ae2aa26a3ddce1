/*
 * Finds the bundle that holds this code and reads files from its Contents/Resources folder.
 * getExecPath asks the dynamic loader which image contains testfn. rootForExecutable climbs three
 * folders from that path, resourcePath builds the file name, and readWholeFile loads the file.
 * getLibPath and both loadResource overloads chain these steps, so a failure at any step gives an
 * empty result.
 */
#include "mac_utils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

void testfn() {}

std::string getExecPath() {
    Dl_info info{};
    // dladdr returns 0 when the address lies in no loaded image. The address of testfn names the
    // image holding this code, not the host's executable.
    if (dladdr(reinterpret_cast<void*>(&testfn), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    // For a program (rather than a loaded library) the loader may report an
    // empty name or the name it was started with.
    if (path.empty() || path.find('/') == std::string::npos) {
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0) return {};
        self[n] = '\0';
        return self;
    }
    // realpath resolves links and relative parts. When it fails, the path is kept as the loader
    // reported it.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    return path;
}

namespace bundle {

std::string rootForExecutable(const std::string& executablePath) {
    if (executablePath.empty()) return {};
    std::filesystem::path p = std::filesystem::path(executablePath).lexically_normal();
    // <bundle>/Contents/<platform>/<file>: three steps up from the file.
    for (int level = 0; level < 3; ++level) {
        // This stops once only the root is left. For /a.so the first step gives / and the second
        // returns empty. /b/Contents/Linux/x.so climbs to /b.
        if (!p.has_relative_path()) return {};
        p = p.parent_path();
    }
    // A relative path of exactly three parts, such as Contents/Linux/x.so, climbs to an empty
    // path.
    if (p.empty()) return {};
    return p.string();
}

std::string resourcePath(const std::string& bundleRoot, const char* name, const char* type) {
    if (bundleRoot.empty() || !name || !type || !*name) return {};
    std::string path = bundleRoot;
    // The root is non-empty here, so back() is valid. This avoids a doubled slash after a root
    // that ends in one.
    if (path.back() != '/') path += '/';
    path += "Contents/Resources/";
    path += name;
    path += '.';
    path += type;
    return path;
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& out) {
    out.clear();
    if (path.empty()) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Size zero covers empty files; those fail like missing ones.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;  // the file shrank while we read it
        done += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(done);
    // Trimmed to what was actually read, so a file that shrank to nothing also fails.
    return !out.empty();
}

}  // namespace bundle

namespace {

std::string ownResourcePath(const char* name, const char* type) {
    return bundle::resourcePath(bundle::rootForExecutable(getExecPath()), name, type);
}

}  // namespace

std::string getLibPath(const char* name, const char* type) {
    std::string path = ownResourcePath(name, type);
    struct stat st {};
    // The file is checked to exist and be regular, but it is never opened.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
}

std::vector<unsigned char> loadResource(const char* name, const char* type) {
    std::vector<unsigned char> bytes;
    bundle::readWholeFile(ownResourcePath(name, type), bytes);
    return bytes;
}

void loadResource(const char* name, const char* type, unsigned char*& data, size_t& size) {
    data = nullptr;
    size = 0;
    std::vector<unsigned char> bytes = loadResource(name, type);
    if (bytes.empty()) return;
    // nothrow new gives null instead of throwing, which leaves data null and size 0.
    unsigned char* copy = new (std::nothrow) unsigned char[bytes.size()];
    if (!copy) return;
    std::memcpy(copy, bytes.data(), bytes.size());
    data = copy;
    size = bytes.size();
}
