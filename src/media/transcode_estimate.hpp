#pragma once

#include <cstdint>
#include <string_view>

#include "json/requests.hpp"

// The length a live transcode is announced with before FFmpeg has made it, and the way a byte
// of that length leads back to a time of the track, so a player can seek a transcode it has
// never played: the answer's bytes are laid out as if the whole transcode were a file of the
// estimated length, at the target rate, after a header allowance.
namespace tarnwick::media::transcode {

// Where a byte of the estimated length lies: the time to start FFmpeg at (relative to the
// answer's own start) and how many bytes of that transcode's output to skip first (only inside
// the header allowance, where the transcode from the start is taken and its head skipped).
struct SeekPoint {
    std::uint64_t start_ms = 0;
    std::uint64_t skip = 0;
};

// The header allowance: bytes before the first audio byte, with the encoder's tail.
std::uint64_t header_allowance(json::TranscodeFormat format, std::uint32_t bitrate_kbps) noexcept;
// Bytes a second of audio takes in the output: the target rate and the container's framing.
std::uint64_t bytes_per_second(json::TranscodeFormat format, std::uint32_t bitrate_kbps) noexcept;
// The estimated length of `duration_ms` of the format at the rate: the allowance plus the
// duration at `bytes_per_second`.
std::uint64_t estimated_length(json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                               std::uint64_t duration_ms) noexcept;
// The point of byte `first` (below the estimated length).
SeekPoint seek_point(json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                     std::uint64_t first) noexcept;
// What fills an answer whose transcode ended short of its announced length: bytes the format's
// readers pass over. MP3 starts it with "TAG" (a frame reader stops at the old tag's mark; a
// run of zeros alone is read as one broken frame); Ogg and ADTS readers skip zeros looking for
// their next page or frame mark.
std::string_view padding_lead(json::TranscodeFormat format) noexcept;

} // namespace tarnwick::media::transcode
