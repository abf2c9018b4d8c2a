#include "library/extract/extract.hpp"

#include "core/error.hpp"
#include "core/hashing.hpp"
#include "core/input_file.hpp"
#include "core/tag_reader.hpp"
#include "library/extract/chapter_guard.hpp"
#include "library/extract/dsd_extract.hpp"
#include "library/extract/tag_values.hpp"
#include "library/scan/file_time.hpp"
#include "library/scan/scan_lyrics.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::extract {
namespace {

// The failure text of a step: its name, ": " and the cause.
std::string step_failure(std::string_view step, const std::string& cause) {
    return std::string(step) + ": " + cause;
}

// One part of the signature: "<ext>:-" for a missing sidecar, a folder or a link, else
// "<ext>:<size>:<ms>"; none when the sidecar exists but cannot be opened.
std::optional<std::string> signature_part(const std::filesystem::path& audio,
                                          std::string_view extension) {
    const std::filesystem::path path = scan::sidecar_path(audio, extension);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
        return std::string(extension) + ":-";
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    ::close(fd);
    return std::string(extension) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(scan::unix_millis(info.st_mtim));
}

} // namespace

std::string io_error_text(const core::IoError& error) {
    return error.code() != 0 ? util::os_error_text(error.code()) : error.what();
}

std::optional<std::string> sidecar_signature(const std::filesystem::path& audio) {
    std::string signature;
    for (const std::string_view extension : {"lrc", "txt"}) {
        const auto part = signature_part(audio, extension);
        if (!part) {
            return std::nullopt;
        }
        if (!signature.empty()) {
            signature += '|';
        }
        signature += *part;
    }
    return signature;
}

FileOutcome examine_file(const std::filesystem::path& path,
                         const std::filesystem::path& artwork_dir,
                         const std::optional<KnownTrack>& known, bool force) {
    auto signature = known && known->no_sidecars_beside ? std::optional<std::string>("lrc:-|txt:-")
                                                        : sidecar_signature(path);
    if (!force && known && !known->id.empty()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && info.st_size == known->file_size &&
            scan::unix_millis(info.st_mtim) == known->file_modified_at &&
            known->sidecar_signature && known->is_available && known->has_pid && signature &&
            *signature == *known->sidecar_signature) {
            return Unchanged{known->id};
        }
    }
    const bool sidecars_beside = !(known && known->no_sidecars_beside);
    return Extracted{std::move(signature), extract_track(path, artwork_dir, sidecars_beside)};
}

std::string lower_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (file_name == ".." || dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string extension(file_name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return extension;
}

std::string title_or_stem(const std::optional<std::string>& title,
                          const std::filesystem::path& path) {
    // A title of white space only would be stored as a blank title, which the catalogue
    // refuses; the file's own name stands in for it.
    if (title && !util::trim(*title).empty()) {
        return *title;
    }
    const std::string stem = path.filename().stem().native();
    if (util::trim(stem).empty() || !util::is_valid_utf8(stem)) {
        return "Unknown";
    }
    return stem;
}

} // namespace tarnwick::library::extract

namespace tarnwick::library::extract {
namespace {

namespace key = core::extract::item_key;

std::optional<std::int64_t> positive(std::int64_t value) {
    return value > 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

// A file up to this length is read once, whole, and hashed, guarded and parsed from those bytes:
// read piece by piece by each step, a song's tags cost dozens of reads and seeks. A longer file
// is read by each step from the file, so that an extraction holds at most this much at a time.
constexpr std::uint64_t whole_read_limit = std::uint64_t{16} << 20;

// The file's content when it is at most the limit long and reads to the length it had when
// opened; none otherwise, and the steps then read the file themselves. Throws core::IoError.
std::optional<std::string_view> read_whole(const std::filesystem::path& path,
                                           std::unique_ptr<char[]>& buffer) {
    core::InputFile file(path);
    const std::uint64_t length = file.size();
    if (length > whole_read_limit) {
        return std::nullopt;
    }
    // One byte more than the length, so that a file that grew since is seen to have.
    buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length) + 1);
    const std::size_t got = file.read_up_to(buffer.get(), static_cast<std::size_t>(length) + 1);
    if (got != length) {
        return std::nullopt;
    }
    return std::string_view(buffer.get(), got);
}

} // namespace

