#include "media/artwork.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "core/file_io.hpp"
#include "core/thumbnails.hpp"
#include "http/body.hpp"
#include "media/file_answers.hpp"
#include "media/media_headers.hpp"
#include "util/work_limit.hpp"

namespace tarnwick::media {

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

// Opens a regular file of the store as a whole-file body.
std::shared_ptr<http::FileBody> open_body(const std::filesystem::path& path) {
    // Never blocking on a FIFO put in the file's place: only a regular file is sent.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > max_artwork_bytes) {
        ::close(fd);
        return nullptr;
    }
    // The store never rewrites a file in place (its bytes are its name), so the length taken
    // here is the length sent.
    return std::make_shared<http::FileBody>(fd, 0, static_cast<std::uint64_t>(info.st_size));
}

// The answer the choice names; nothing when its file does not open.
std::optional<SizedArtwork> open_choice(const std::filesystem::path& folder, std::string_view hash,
                                        std::string_view format,
                                        const core::artwork::cover_sizes::Choice& choice) {
    if (choice.kind == core::artwork::cover_sizes::Choice::Kind::Stored) {
        auto stored = open_artwork_file(folder, hash, format);
        if (!stored) {
            return std::nullopt;
        }
        return SizedArtwork{std::move(*stored), 0};
    }
    auto body = open_body(core::artwork::cover_sizes::sized_path(folder, hash, choice.step));
    if (!body) {
        return std::nullopt;
    }
    return SizedArtwork{OpenedArtwork{"image/jpeg", std::move(body)}, choice.step};
}

// How long a request waits at most for a copy being made: a cover is scaled in milliseconds, so
// only a queue full of them comes near it.
constexpr auto sized_wait = std::chrono::seconds(10);
// The wait is cut in slices so that a request whose answer is settled (its deadline passed, its
// connection gone) stops waiting.
constexpr auto sized_wait_slice = std::chrono::milliseconds(100);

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
    auto body = open_body(folder / named->second);
    if (!body) {
        return std::nullopt;
    }
    return OpenedArtwork{named->first, std::move(body)};
}

std::string SizedArtwork::entity_tag(std::string_view hash) const {
    std::string tag = "\"";
    tag += hash;
    if (step > 0) {
        tag += '_';
        tag += std::to_string(step);
    }
    tag += '"';
    return tag;
}

std::string sized_entity_tag(std::string_view hash, std::uint64_t asked) {
    return SizedArtwork{{}, core::artwork::cover_sizes::size_for(asked)}.entity_tag(hash);
}

std::optional<SizedArtwork> open_sized_at_once(const std::filesystem::path& folder,
                                               std::string_view hash, std::string_view format,
                                               std::uint64_t asked) {
    if (!stored_name(hash, format)) {
        return std::nullopt;
    }
    // The copy is opened without a look at the store first: its open is the test that it is
    // there (an empty one is not), one lookup of its path rather than three.
    const auto choice = core::artwork::cover_sizes::tentative(std::string(hash), asked);
    if (choice.kind == core::artwork::cover_sizes::Choice::Kind::Pending) {
        return std::nullopt;
    }
    if (choice.kind == core::artwork::cover_sizes::Choice::Kind::Sized) {
        auto body = open_body(core::artwork::cover_sizes::sized_path(folder, hash, choice.step));
        if (!body || body->length() == 0) {
            return std::nullopt;
        }
        return SizedArtwork{OpenedArtwork{"image/jpeg", std::move(body)}, choice.step};
    }
    return open_choice(folder, hash, format, choice);
}

std::optional<SizedArtwork> open_sized(const std::filesystem::path& folder, std::string_view hash,
                                       std::string_view format, std::uint64_t asked) {
    const auto named = stored_name(hash, format);
    if (!named) {
        return std::nullopt;
    }
    const std::string key(hash);
    const auto image = folder / named->second;
    const auto last = std::chrono::steady_clock::now() + sized_wait;
    while (true) {
        const auto slice = std::min(last, std::chrono::steady_clock::now() + sized_wait_slice);
        const auto choice = core::artwork::cover_sizes::obtain(image, folder, key, asked, slice);
        if (choice.kind != core::artwork::cover_sizes::Choice::Kind::Pending) {
            return open_choice(folder, hash, format, choice);
        }
        // Pending before the slice ran out: too many copies are waiting to be made.
        const auto now = std::chrono::steady_clock::now();
        if (now < slice || now >= last || util::work_limit_reached()) {
            throw media::MediaError(media::MediaError::Kind::Busy);
        }
    }
}

} // namespace tarnwick::media
