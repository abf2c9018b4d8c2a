#pragma once

#include <cstdint>
#include <string>

// Fixed-width numbers as the bytes of file formats, for tests (and fuzz seeds) that build files
// byte by byte.
namespace tarnwick::test::bytes_of {

inline std::string little_endian(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return out;
}

inline std::string big_endian(std::uint64_t v, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return out;
}

inline std::string le32(std::uint32_t v) {
    return little_endian(v, 4);
}
inline std::string le64(std::uint64_t v) {
    return little_endian(v, 8);
}
inline std::string be16(std::uint16_t v) {
    return big_endian(v, 2);
}
inline std::string be64(std::uint64_t v) {
    return big_endian(v, 8);
}

} // namespace tarnwick::test::bytes_of
