#include "catalog/access.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "storage/readers.hpp"
#include "storage/verified_cache.hpp"
#include "util/service_error.hpp"

namespace tarnwick::catalog {

namespace {

constexpr std::string_view kVisibleLibrariesSql =
    "SELECT l.id, l.name FROM library l JOIN library_member m ON m.library_id=l.id WHERE "
    "m.user_id=? AND (? IS NULL OR l.id IN (SELECT value FROM json_each(?))) ORDER BY l.name "
    "COLLATE NOCASE";

constexpr std::string_view kResolveArtworkSql =
    "SELECT a.hash, a.format FROM artwork a WHERE a.hash=? AND EXISTS ( SELECT 1 FROM track t "
    "JOIN library_member m ON m.library_id=t.library_id WHERE t.artwork_hash=a.hash AND "
    "m.user_id=? UNION ALL SELECT 1 FROM album al JOIN library_member m ON "
    "m.library_id=al.library_id "
    "WHERE al.artwork_hash=a.hash AND m.user_id=? UNION ALL SELECT 1 FROM artist ar JOIN "
    "library_member m ON m.library_id=ar.library_id WHERE ar.artwork_hash=a.hash AND m.user_id=? "
    "UNION ALL SELECT 1 FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "ar.fanart_hash=a.hash AND m.user_id=? UNION ALL SELECT 1 FROM artist_image_choice c JOIN "
    "artist "
    "ar ON ar.id=c.artist_id JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "c.artwork_hash=a.hash AND m.user_id=? UNION ALL SELECT 1 FROM artist_image_candidate c JOIN "
    "artist_image_search s ON s.id=c.search_id JOIN artist ar ON ar.id=s.artist_id JOIN "
    "library_member m ON m.library_id=ar.library_id WHERE c.artwork_hash=a.hash AND m.user_id=? "
    "AND m.role IN ('owner', 'manager') UNION ALL SELECT 1 FROM podcast_channel pc WHERE "
    "pc.artwork_hash=a.hash UNION ALL SELECT 1 FROM radio_station rs WHERE rs.artwork_hash=a.hash "
    "AND "
    "rs.user_id=? ) UNION ALL SELECT a.hash, a.format FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id JOIN artwork a ON a.hash=t.artwork_hash WHERE t.id=? AND "
    "m.user_id=? UNION ALL SELECT a.hash, a.format FROM album al JOIN library_member m ON "
    "m.library_id=al.library_id JOIN artwork a ON a.hash=al.artwork_hash WHERE al.id=? AND "
    "m.user_id=? UNION ALL SELECT a.hash, a.format FROM artist ar JOIN library_member m ON "
    "m.library_id=ar.library_id JOIN artwork a ON a.hash=COALESCE((SELECT c.artwork_hash FROM "
    "artist_image_choice c WHERE c.artist_id=ar.id AND c.kind='portrait'), ar.artwork_hash) WHERE "
    "ar.id=? AND m.user_id=? LIMIT 1";

// A resolved artwork as remembered for an account, with the id text it was asked by: the cache's
// key holds only a hash of that text, so a find compares it.
struct RememberedArtwork {
    std::string key;
    ResolvedArtwork artwork;
};

// The cache's key of a resolution: the account's bytes, then two independent 64-bit hashes of
// the id text (FNV-1a and the standard library's).
storage::CredentialDigest artwork_key(const util::Uuid& account, std::string_view key) {
    storage::CredentialDigest digest{};
    std::copy(account.bytes.begin(), account.bytes.end(), digest.begin());
    std::uint64_t fnv = 0xcbf29ce484222325ull;
    for (const char c : key) {
        fnv = (fnv ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    const std::uint64_t other = std::hash<std::string_view>{}(key);
    std::memcpy(digest.data() + 16, &fnv, sizeof(fnv));
    std::memcpy(digest.data() + 24, &other, sizeof(other));
    return digest;
}

std::shared_ptr<const RememberedArtwork> find_remembered(const storage::VerifiedCache& cache,
                                                         const storage::CredentialDigest& digest,
                                                         std::string_view key) {
    auto kept = std::static_pointer_cast<const RememberedArtwork>(
        cache.find(storage::VerifiedKind::Artwork, digest, 0));
    return kept && kept->key == key ? kept : nullptr;
}

} // namespace

std::vector<storage::rows::IdName> visible_libraries(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     std::span<const util::Uuid> library_ids) {
    const auto filter = library_filter(library_ids);
    return guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kVisibleLibrariesSql);
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        return storage::collect_rows<storage::rows::IdName>(
            stmt, [](const storage::Row& row) { return storage::rows::IdName::from_row(row); });
    });
}

