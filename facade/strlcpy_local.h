#pragma once
// strlcpy for a C library that has none: copies at most size - 1 characters
// of source into destination and always terminates it (when size > 0).
// Returns the length of source, so a result >= size means it was cut.
#include <cstddef>

size_t strlcpyLocal(char* destination, const char* source, size_t size);