std::optional<catalog::ExtractedArtwork>
stored_artwork(const std::optional<core::artwork::StoredArtwork>& stored,
               const std::filesystem::path& artwork_dir) {
    if (!stored) {
        return std::nullopt;
    }
    catalog::ExtractedArtwork out;
    out.hash = stored->hash;
    out.format = stored->format;
    out.source = std::string(core::artwork::source_text(stored->source));
    // The stored file holds exactly these bytes (a store keeps a file under the digest's name
    // only at their length), and may still be on its way to the disk (`DeferredStores`).
    (void)artwork_dir;
    out.byte_size = static_cast<std::int64_t>(stored->byte_size);
    return out;
}

Extraction extract_track(const std::filesystem::path& path,
                         const std::filesystem::path& artwork_dir, bool sidecars_beside) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return step_failure("metadata", util::os_error_text(errno));
    }
    catalog::ExtractedTrack track;
    track.file_size = info.st_size;
    track.file_modified_at = scan::unix_millis(info.st_mtim);
    std::unique_ptr<char[]> buffer;
    std::optional<std::string_view> content;
    try {
        if (static_cast<std::uint64_t>(info.st_size) <= whole_read_limit) {
            content = read_whole(path, buffer);
        }
        auto hashes =
            content ? core::extract::content_hashes(*content) : core::extract::file_hashes(path);
        track.quick_hash = std::move(hashes.quick);
        track.full_hash = std::move(hashes.full);
    } catch (const core::IoError& error) {
        return step_failure("quick hash", io_error_text(error));
    }
    const std::string name = path.filename().native();
    track.relative_path = util::is_valid_utf8(name) ? name : "unknown";
    const std::string extension = lower_extension(name);

    if (extension == "dsf" || extension == "dff") {
        const GuardVerdict verdict = guard_dsd(path);
        if (verdict != GuardVerdict::Pass) {
            return std::string(verdict_text(verdict));
        }
        auto result =
            extract_dsd_track(path, artwork_dir,
                              {track.relative_path, track.file_size, track.file_modified_at,
                               std::move(track.quick_hash), std::move(track.full_hash)});
        if (auto* failure = std::get_if<std::string>(&result)) {
            return std::move(*failure);
        }
        return std::move(std::get<catalog::ExtractedTrack>(result));
    }

    const GuardVerdict verdict =
        content ? guard_container_content(*content) : guard_container(path);
    if (verdict != GuardVerdict::Pass) {
        return std::string(verdict_text(verdict));
    }
    std::optional<core::tags::FileTags> file;
    try {
        file = content ? core::tags::read_content_tags(path, *content)
                       : core::tags::read_file_tags(path);
    } catch (const std::exception& error) {
        return step_failure("tag reader", error.what());
    }
    if (!file) {
        return step_failure("tag reader", "the file's tags and audio properties could not be read");
    }
    const core::extract::Tag* tag = file->tag ? &*file->tag : nullptr;

    track.title = title_or_stem(tag ? first_text(*tag, key::title) : std::nullopt, path);
    std::optional<core::artwork::StoredArtwork> stored;
    if (tag) {
        stored = core::artwork::write_embedded_artwork(file->pictures, artwork_dir);
    }
    if (!stored) {
        stored = core::artwork::find_folder_cover(path, artwork_dir);
    }
    track.artwork = stored_artwork(stored, artwork_dir);
    track.lyrics = scan::scan_lyrics(path, tag, sidecars_beside);
    track.lyrics_hash = scan::lyrics_digest(track.lyrics);
    if (tag) {
        fill_tag_fields(track, *tag);
    }
    const core::tags::AudioProperties& audio = file->properties;
    track.duration_ms = audio.duration_ms;
    track.bitrate = positive(audio.bitrate);
    track.sample_rate = positive(audio.sample_rate);
    track.channels = positive(audio.channels);
    track.bit_depth = positive(audio.bit_depth);
    track.codec = core::extract::container_name(file->type);
    if (tag) {
        track.musical_key = core::extract::initial_key_text(*tag);
        track.tag_rating = core::extract::tag_rating(*tag);
    }
    return track;
}

} // namespace tarnwick::library::extract
