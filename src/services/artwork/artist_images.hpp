#pragma once

// Hand-chosen artist images: recognising an uploaded image from its bytes, storing it in the
// content-addressed artwork folder, the curator check (owners and managers of the artist's
// library), and recording or removing a choice with the artist's library event.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::artwork {

// The largest image an upload may carry.
inline constexpr std::size_t kMaxUploadBytes = 10485760;

// An accepted upload: the BLAKE3 of its bytes as 64 lower-case hex digits, the bytes, and the
// extension its signature names ("jpg", "png" or "webp").
struct SniffedImage {
    std::string hash;
    std::string bytes;
    std::string extension;
};

// The store's magic-number test on the first bytes, whatever the length: "jpg" for FF D8 FF,
// "png" for the 8-byte PNG signature, "webp" for "RIFF" at 0 and "WEBP" at 8; nothing else.
std::optional<std::string_view> extension_from_magic(std::string_view bytes);

// A JPEG (FF D8 FF), a PNG (its 8-byte signature) or a WebP ("RIFF" at 0 and "WEBP" at 8), tested
// in that order on 3 to 10,485,760 bytes; nothing otherwise. The image is not decoded.
std::optional<SniffedImage> sniff_image(std::string bytes);

// Puts the image at "<folder>/<hash>.<extension>" unless a file is already there: written to
// "<uuid>.part" in the folder, flushed, renamed, the folder flushed. A failed rename still
// counts as stored when the final file exists by then. A file already there gets the present
// time as its modification time, so the store's sweep sees it as young. Throws core::IoError or
// std::filesystem::filesystem_error.
void store_image(const std::filesystem::path& artwork_dir, const artwork::SniffedImage& image);

enum class ImageKind { Portrait, Banner };

// "portrait" or "banner", byte for byte; nothing for any other text.
std::optional<ImageKind> kind_from_text(std::string_view text);
std::string_view kind_text(ImageKind kind) noexcept;

// The curator check: the artist's library when the account is its owner or manager.
// NotFound when the account is no member there or there is no such artist, Forbidden for a
// listener, Invalid for a stored role or library id that does not decode, Database on failure.
util::Uuid artist_membership(storage::Connection& conn, const util::Uuid& account,
                             const util::Uuid& artist_id);

// Upserts the artist's choice of the kind on the caller's transaction. Throws the
// `storage::Error` itself, so a caller can tell a foreign-key failure apart.
void set_image_choice(storage::Connection& transaction, const util::Uuid& artist_id, ImageKind kind,
                      std::string_view artwork_hash, std::string_view source,
                      const util::Uuid& set_by, std::int64_t set_at);

// Records the artist's "upsert" library event (empty payload, no origin device) on the
// caller's transaction.
void announce_artist_change(storage::Connection& transaction, const util::Uuid& library_id,
                            const util::Uuid& artist_id, std::int64_t changed_at);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Makes the uploaded bytes the artist's chosen image of the kind: Invalid unless they are a
// JPEG, PNG or WebP; the curator check in a read transaction; the file stored before any lock
// (Unavailable when it cannot be); then, under the write lock in one immediate transaction,
// the check again, the artwork row (kept when the hash is known), the choice and the event,
// all with one `now`.
void upload_image(const storage::Database& db, const std::filesystem::path& artwork_dir,
                  const util::Uuid& account, const util::Uuid& artist_id, ImageKind kind,
                  std::string bytes, Deadline deadline);

// Removes the artist's chosen image of the kind under the write lock, with the curator check
// and the event on the same transaction; NotFound (and no event) when nothing was chosen.
void remove_image(const storage::Database& db, const util::Uuid& account,
                  const util::Uuid& artist_id, ImageKind kind, Deadline deadline);

} // namespace tarnwick::services::artwork
