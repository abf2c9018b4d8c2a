#pragma once

// A track's spectrogram, drawn by FFmpeg on demand and never stored: the fixed drawing
// settings, the entity tag that lets a browser revalidate its copy without a drawing, and the
// one FFmpeg run with its time limit and address-space limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::quality {

// The first audio stream drawn as one 1024 x 512 picture, without legend, on a logarithmic
// intensity scale. It is part of the entity tag: a change of the drawing changes every tag.
inline constexpr std::string_view kSpectrogramFilter =
    "[0:a:0]showspectrumpic=s=1024x512:legend=0:scale=log";

// FFmpeg's arguments after the program: WebP with libwebp, JPEG otherwise.
std::vector<std::string> spectrogram_arguments(const std::filesystem::path& file, bool webp);

// The strong entity tag of a drawing: the first 32 hexadecimal digits of
// SHA-256("<full_hash>|<filter>|true" or "...|false"), between double quotes.
std::string spectrogram_etag(std::string_view full_hash, bool webp);

// Whether an If-None-Match value names the tag: split at commas, each piece trimmed and every
// leading "W/" dropped, then compared byte for byte (quotes included); "*" never matches.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

struct Picture {
    std::string bytes;
    std::string content_type; // "image/webp" or "image/jpeg"
};

// A WebP written to a pipe can carry a RIFF size of zero (the muxer cannot seek back to fill it
// in, and appends the size after the picture instead); browsers refuse such a file. Walks the
// chunks to where the picture ends, drops what follows and writes the size there. Any other
// bytes stay as they are.
void repair_webp_size(std::string& bytes);

// What ends a drawing early besides its time limit.
struct DrawingBounds {
    // The request's own deadline, when sooner than the time limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Looked at while FFmpeg runs; true kills it (serve's stop).
    std::function<bool()> stopped;
    // The address-space limit of the FFmpeg child; none for no limit.
    std::optional<std::uint64_t> memory_bytes;
};

// Runs FFmpeg over the file and collects its whole output. Nothing when FFmpeg cannot start,
// passes the time limit (or the bounds), exits with another code than 0 (a child killed by its
// memory limit among them) or writes nothing; FFmpeg is then killed and reaped.
std::optional<Picture> render_spectrogram(const std::filesystem::path& ffmpeg,
                                          const std::filesystem::path& file, bool webp,
                                          std::chrono::milliseconds time_limit,
                                          const DrawingBounds& bounds = {});

} // namespace tarnwick::quality
