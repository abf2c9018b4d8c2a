#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {
class InputFile;
}

// The checks an audio file passes before a tag parser reads it. A tag parser walks chapter
// frames inside chapter frames by recursion, so every ID3v2 tag the parser could reach is
// measured first (chapters.hpp) and a file whose tags nest is refused unread.
namespace tarnwick::core::tags {

inline constexpr std::string_view chapter_refusal =
    "refusing to read the ID3v2 tags: their chapter frames nest, or they could not be looked "
    "through";

// A file refused before any tag parser saw it; what() says why.
class TagRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The ID3v2 tag image (header and body) starting at the file's current position: the 10-byte
// header, then as many body bytes as its syncsafe size says (16 KiB more with an extended
// header), fewer when the file ends first, and never more than `cap` body bytes. Throws
// core::IoError "no ID3v2 tag here" when no "ID3" header starts there.
std::string read_id3v2_image(core::InputFile& file, std::uint64_t cap);

// Where a tag parser may find an ID3v2 tag in this file, in file order: a tag at the very start;
// in RIFF (WAVE) and FORM (AIFF) files the data of every "ID3 " or "id3 " chunk; in MPEG streams
// (and files of unknown kind) the first "ID3" anywhere, which is where such a parser looks when
// the stream does not start with a tag. Throws TagRefused when the file holds more tag chunks
// than any real file does, core::IoError when it cannot be read.
std::vector<std::uint64_t> id3v2_offsets(core::InputFile& file, const std::filesystem::path& path);

// Measures every tag id3v2_offsets finds. Throws TagRefused with `chapter_refusal` when one of
// them nests, core::IoError when the file cannot be read.
void check_id3v2_chapters(core::InputFile& file, const std::filesystem::path& path);

} // namespace tarnwick::core::tags
