#include "media/transcode_names.hpp"

#include <fmt/format.h>

#include "core/hashing.hpp"
#include "media/transcode_command.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace tarnwick::media {

TranscodeCacheKey::TranscodeCacheKey(std::string_view content_hash, json::TranscodeFormat format,
                                     std::uint32_t bitrate_kbps,
                                     std::optional<std::int32_t> gain_hundredths, bool estimated) {
    std::string hashed = fmt::format("{}:{}:{}:{}", content_hash, format_value_name(format),
                                     bitrate_kbps, cache_version_tag);
    if (gain_hundredths) {
        hashed += fmt::format(":rg{}", *gain_hundredths);
    }
    if (estimated) {
        hashed += ":estimated";
    }
    text = core::extract::hash_bytes(hashed);
}

std::string offset_key(std::string_view key, std::uint64_t offset_ms) {
    return core::extract::hash_bytes(fmt::format("{}@{}", key, offset_ms));
}

std::filesystem::path final_cache_path(const std::filesystem::path& folder, std::string_view key,
                                       json::TranscodeFormat format) {
    return folder / fmt::format("{}.{}", key, format_cache_extension(format));
}

std::filesystem::path working_path(const std::filesystem::path& final_path) {
    const std::string& native = final_path.native();
    const std::string extension = final_path.extension().native();
    std::string_view tail = "cache";
    if (extension.size() > 1 && util::is_valid_utf8(std::string_view(extension).substr(1))) {
        tail = std::string_view(extension).substr(1);
    }
    // The extension is replaced by itself, so "K.mp3" becomes "K.mp3.part-<uuid>"; without one,
    // "K" becomes "K.cache.part-<uuid>".
    const std::string stem = native.substr(0, native.size() - extension.size());
    return std::filesystem::path(fmt::format("{}.{}.part-{}", stem, tail, util::new_uuid_v4()));
}

bool is_working_name(std::string_view file_name) noexcept {
    return file_name.find(".part-") != std::string_view::npos;
}

} // namespace tarnwick::media
