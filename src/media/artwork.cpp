#include "media/artwork.hpp"

#include "core/file_io.hpp"
#include "media/media_headers.hpp"

namespace tarnwick::artwork {

namespace {

// Covers are small; a file beyond this is no cover the store wrote.
constexpr std::size_t max_artwork_bytes = 64u << 20;

} // namespace

std::optional<ArtworkFile> read_artwork_file(const std::filesystem::path& folder,
                                             std::string_view hash, std::string_view format) {
    const auto type = media::image_content_type(format);
    if (!type || hash.empty() || hash.front() == '.' ||
        hash.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string name(hash);
    name += '.';
    name += format;
    try {
        return ArtworkFile{*type, core::read_whole_file(folder / name, max_artwork_bytes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace tarnwick::artwork
