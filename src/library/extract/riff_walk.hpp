#pragma once

// Finding ID3v2 tags where containers keep them: at an offset (DSF's metadata pointer, a DFF
// "ID3 " chunk, the start of an MP3) and in the "ID3 "/"id3 " chunks of RIFF (WAV) and AIFF
// files. Everything reads through seeks and bounded reads, charged to the guard's per-file read
// budget, and is bounded by fixed caps.

#include "library/extract/guard_verdict.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tarnwick::core {
class InputFile;
}

namespace tarnwick::library::extract {

// The guard reads at most this much of one file, tags read whole included.
inline constexpr std::uint64_t read_budget = 64ull * 1024 * 1024;

// Reads up to `length` bytes at `offset`, stopping only at the end of the file. Throws
// core::IoError.
std::size_t read_at(core::InputFile& file, std::uint64_t offset, std::uint8_t* buffer,
                    std::size_t length);

struct NotATag {};
struct ReadFailure {};
using TagRead = std::variant<NotATag, ReadFailure, std::vector<std::uint8_t>>;

// The tag at `offset`: its 10 header bytes and at most `limit` bytes of its body (the declared
// size, plus 16,384 when an extended header is flagged), stopping at the end of the file.
TagRead read_id3v2_at(core::InputFile& file, std::uint64_t offset, std::uint64_t limit);

// Reads the tag at `offset` within the budget, charges it and judges it.
GuardVerdict check_id3v2_at(core::InputFile& file, std::uint64_t offset, std::uint64_t& budget);

// Walks the chunks after the 12-byte container header at `header_offset` (sizes big-endian for
// AIFF/AIFC, little-endian for RIFF/WAVE), judging every ID3 chunk; the budget is shared with the
// caller and reduced in place.
GuardVerdict walk_chunks(core::InputFile& file, std::uint64_t header_offset, bool big_endian,
                         std::uint64_t& budget);

} // namespace tarnwick::library::extract
