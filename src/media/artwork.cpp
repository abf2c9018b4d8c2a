#include "media/artwork.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "core/file_io.hpp"
#include "http/body.hpp"
#include "media/media_headers.hpp"

namespace tarnwick::artwork {

namespace {

// Covers are small; a file beyond this is no cover the store wrote.
constexpr std::size_t max_artwork_bytes = 64u << 20;

// The file name `<hash>.<format>` and the format's image type; nothing for a format without
// one or a hash that is no plain file name.
std::optional<std::pair<std::string_view, std::string>> stored_name(std::string_view hash,
                                                                    std::string_view format) {
    const auto type = media::image_content_type(format);
    if (!type || hash.empty() || hash.front() == '.' ||
        hash.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string name(hash);
    name += '.';
    name += format;
    return std::pair{*type, std::move(name)};
}

} // namespace

std::optional<ArtworkFile> read_artwork_file(const std::filesystem::path& folder,
                                             std::string_view hash, std::string_view format) {
    auto named = stored_name(hash, format);
    if (!named) {
        return std::nullopt;
    }
    try {
        return ArtworkFile{named->first,
                           core::read_whole_file(folder / named->second, max_artwork_bytes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<OpenedArtwork> open_artwork_file(const std::filesystem::path& folder,
                                               std::string_view hash, std::string_view format) {
    auto named = stored_name(hash, format);
    if (!named) {
        return std::nullopt;
    }
    const auto path = folder / named->second;
    // Never blocking on a FIFO put in the file's place: only a regular file is sent.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > max_artwork_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    // The store never rewrites a file in place (its bytes are its name), so the length taken
    // here is the length sent.
    return OpenedArtwork{named->first, std::make_shared<http::FileBody>(
                                           fd, 0, static_cast<std::uint64_t>(info.st_size))};
}

} // namespace tarnwick::artwork
