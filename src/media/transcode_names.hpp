#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/requests.hpp"

// The names of the transcode cache: entry keys, offset keys, and the working files an entry is
// written through before it is renamed to its final name.
namespace tarnwick::media {

// Part of every key: entries made by another encoder setup get other names and are never found.
inline constexpr std::string_view cache_version_tag = "tarnwick-ffmpeg-v1";

// The name of one cached transcode: lower-case hex BLAKE3 of
// "<content hash>:<Mp3|Opus|Aac>:<kbit/s>:tarnwick-ffmpeg-v1", plus ":rg<gain>" when a gain (in
// hundredths of a dB, 0 included) is given, plus ":estimated" for the entry of answers of an
// estimated length (Opus at a constant rate, the bytes padded or cut to the estimate: another
// command and other bytes, so another entry).
struct TranscodeCacheKey {
    TranscodeCacheKey(std::string_view content_hash, json::TranscodeFormat format,
                      std::uint32_t bitrate_kbps, std::optional<std::int32_t> gain_hundredths,
                      bool estimated = false);
    std::string text;
};

// The key of a transcode that starts at `offset_ms`: BLAKE3 hex of "<key>@<offset_ms>".
std::string offset_key(std::string_view key, std::uint64_t offset_ms);

// "<folder>/<key>.<extension>".
std::filesystem::path final_cache_path(const std::filesystem::path& folder, std::string_view key,
                                       json::TranscodeFormat format);

// A fresh working path for a final path: "<final>.part-<uuid v4>" (the extension stands for
// itself; "cache" stands in when there is none or it is not UTF-8).
std::filesystem::path working_path(const std::filesystem::path& final_path);

// True for a working file's name: it holds ".part-", which no final name does.
bool is_working_name(std::string_view file_name) noexcept;

} // namespace tarnwick::media
