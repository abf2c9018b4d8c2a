#include "services/artwork/artist_images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "catalog/read_support.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "storage/catalog/library_events.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::artwork {

namespace {

constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

template <std::size_t N>
bool starts_with(std::string_view bytes, const unsigned char (&signature)[N]) {
    return bytes.size() >= N && std::memcmp(bytes.data(), signature, N) == 0;
}

} // namespace

std::optional<std::string_view> extension_from_magic(std::string_view bytes) {
    if (starts_with(bytes, kJpeg)) {
        return "jpg";
    }
    if (starts_with(bytes, kPng)) {
        return "png";
    }
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
        return "webp";
    }
    return std::nullopt;
}

std::optional<SniffedImage> sniff_image(std::string bytes) {
    if (bytes.size() < 3 || bytes.size() > kMaxUploadBytes) {
        return std::nullopt;
    }
    const auto extension = extension_from_magic(bytes);
    if (!extension) {
        return std::nullopt;
    }
    SniffedImage image;
    image.hash = core::extract::hash_bytes(bytes);
    image.extension = std::string(*extension);
    image.bytes = std::move(bytes);
    return image;
}

void store_image(const std::filesystem::path& artwork_dir, const artwork::SniffedImage& image) {
    const auto final_path = artwork_dir / (image.hash + "." + image.extension);
    if (std::filesystem::exists(final_path)) {
        // Reused: a fresh time keeps a sweep that read the rows before this image's row was
        // written from taking the file for an old unreferenced one.
        ::utimensat(AT_FDCWD, final_path.c_str(), nullptr, 0);
        return;
    }
    std::filesystem::create_directories(artwork_dir);
    const auto temporary = artwork_dir / (util::new_uuid_v4() + ".part");
    {
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            throw core::IoError(std::strerror(errno), errno);
        }
        core::UniqueFd owned(fd);
        try {
            core::write_all(fd, image.bytes);
            if (::fsync(fd) != 0) {
                throw core::IoError(std::strerror(errno), errno);
            }
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw;
        }
    }
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        // Another upload of the same bytes may have put the file in place meanwhile.
        if (!std::filesystem::exists(final_path, ignored)) {
            throw core::IoError(std::strerror(error), error);
        }
        ::utimensat(AT_FDCWD, final_path.c_str(), nullptr, 0);
        return;
    }
    core::sync_directory(artwork_dir);
}

namespace {

constexpr std::string_view kMembershipSql =
    "SELECT ar.library_id, m.role FROM artist ar JOIN library_member m ON "
    "m.library_id=ar.library_id WHERE m.user_id=? AND ar.id=?";
constexpr std::string_view kChoiceSql =
    "INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, set_by, set_at) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(artist_id, kind) DO UPDATE SET "
    "artwork_hash=excluded.artwork_hash, source=excluded.source, set_by=excluded.set_by, "
    "set_at=excluded.set_at";
constexpr std::string_view kArtworkSql =
    "INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES (?, ?, 'upload', ?, "
    "?) ON CONFLICT (hash) DO NOTHING";
constexpr std::string_view kRemoveSql =
    "DELETE FROM artist_image_choice WHERE artist_id=? AND kind=?";

// The first curator check runs in a deferred read transaction that is always rolled back.
void check_curator(const storage::Database& db, const util::Uuid& account,
                   const util::Uuid& artist_id, Deadline deadline) {
    auto conn = db.acquire(deadline);
    storage::ReadTransaction read(*conn);
    artist_membership(*conn, account, artist_id);
}

} // namespace

std::optional<ImageKind> kind_from_text(std::string_view text) {
    if (text == "portrait") {
        return ImageKind::Portrait;
    }
    if (text == "banner") {
        return ImageKind::Banner;
    }
    return std::nullopt;
}

std::string_view kind_text(ImageKind kind) noexcept {
    return kind == ImageKind::Portrait ? "portrait" : "banner";
}

util::Uuid artist_membership(storage::Connection& conn, const util::Uuid& account,
                             const util::Uuid& artist_id) {
    std::string library_text;
    std::string role;
    const bool found = catalog::guarded([&] {
        auto stmt = conn.cached(kMembershipSql);
        stmt.bind(1, account.to_string()).bind(2, artist_id.to_string());
        if (!stmt.step()) {
            return false;
        }
        library_text = storage::col_text(stmt.row(), "library_id");
        role = storage::col_text(stmt.row(), "role");
        return true;
    });
    if (!found) {
        throw util::ServiceError::not_found();
    }
    if (role == "listener") {
        throw util::ServiceError::forbidden();
    }
    const auto library = util::Uuid::parse(library_text);
    if ((role != "owner" && role != "manager") || !library) {
        throw util::ServiceError::invalid();
    }
    return *library;
}

void set_image_choice(storage::Connection& transaction, const util::Uuid& artist_id, ImageKind kind,
                      std::string_view artwork_hash, std::string_view source,
                      const util::Uuid& set_by, std::int64_t set_at) {
    TW_ASSERT(transaction.in_transaction(),
              "an artist's image choice is written on the caller's transaction");
    auto stmt = transaction.cached(kChoiceSql);
    stmt.bind(1, artist_id.to_string()).bind(2, kind_text(kind)).bind(3, artwork_hash);
    stmt.bind(4, source).bind(5, set_by.to_string()).bind(6, set_at);
    stmt.run();
}

void announce_artist_change(storage::Connection& transaction, const util::Uuid& library_id,
                            const util::Uuid& artist_id, std::int64_t changed_at) {
    storage::catalog::record_library_event(transaction, library_id, "artist", artist_id, "upsert",
                                           "{}", changed_at, std::nullopt);
}

void upload_image(const storage::Database& db, const std::filesystem::path& artwork_dir,
                  const util::Uuid& account, const util::Uuid& artist_id, ImageKind kind,
                  std::string bytes, Deadline deadline) {
    auto image = artwork::sniff_image(std::move(bytes));
    if (!image) {
        throw util::ServiceError::invalid();
    }
    // Strangers and listeners never add files to the artwork store.
    catalog::guarded([&] { check_curator(db, account, artist_id, deadline); });
    try {
        store_image(artwork_dir, *image);
    } catch (const core::IoError&) {
        throw util::ServiceError::unavailable();
    } catch (const std::filesystem::filesystem_error&) {
        throw util::ServiceError::unavailable();
    }
    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        // Checked again: a role withdrawn or an artist deleted meanwhile is honoured.
        const util::Uuid library = artist_membership(*tx, account, artist_id);
        const std::int64_t now = util::now_millis();
        auto artwork = tx->cached(kArtworkSql);
        artwork.bind(1, image->hash).bind(2, image->extension);
        artwork.bind(3, static_cast<std::int64_t>(image->bytes.size())).bind(4, now);
        artwork.run();
        set_image_choice(*tx, artist_id, kind, image->hash, "upload", account, now);
        announce_artist_change(*tx, library, artist_id, now);
        tx.commit();
    });
}

void remove_image(const storage::Database& db, const util::Uuid& account,
                  const util::Uuid& artist_id, ImageKind kind, Deadline deadline) {
    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        const util::Uuid library = artist_membership(*tx, account, artist_id);
        auto remove = tx->cached(kRemoveSql);
        remove.bind(1, artist_id.to_string()).bind(2, kind_text(kind));
        if (remove.run() == 0) {
            throw util::ServiceError::not_found();
        }
        announce_artist_change(*tx, library, artist_id, util::now_millis());
        tx.commit();
    });
}

} // namespace tarnwick::services::artwork
