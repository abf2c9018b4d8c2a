#include "library/extract/extract.hpp"

#include "core/error.hpp"
#include "core/hashing.hpp"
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
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::extract::scanner {
namespace {

// The failure text of a step: its name, ": " and the cause.
std::string step_failure(std::string_view step, const std::string& cause) {
    return std::string(step) + ": " + cause;
}

// One part of the signature: "<ext>:-" for a missing sidecar, a folder or a link, else
// "<ext>:<size>:<ms>"; none when the sidecar exists but cannot be opened.
std::optional<std::string> signature_part(const std::filesystem::path& audio,
                                          std::string_view extension) {
    const std::filesystem::path path = scan::chapter_guard::sidecar_path(audio, extension);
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
           std::to_string(scan::scanner::unix_millis(info.st_mtim));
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
    if (!force && known) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && info.st_size == known->file_size &&
            scan::scanner::unix_millis(info.st_mtim) == known->file_modified_at && known->sidecar_signature &&
            known->is_available && known->has_pid && signature &&
            *signature == *known->sidecar_signature) {
            return Unchanged{known->id};
        }
    }
    return Extracted{std::move(signature), chapter_guard::extract_track(path, artwork_dir)};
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
    if (title && !util::text::trim(*title).empty()) {
        return *title;
    }
    const std::string stem = path.filename().stem().native();
    if (util::text::trim(stem).empty() || !util::text::is_valid_utf8(stem)) {
        return "Unknown";
    }
    return stem;
}

} // namespace tarnwick::scanner

namespace tarnwick::library::extract::chapter_guard {
namespace {

namespace key = core::extract::item_key;

std::optional<std::int64_t> positive(std::int64_t value) {
    return value > 0 ? std::optional<std::int64_t>(value) : std::nullopt;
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

scanner::Extraction extract_track(const std::filesystem::path& path,
                                  const std::filesystem::path& artwork_dir) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return scanner::step_failure("metadata", util::os_error_text(errno));
    }
    catalog::ExtractedTrack track;
    track.file_size = info.st_size;
    track.file_modified_at = scan::scanner::unix_millis(info.st_mtim);
    try {
        auto hashes = core::extract::file_hashes(path);
        track.quick_hash = std::move(hashes.quick);
        track.full_hash = std::move(hashes.full);
    } catch (const core::IoError& error) {
        return scanner::step_failure("quick hash", scanner::io_error_text(error));
    }
    const std::string name = path.filename().native();
    track.relative_path = util::text::is_valid_utf8(name) ? name : "unknown";
    const std::string extension = scanner::lower_extension(name);

    if (extension == "dsf" || extension == "dff") {
        const GuardVerdict verdict = guard_dsd(path);
        if (verdict != GuardVerdict::Pass) {
            return std::string(verdict_text(verdict));
        }
        auto result =
            dsd::extract_track(path, artwork_dir,
                               {track.relative_path, track.file_size, track.file_modified_at,
                                std::move(track.quick_hash), std::move(track.full_hash)});
        if (auto* failure = std::get_if<std::string>(&result)) {
            return std::move(*failure);
        }
        return std::move(std::get<catalog::ExtractedTrack>(result));
    }

    const GuardVerdict verdict = guard_container(path);
    if (verdict != GuardVerdict::Pass) {
        return std::string(verdict_text(verdict));
    }
    std::optional<core::tags::FileTags> file;
    try {
        file = core::tags::read_file_tags(path);
    } catch (const std::exception& error) {
        return scanner::step_failure("tag reader", error.what());
    }
    if (!file) {
        return scanner::step_failure("tag reader",
                                     "the file's tags and audio properties could not be read");
    }
    const core::extract::Tag* tag = file->tag ? &*file->tag : nullptr;

    track.title =
        scanner::title_or_stem(tag ? tags::first_text(*tag, key::title) : std::nullopt, path);
    std::optional<core::artwork::StoredArtwork> stored;
    if (tag) {
        stored = core::artwork::write_embedded_artwork(file->pictures, artwork_dir);
    }
    if (!stored) {
        stored = core::artwork::find_folder_cover(path, artwork_dir);
    }
    track.artwork = stored_artwork(stored, artwork_dir);
    track.lyrics = scan::chapter_guard::scan_lyrics(path, tag);
    track.lyrics_hash = scan::chapter_guard::lyrics_digest(track.lyrics);
    if (tag) {
        tags::fill_tag_fields(track, *tag);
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

} // namespace tarnwick::chapter_guard
