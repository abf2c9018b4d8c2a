#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarnwick::core {
class InputFile;
}

// The check an MP4 (M4A, M4B, ...) passes before the tag parser reads it. That parser builds one
// object for every box it walks into, descends container boxes by recursion and reads every
// item of the metadata list into memory, so a file of a few hundred kilobytes that is nothing
// but boxes (a hundred thousand empty track boxes, say) costs it a great deal of memory. The
// same boxes are walked here first, in the parser's own way but without recursion and with
// nothing kept, and a file that is out of all proportion to a song is refused unread.
namespace tarnwick::core::tags {

// What a walk may meet before the file is refused. A song has one or two tracks, a few hundred
// boxes with its metadata, a handful of nesting levels, and a movie box of a few megabytes at
// most even with a large cover and a long sample table.
struct Mp4Limits {
    std::uint32_t max_tracks = 32;
    std::uint32_t max_boxes = 16384;
    std::uint32_t max_depth = 16;
    std::uint64_t max_movie_bytes = 64ull << 20;
};

// Whether the tag parser takes the file for an MP4: by its extension, or by an "ftyp" box at
// its start.
bool parsed_as_mp4(core::InputFile& file, const std::filesystem::path& path);

// Walks every box the tag parser would, counting the boxes (with the entries of every metadata
// item), the track boxes and the nesting, and measuring each movie box. Throws TagRefused
// (tag_guard.hpp) saying which limit the file passes; core::IoError when it cannot be read. A
// damaged or short file passes: the parser stops where this walk stops.
void check_mp4_boxes(core::InputFile& file, const Mp4Limits& limits = {});

} // namespace tarnwick::core::tags
