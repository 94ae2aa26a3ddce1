/*
 * Copies source into destination, keeping at most size - 1 characters plus a terminator, and
 * returns source's full length.
 */
#include "strlcpy_local.h"

#include <cstring>

size_t strlcpyLocal(char* destination, const char* source, size_t size) {
    size_t length = std::strlen(source);
    if (size > 0) {
        size_t copied = length < size - 1 ? length : size - 1;
        std::memcpy(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}
