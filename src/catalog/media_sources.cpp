#include "catalog/media_sources.hpp"

#include <algorithm>
#include <limits>

#include "catalog/read_support.hpp"
#include "storage/readers.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::catalog {

namespace {

constexpr std::string_view kMediaSourceSql =
    "SELECT t.id, t.library_id, l.root_path, t.relative_path, t.full_hash, t.codec, t.bitrate, "
    "t.duration_ms, t.is_available, t.replay_gain_track_gain, t.replay_gain_track_peak, "
    "t.replay_gain_album_gain, t.replay_gain_album_peak, l.follow_links, (SELECT "
    "json_group_array(o.root_path) FROM library o WHERE o.id <> l.id) AS other_roots FROM track t "
    "JOIN library l ON l.id = t.library_id JOIN library_member m ON m.library_id = t.library_id "
    "JOIN account a ON a.id = m.user_id WHERE t.id = ? AND m.user_id = ? AND a.disabled = 0";

// The cache's key of a source: the account's bytes, then the track's.
storage::CredentialDigest source_key(const util::Uuid& account, const util::Uuid& track_id) {
    storage::CredentialDigest key{};
    std::copy(account.bytes.begin(), account.bytes.end(), key.begin());
    std::copy(track_id.bytes.begin(), track_id.bytes.end(), key.begin() + 16);
    return key;
}

} // namespace

std::optional<storage::rows::TrackMediaSource>
media_source(const storage::Database& db, const util::Uuid& account, const util::Uuid& track_id) {
    auto* cache = storage::verified_cache(db);
    const auto key = source_key(account, track_id);
    if (cache) {
        if (auto kept = cache->find(storage::VerifiedKind::MediaSource, key, 0)) {
            return *std::static_pointer_cast<const storage::rows::TrackMediaSource>(kept);
        }
    }
    const auto before = cache ? cache->mark() : std::nullopt;
    auto source = catalog::guarded([&] {
        // Every stream, ticket and range asks this one statement: it reads beside the
        // writers' pool, so it never queues behind what the workers hold there.
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kMediaSourceSql);
        stmt.bind(1, track_id.to_string()).bind(2, account.to_string());
        return catalog::first_row<storage::rows::TrackMediaSource>(stmt);
    });
    // Only a source found is kept (a refusal always reads again), and only when nothing was
    // committed while the read ran; it has no expiry of its own.
    if (source && before) {
        cache->remember(*before, storage::VerifiedKind::MediaSource, key,
                        std::make_shared<const storage::rows::TrackMediaSource>(*source),
                        std::numeric_limits<std::int64_t>::max());
    }
    return source;
}

std::shared_ptr<const storage::rows::TrackMediaSource>
remembered_media_source(const storage::Database& db, const util::Uuid& account,
                        const util::Uuid& track_id) {
    auto* cache = storage::verified_cache(db);
    if (!cache) {
        return nullptr;
    }
    return std::static_pointer_cast<const storage::rows::TrackMediaSource>(
        cache->find(storage::VerifiedKind::MediaSource, source_key(account, track_id), 0));
}

} // namespace tarnwick::catalog