std::optional<ResolvedArtwork> resolve_artwork(const storage::Database& db,
                                               const util::Uuid& account, std::string_view key) {
    auto* cache = storage::verified_cache(db);
    const auto digest = artwork_key(account, key);
    if (cache) {
        if (auto kept = find_remembered(*cache, digest, key)) {
            return kept->artwork;
        }
    }
    const auto before = cache ? cache->mark() : std::nullopt;
    const std::string user = account.to_string();
    auto resolved = guarded([&]() -> std::optional<ResolvedArtwork> {
        // One statement on every cover a client shows: a read-only connection, so a page of
        // covers never queues behind the writers.
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kResolveArtworkSql);
        int i = 1;
        stmt.bind(i++, key);
        for (int n = 0; n < 7; ++n) { // track, album, artist, fanart, choice, candidate, radio
            stmt.bind(i++, user);
        }
        for (int n = 0; n < 3; ++n) { // by track id, album id, artist id
            stmt.bind(i, key).bind(i + 1, user);
            i += 2;
        }
        if (!stmt.step()) {
            return std::nullopt;
        }
        const storage::Row row = stmt.row();
        return ResolvedArtwork{storage::col_text(row, "hash"), storage::col_text(row, "format")};
    });
    // As for a track's media source: only an answer found is kept (a refusal reads again), and
    // only when nothing was committed while the read ran; it has no expiry of its own.
    if (resolved && before) {
        cache->remember(*before, storage::VerifiedKind::Artwork, digest,
                        std::make_shared<const RememberedArtwork>(
                            RememberedArtwork{std::string(key), *resolved}),
                        std::numeric_limits<std::int64_t>::max());
    }
    return resolved;
}

std::optional<ResolvedArtwork> remembered_artwork(const storage::Database& db,
                                                  const util::Uuid& account, std::string_view key) {
    const auto* cache = storage::verified_cache(db);
    if (!cache) {
        return std::nullopt;
    }
    if (auto kept = find_remembered(*cache, artwork_key(account, key), key)) {
        return kept->artwork;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view kSeeArtistSql =
    "SELECT 1 FROM artist e JOIN library_member m ON m.library_id=e.library_id WHERE e.id=? AND "
    "m.user_id=?";
constexpr std::string_view kSeeAlbumSql =
    util::sql<"SELECT 1 FROM album al ", kAlbumMemberJoin, " WHERE al.id=? AND m.user_id=? AND ",
              kAlbumHasAvailableTrack>;
constexpr std::string_view kSeeTrackSql =
    util::sql<"SELECT 1 FROM track t ", kMemberJoin, " WHERE t.id=? AND ", kVisibleToMember>;

} // namespace

void can_see_entity(storage::Connection& conn, std::string_view kind, const util::Uuid& entity_id,
                    const util::Uuid& account_id) {
    std::string_view sql;
    if (kind == "artist") {
        sql = kSeeArtistSql;
    } else if (kind == "album") {
        sql = kSeeAlbumSql;
    } else if (kind == "track") {
        sql = kSeeTrackSql;
    } else {
        throw util::ServiceError::invalid();
    }
    const bool visible = catalog::guarded([&] {
        auto stmt = conn.cached(sql);
        stmt.bind(1, entity_id.to_string()).bind(2, account_id.to_string());
        return stmt.step();
    });
    if (!visible) {
        throw util::ServiceError::not_found();
    }
}

} // namespace tarnwick::catalog
