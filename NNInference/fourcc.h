#pragma once
// Four-character codes: the four file bytes read as a little-endian int32,
// so "add " is the bytes a, d, d, blank. Built from the bytes, never from a
// multi-character literal (whose value is implementation-defined).
#include <cstdint>
#include <string>

constexpr int32_t fourcc(const char (&s)[5]) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24));
}

// The four characters of a code, in file order.
inline std::string fourccText(int32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(code) >> (8 * i)) & 0xff);
    return s;
}
