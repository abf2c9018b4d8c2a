#pragma once

#include <cstdint>
#include <string_view>

#include "json/requests.hpp"

// The length a live transcode is announced with before FFmpeg has made it, and the way a byte
// of that length leads back to a time of the track, so a player can seek a transcode it has
// never played: the answer's bytes are laid out as if the whole transcode were a file of the
// estimated length, at the target rate, after a header allowance.
namespace tarnwick::media {

// Where a byte of the estimated length lies: the time to start FFmpeg at (relative to the
// answer's own start) and how many bytes of that transcode's output to skip first (only inside
// the header allowance, where the transcode from the start is taken and its head skipped).
struct SeekPoint {
    std::uint64_t start_ms = 0;
    std::uint64_t skip = 0;
};

// The rate the format's encoder really encodes at under a ceiling (kbit/s): the highest it has at
// or below the ceiling, its lowest when the ceiling is below them all. MP3 has LAME's table of
// MPEG-1 rates (the output is kept at 44.1 or 48 kHz, where that table holds), 32..320; Opus
// takes any rate from 32 to 256 (256 is the most libopus takes for one channel, so a mono
// source never fails), AAC any rate from 32 to 192 (below 32 FFmpeg's encoder does not go down
// with the ask, and above 192 it does not hold the rate on sparse material). Every estimate is
// made at this rate.
std::uint32_t encoder_bitrate(json::TranscodeFormat format, std::uint32_t ceiling_kbps) noexcept;
// The time added to a duration before it is laid out: a catalogue's duration may be a little
// short of what the decoder gives, and the encoder ends on a whole frame past the encoder delay.
std::uint64_t duration_slack_ms(std::uint64_t duration_ms) noexcept;
// The header allowance: bytes before the first audio byte, with the encoder's tail.
std::uint64_t header_allowance(json::TranscodeFormat format, std::uint32_t bitrate_kbps) noexcept;
// Bytes a second of audio takes in the output: the target rate and the container's framing.
std::uint64_t bytes_per_second(json::TranscodeFormat format, std::uint32_t bitrate_kbps) noexcept;
// The estimated length of `duration_ms` of the format at the rate (an encoder's rate): the
// allowance plus the duration and its slack at `bytes_per_second`. Never shorter than what the
// encoder makes of that duration: the answer is padded to it, and nothing is cut.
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

} // namespace tarnwick::media
