#pragma once
// Files of the plug-in's own bundle. The plug-in runs inside a host process,
// so its resources are found from the shared library that holds this code,
// never from the host's executable:
//   <bundle>/Contents/Linux/<Product>.so
//   <bundle>/Contents/Resources/<name>.<type>
#include <cstddef>
#include <string>
#include <vector>

// Does nothing; its address identifies the loaded image holding this code.
void testfn();

// Reads the resource <name>.<type> whole. On success data is a new[] buffer
// of exactly size bytes owned by the caller (delete[]). A missing or empty
// resource, or an executable that cannot be located, gives null and 0.
void loadResource(const char* name, const char* type, unsigned char*& data, size_t& size);

// The same lookup into a vector; empty when the resource is missing or empty.
std::vector<unsigned char> loadResource(const char* name, const char* type);

// Full path of the resource file; empty when it is missing or the executable
// cannot be located.
std::string getLibPath(const char* name, const char* type);

// Path of the shared library (or program) holding this code; empty when the
// dynamic loader cannot tell.
std::string getExecPath();

namespace bundle {

// The bundle folder of an executable at <bundle>/Contents/<platform>/<file>:
// the folder three levels above the file's own name. Empty when the path is
// too short to lie inside a bundle.
std::string rootForExecutable(const std::string& executablePath);

// <bundleRoot>/Contents/Resources/<name>.<type>; empty when any part is missing.
std::string resourcePath(const std::string& bundleRoot, const char* name, const char* type);

// Reads a regular file whole. False (and out empty) when it is missing, not a
// regular file, unreadable or empty.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& out);

}  // namespace bundle
