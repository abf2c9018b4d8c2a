#include "remote/lyrics/remote_lyrics.hpp"

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "storage/decode.hpp"
#include "storage/lyrics/lyrics_lines.hpp"
#include "storage/metadata/metadata_store.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::lyrics {

namespace {

constexpr const char* kTrackSql = util::sql<
    "SELECT t.title, COALESCE(ovr.title, t.title) AS effective_title, t.artist_display, "
    "t.album_title, t.duration_ms, EXISTS (SELECT 1 FROM track_lyrics_upload u WHERE "
    "u.track_id=t.id) AS uploaded FROM track t ",
    catalog::kMemberJoin,
    " LEFT JOIN track_override ovr ON ovr.track_id=t.id WHERE ",
    catalog::kVisibleToMember, " AND t.id=?">.data();
constexpr const char* kScannedSql = "SELECT content, synced FROM track_lyrics WHERE track_id=?";

struct Asked {
    std::string title; // the track's own title, shown on the sheet
    std::optional<std::string> artist;
    LyricsQuery query;
};

// The question the track asks, or nothing when it must not ask (an upload, scanned words, no
// artist). NotFound for an invisible track.
std::optional<Asked> question_of(const storage::Database& db, const util::Uuid& account,
                                 const util::Uuid& track) {
    return catalog::guarded([&]() -> std::optional<Asked> {
        auto conn = db.acquire();
        Asked asked;
        {
            auto stmt = conn->cached(kTrackSql);
            stmt.bind(1, account.to_string()).bind(2, track.to_string());
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            const storage::Row row = stmt.row();
            if (storage::col_int(row, "uploaded") != 0) {
                return std::nullopt;
            }
            asked.title = storage::col_text(row, "title");
            asked.artist = storage::col_opt_text(row, "artist_display");
            asked.query.title = storage::col_text(row, "effective_title");
            asked.query.album = storage::col_opt_text(row, "album_title");
            asked.query.duration_ms = storage::col_int(row, "duration_ms");
        }
        auto stmt = conn->cached(kScannedSql);
        stmt.bind(1, track.to_string());
        for (const storage::Row row : stmt.rows()) {
            const bool synced = storage::col_int(row, "synced") != 0;
            if (storage::lyrics::has_words(
                    storage::lyrics::parse_lines(storage::col_text(row, "content"), synced))) {
                return std::nullopt;
            }
        }
        if (!asked.artist) {
            return std::nullopt;
        }
        asked.query.artist = *asked.artist;
        return asked;
    });
}

std::optional<storage::metadata::LyricsLookupRow>
cached_row(const remote::lyrics::LrclibClient& client, const std::string& key) {
    return catalog::guarded(
        [&] { return storage::metadata::read_lyrics_lookup(client.db, provider_name, key); });
}

} // namespace

std::optional<storage::rows::StructuredLyrics>
lyrics_for_track(const ClientSlot& slot, const storage::Database& db, const util::Uuid& account,
                 const util::Uuid& track, bool with_source) {
    const std::shared_ptr<LrclibClient> client = slot.get();
    if (!client) {
        return std::nullopt;
    }
    auto asked = question_of(db, account, track);
    if (!asked) {
        return std::nullopt;
    }
    const auto key = lookup_key(asked->query);
    if (!key) {
        return std::nullopt;
    }
    const std::int64_t now = util::now_millis();
    auto row = cached_row(*client, *key);
    if (!row) {
        if (auto watcher = start_or_join_lookup(client, asked->query, *key)) {
            // Done, closed or out of time: the second read tells which.
            watcher->wait_changed(std::chrono::steady_clock::now() + client->wait);
        }
        row = cached_row(*client, *key);
        if (!row) {
            return std::nullopt;
        }
    } else if (row->expires_at <= now) {
        // Stale: served as it is while the refresh runs on in the background.
        start_or_join_lookup(client, asked->query, *key);
    }
    if (row->outcome != storage::metadata::LyricsLookupOutcome::Hit) {
        return std::nullopt;
    }
    auto picked = pick_lyrics(row->synced_lyrics, row->plain_lyrics);
    if (!picked) {
        return std::nullopt;
    }
    storage::rows::StructuredLyrics sheet;
    sheet.displayArtist = std::move(asked->artist);
    sheet.displayTitle = std::move(asked->title);
    sheet.lang = "xxx";
    sheet.synced = picked->synced;
    sheet.line = std::move(picked->lines);
    if (with_source) {
        sheet.source = std::string(provider_name);
    }
    return sheet;
}

std::optional<storage::rows::StructuredLyrics> lyrics_for_track(const remote::RemoteState& state,
                                                                const util::Uuid& account,
                                                                const util::Uuid& track,
                                                                bool with_source) {
    if (!state.remote || !state.remote->lyrics_client) {
        return std::nullopt;
    }
    return lyrics_for_track(*state.remote->lyrics_client, *state.db, account, track, with_source);
}

catalog::RemoteLyrics remote_lookup(std::shared_ptr<const ClientSlot> slot, bool with_source) {
    return [slot = std::move(slot), with_source](
               const storage::Database& db, const util::Uuid& account, const util::Uuid& track) {
        return lyrics_for_track(*slot, db, account, track, with_source);
    };
}

} // namespace tarnwick::remote::lyrics
