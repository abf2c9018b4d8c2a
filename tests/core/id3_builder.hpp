#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds ID3v2 tags byte by byte, for tests that need exact frame layouts.
namespace tarnwick::test::id3 {

inline std::string syncsafe(std::uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
            static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

inline std::string big_endian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

inline std::string frame(int version, const std::string& id, const std::string& data,
                         std::uint8_t status = 0, std::uint8_t format = 0) {
    const auto size = static_cast<std::uint32_t>(data.size());
    return id + (version == 4 ? syncsafe(size) : big_endian(size)) +
           std::string{static_cast<char>(status), static_cast<char>(format)} + data;
}

// A text frame in ISO-8859-1 (version 3) or UTF-8 (version 4).
inline std::string text(int version, const std::string& id, const std::string& value) {
    return frame(version, id, std::string(1, version == 4 ? '\x03' : '\x00') + value);
}

inline std::string txxx(int version, const std::string& description, const std::string& value) {
    return frame(version, "TXXX",
                 std::string(1, version == 4 ? '\x03' : '\x00') + description +
                     std::string(1, '\0') + value);
}

inline std::string popm(int version, const std::string& email, std::uint8_t rating) {
    return frame(version, "POPM",
                 email + std::string(1, '\0') + std::string(1, static_cast<char>(rating)) +
                     std::string(4, '\0'));
}

inline std::string chap(int version, const std::string& embedded, std::uint8_t status = 0,
                        std::uint8_t format = 0) {
    return frame(version, "CHAP",
                 std::string("ch") + std::string(1, '\0') + std::string(16, '\0') + embedded,
                 status, format);
}

inline std::string ctoc(int version, const std::string& embedded) {
    return frame(version, "CTOC",
                 std::string("toc") + std::string(1, '\0') + std::string("\x03\x01", 2) + "ch" +
                     std::string(1, '\0') + embedded);
}

// `depth` CHAP frames, each the last embedded frame of the one before: the layout that makes a
// recursive parser descend once per level. Built flat (each frame's bytes precede its child's).
inline std::string nested_chapters(int version, int depth) {
    const std::string element = std::string("ch") + std::string(1, '\0') + std::string(16, '\0');
    std::string out;
    for (int level = 0; level < depth; ++level) {
        const auto size = static_cast<std::uint32_t>((depth - level) * (10 + element.size()) - 10);
        out += "CHAP" + (version == 4 ? syncsafe(size) : big_endian(size)) + std::string(2, '\0') +
               element;
    }
    return out;
}

inline std::string tag(int version, const std::string& frames, std::uint8_t flags = 0) {
    return std::string("ID3") + static_cast<char>(version) + std::string(1, '\0') +
           static_cast<char>(flags) + syncsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

} // namespace tarnwick::test::id3
