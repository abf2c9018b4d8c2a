#include "core/artwork.hpp"

#include "core/ascii.hpp"
#include "core/atomic_write.hpp"
#include "core/error.hpp"
#include "core/hashing.hpp"
#include "core/input_file.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "core/thumbnails.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace tarnwick::core::artwork {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view artwork_target = "tarnwick_core::artwork";

constexpr std::array<std::string_view, 6> cover_stems{"cover",    "folder", "front",
                                                      "albumart", "album",  "artwork"};
constexpr std::array<std::string_view, 7> cover_extensions{"jpg", "jpeg", "png", "webp",
                                                           "bmp", "gif",  "tiff"};

bool starts_with_bytes(const std::vector<std::uint8_t>& data, std::size_t offset,
                       std::string_view signature) {
    if (data.size() < offset + signature.size()) {
        return false;
    }
    return std::equal(signature.begin(), signature.end(), data.begin() + offset,
                      [](char s, std::uint8_t d) { return static_cast<std::uint8_t>(s) == d; });
}

thread_local StoreDeferral* deferral_of_thread = nullptr;

std::optional<StoredArtwork> store(std::string_view bytes, std::string format, ArtworkSource source,
                                   const fs::path& artwork_dir, std::string_view failure_message) {
    std::string hash = extract::hash_bytes(bytes);
    const fs::path target = artwork_dir / (hash + "." + format);
    // The name is the content's digest: a whole file under it already holds these bytes
    // (every album's tracks embed the same cover), so only a missing or partial one is
    // written, sparing a durable write per track.
    std::error_code ec;
    const auto present = fs::file_size(target, ec);
    if (ec || present != bytes.size()) {
        if (deferral_of_thread != nullptr) {
            deferral_of_thread->defer(target, std::string(bytes), std::string(failure_message));
            return StoredArtwork{std::move(hash), std::move(format), source, bytes.size()};
        }
        if (!store_now(target, bytes, artwork_dir, failure_message)) {
            return std::nullopt;
        }
        return StoredArtwork{std::move(hash), std::move(format), source, bytes.size()};
    }
    thumbnails::schedule(target, artwork_dir, hash);
    return StoredArtwork{std::move(hash), std::move(format), source, bytes.size()};
}

} // namespace

DeferredStores::DeferredStores(StoreDeferral* deferral) noexcept : previous_(deferral_of_thread) {
    deferral_of_thread = deferral;
}

DeferredStores::~DeferredStores() {
    deferral_of_thread = previous_;
}

bool store_now(const fs::path& target, std::string_view bytes, const fs::path& artwork_dir,
               std::string_view failure_message) {
    try {
        std::error_code ec;
        const auto present = fs::file_size(target, ec);
        if (ec || present != bytes.size()) {
            atomic_file::write(target, bytes);
        }
    } catch (const std::exception& error) {
        core::log::emit(core::log::Level::Warn, artwork_target, failure_message,
                        {{"path", target.string()}, {"error", error.what()}});
        return false;
    }
    thumbnails::schedule(target, artwork_dir, target.stem().string());
    return true;
}

DeclaredMime classify_mime(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, MimeKind>, 7> known{{
        {"image/png", MimeKind::Png},
        {"image/jpeg", MimeKind::Jpeg},
        {"image/jpg", MimeKind::Jpeg},
        {"image/tiff", MimeKind::Tiff},
        {"image/bmp", MimeKind::Bmp},
        {"image/x-ms-bmp", MimeKind::Bmp},
        {"image/gif", MimeKind::Gif},
    }};
    for (const auto& [name, kind] : known) {
        if (ascii::iequals(text, name)) {
            return {kind, std::string(text)};
        }
    }
    return {MimeKind::Other, std::string(text)};
}

std::string_view source_text(ArtworkSource source) {
    return source == ArtworkSource::EmbeddedPicture ? "embedded" : "folder";
}

