#pragma once
// Loads an image file through the image handler and through the stand-in
// host's documents and checks both give the same answer. A refusal must be
// clean: no error for the handler, "cannot load PATH" from the host, both
// followed by the same reason where the loader knows one.
#include <string>
#include <vector>

// width and height are checked when the file loads; hostError, when given,
// is the host's refusal in place of "cannot load PATH".
void expectBothLoaders(const std::string& path, bool loads, int width = 0, int height = 0,
                       const std::string& hostError = std::string());

// The pixels the image handler loads from the file (none when it refuses).
std::vector<float> handlerPixels(const std::string& path);
