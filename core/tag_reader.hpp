#pragma once

#include "core/artwork.hpp"
#include "core/tag_guard.hpp"
#include "core/tag_helpers.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// A thin reading of an audio file through TagLib into the shapes the extraction helpers take:
// the detected file type, and the file's primary tag with its generic items and pictures.
namespace tarnwick::core::tags {

// The audio stream's properties; 0 where the format does not say.
struct AudioProperties {
    std::int64_t duration_ms = 0;
    std::int64_t bitrate = 0; // kbit/s of the audio stream, tags and pictures not counted
    std::int64_t sample_rate = 0;
    std::int64_t channels = 0;
    std::int64_t bit_depth = 0;
};

struct FileTags {
    extract::FileType type;
    // The primary tag of the file's type, else the first one present. Its items are the tag's
    // own, in tag order, under their generic kinds (tag_items.hpp).
    std::optional<extract::Tag> tag;
    std::vector<artwork::Picture> pictures;
    AudioProperties properties;
};

// None when TagLib does not recognise or cannot open the file. Every ID3v2 tag TagLib could
// reach is measured first (tag_guard.hpp), and the boxes of a file TagLib takes for an MP4 are
// walked (mp4_guard.hpp); a file whose tags nest, or an MP4 out of all proportion to a song,
// throws TagRefused and is never handed to TagLib. Pictures larger than max_embedded_picture_bytes
// come out empty.
std::optional<FileTags> read_file_tags(const std::filesystem::path& path);
// The same from the file's whole content, read before (the path names the format by its
// extension, as the file's own reading does): the same guards, the same result.
std::optional<FileTags> read_content_tags(const std::filesystem::path& path,
                                          std::string_view content);

} // namespace tarnwick::core::tags