std::string extension_for_mime(const std::optional<DeclaredMime>& mime) {
    if (!mime) {
        return "bin";
    }
    switch (mime->kind) {
    case MimeKind::Png:
        return "png";
    case MimeKind::Jpeg:
        return "jpg";
    case MimeKind::Tiff:
        return "tiff";
    case MimeKind::Bmp:
        return "bmp";
    case MimeKind::Gif:
        return "gif";
    case MimeKind::Other:
        break;
    }
    return ascii::iequals(mime->text, "image/webp") ? "webp" : "bin";
}

std::string embedded_format(const std::vector<std::uint8_t>& data,
                            const std::optional<DeclaredMime>& mime) {
    if (starts_with_bytes(data, 0, "\xFF\xD8\xFF")) {
        return "jpg";
    }
    if (starts_with_bytes(data, 0, "\x89PNG\r\n\x1A\n")) {
        return "png";
    }
    if (data.size() >= 12 && starts_with_bytes(data, 0, "RIFF") &&
        starts_with_bytes(data, 8, "WEBP")) {
        return "webp";
    }
    return extension_for_mime(mime);
}

std::optional<StoredArtwork> write_embedded_artwork(const std::vector<Picture>& pictures,
                                                    const fs::path& artwork_dir) {
    const Picture* chosen = nullptr;
    for (const auto& picture : pictures) {
        if (picture.picture_type == 3 && !picture.data.empty()) {
            chosen = &picture;
            break;
        }
    }
    if (!chosen) {
        for (const auto& picture : pictures) {
            if (!picture.data.empty()) {
                chosen = &picture;
                break;
            }
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(chosen->data.data()),
                                 chosen->data.size());
    return store(bytes, embedded_format(chosen->data, chosen->mime), ArtworkSource::EmbeddedPicture,
                 artwork_dir, "failed to write artwork");
}

std::optional<StoredArtwork> write_folder_cover(std::string_view bytes,
                                                std::optional<std::string_view> extension,
                                                const fs::path& artwork_dir) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    std::string format = extension ? unicode::to_lower(*extension) : std::string("jpg");
    if (format == "jpeg") {
        format = "jpg";
    }
    return store(bytes, std::move(format), ArtworkSource::FolderCover, artwork_dir,
                 "failed to write folder cover");
}

std::optional<StoredArtwork> find_folder_cover(const fs::path& audio_path,
                                               const fs::path& artwork_dir) {
    if (!audio_path.has_parent_path()) {
        return std::nullopt;
    }
    const fs::path folder = audio_path.parent_path();
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    // Sorted by name, so that of two names differing only in case (both possible on a
    // case-sensitive file system) the same one wins every time: the later in byte order.
    std::vector<fs::path> names;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || type_error) {
            continue;
        }
        names.push_back(it->path());
    }
    std::sort(names.begin(), names.end());

    struct Found {
        fs::path path;
        std::string extension; // as written
    };
    std::map<std::pair<std::string, std::string>, Found> index;
    for (const auto& path : names) {
        const std::string name = path.filename().string();
        if (!unicode::is_valid_utf8(name)) {
            continue;
        }
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            continue;
        }
        const std::string extension = name.substr(dot + 1);
        index[{unicode::to_lower(name.substr(0, dot)), unicode::to_lower(extension)}] =
            Found{path, extension};
    }
    for (std::string_view stem : cover_stems) {
        for (std::string_view extension : cover_extensions) {
            const auto found = index.find({std::string(stem), std::string(extension)});
            if (found == index.end()) {
                continue;
            }
            std::string bytes;
            try {
                core::InputFile file(found->second.path);
                const std::uint64_t size = file.size();
                if (size > max_folder_cover_bytes) {
                    core::log::emit(
                        core::log::Level::Warn, artwork_target, "folder cover too large; skipped",
                        {{"path", found->second.path.string()}, {"size", std::to_string(size)}});
                    return std::nullopt;
                }
                bytes.resize(static_cast<std::size_t>(size));
                bytes.resize(file.read_up_to(bytes.data(), bytes.size()));
            } catch (const core::IoError&) {
                return std::nullopt;
            }
            return write_folder_cover(bytes, found->second.extension, artwork_dir);
        }
    }
    return std::nullopt;
}

} // namespace tarnwick::core::artwork
