#pragma once

#include <cstddef>
#include <cstdint>

// A bounded, single-pass measure of an ID3v2 tag's chapter frames (CHAP, CTOC). Tags whose
// chapters nest, or that cannot be looked through, are refused before a tag parser sees them.
namespace tarnwick::core::chapter_nesting {

struct NestingState {
    std::uint64_t suspicions = 0;
    std::uint64_t tables_of_contents = 0;
    std::uint8_t version = 0;
    bool clean = true;
};

// True when the tag image (header included) must be refused. Anything that is not an ID3v2.3
// or 2.4 tag gives false. The one judge of a tag: the core readers and the library's chapter
// guard both ask it. An extended header is stepped over (its bytes only scanned).
bool tag_nests(const std::uint8_t* image, std::size_t length);

// Walks the frames in bytes[0, length); `inside_chapter` for the frames embedded in a chapter.
bool walk_frames(NestingState& state, const std::uint8_t* bytes, std::size_t length,
                 bool inside_chapter);

// Looks for "CHAP"/"CTOC" signatures starting in [start, end) of bytes[0, length).
bool scan_signatures(NestingState& state, const std::uint8_t* bytes, std::size_t length,
                     std::size_t start, std::size_t end);

} // namespace tarnwick::core::chapter_nesting
