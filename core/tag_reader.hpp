#pragma once

#include "core/artwork.hpp"
#include "core/tag_helpers.hpp"

#include <filesystem>
#include <optional>
#include <vector>

// A thin reading of an audio file through TagLib into the shapes the extraction helpers take:
// the detected file type, and the file's primary tag with its generic items and pictures.
namespace tarnwick::tags {

struct FileTags {
    extract::FileType type;
    std::optional<extract::Tag> tag; // the primary tag, else the first one present
    std::vector<artwork::Picture> pictures;
};

// None when TagLib does not recognise or cannot open the file.
std::optional<FileTags> read_file_tags(const std::filesystem::path& path);

} // namespace tarnwick::tags
