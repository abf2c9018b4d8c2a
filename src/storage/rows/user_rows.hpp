#pragma once

// Per-account rows outside the catalogue: ratings, favourites, bookmarks, play history, the play
// queue, uncertain scrobbles, credit decisions, radio stations, portrait candidates, artist
// statistics and transcoding profiles, and the transcode choice a stored profile makes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "storage/decode.hpp"
#include "storage/rows/radio_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

namespace tarnwick::storage::rows {

// The scrobbling providers are the configuration's own vocabulary; the transcode formats are
// the stream query's (json/requests.hpp).
using ScrobbleProvider = config::ScrobbleProvider;
enum class CreditDecisionKind { Split, Keep };

std::string_view scrobble_provider_text(ScrobbleProvider provider) noexcept;
std::optional<ScrobbleProvider> scrobble_provider_from_text(std::string_view text) noexcept;
std::string_view credit_decision_text(CreditDecisionKind kind) noexcept;
// "split" is split; every other text is keep.
CreditDecisionKind credit_decision_from_text(std::string_view text) noexcept;

struct RatingItem {
    std::string entity_type;
    util::Uuid entity_id;
    std::int64_t rating = 0;
    std::int64_t updated_at = 0;
    static RatingItem from_row(const storage::Row& row);
};

struct StarredEntry {
    std::string entity_type;
    util::Uuid entity_id;
    std::int64_t starred_at = 0;
    static StarredEntry from_row(const storage::Row& row);
};

// One track bookmark of an account: the resume position and its own comment beside the song as
// the account sees it.
struct BookmarkItem {
    std::int64_t position_ms = 0;
    std::optional<std::string> comment; // the bookmark's, not the track's
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    SongItem song;
    // A song projection row carrying the bookmark's columns under `position_ms`,
    // `bookmark_comment`, `bookmark_created_at` and `bookmark_updated_at` (the projection has
    // a `comment` and a `created_at` of its own). The song's list fields stay empty.
    static BookmarkItem from_row(const storage::Row& row);
};

// One play report of the account: a listen (`submission`) or a now-playing report.
struct HistoryItem {
    util::Uuid track_id;
    bool submission = false;
    std::int64_t played_at = 0;
};

// The account's saved play queue with its songs as the account sees them now.
struct QueueItem {
    std::optional<util::Uuid> current; // only while it is one of `songs`
    std::int64_t position_ms = 0;
    std::optional<std::string> changed_by;
    std::int64_t updated_at = 0;
    std::vector<SongItem> songs; // queue order; a track queued twice stands twice
};

struct UncertainScrobble {
    util::Uuid id;
    ScrobbleProvider provider = ScrobbleProvider::ListenBrainz;
    std::optional<std::string> destination;
    std::int64_t played_at = 0;
    std::int64_t attempts = 0;
    std::optional<std::string> last_failure;
    std::int64_t updated_at = 0;
    // Column errors as ServiceError Database; a bad public id or provider as Invalid.
    static UncertainScrobble from_row(const storage::Row& row);
};

struct CreditDecisionRecord {
    util::Uuid id;
    std::string credit;
    CreditDecisionKind decision = CreditDecisionKind::Keep;
    std::optional<std::vector<std::string>> parts;
    std::optional<std::string> decided_by;
    std::int64_t decided_at = 0;
    static CreditDecisionRecord from_row(const storage::Row& row);
};

struct ArtistImageCandidate {
    std::int64_t deezer_id = 0;
    std::string name;
    std::optional<std::int64_t> fans;
    std::string artwork_hash;
    static ArtistImageCandidate from_row(const storage::Row& row);
};

struct ArtistStatRow {
    util::Uuid id;
    std::string name;
    std::optional<std::string> artwork_hash;
    std::int64_t plays = 0;
};

struct TranscodingProfileItem {
    std::optional<std::string> client; // the default profile (stored "") has none
    std::string format;
    std::optional<std::uint32_t> bitrate;
    std::int64_t updated_at = 0;
    static TranscodingProfileItem from_row(const storage::Row& row);
};

ArtistStatRow id_name_row(const storage::Row& row);
// Decode failures arrive as ServiceError Database.
std::vector<CreditDecisionRecord> collect_credit_decisions(storage::Statement& statement);
std::vector<RadioStation> collect_radio_stations(storage::Statement& statement);
// A one-column `id` result as UUIDs.
std::vector<util::Uuid> collect_ids(storage::Statement& statement);

struct TranscodeTarget {
    tarnwick::json::TranscodeFormat format = tarnwick::json::TranscodeFormat::Mp3;
    std::uint32_t bitrate = 0;
    friend bool operator==(const TranscodeTarget&, const TranscodeTarget&) = default;
};

// The transcode a stored profile asks for, or nothing (stream the file as stored). Bitrates in
// kbit/s; a track already at or below the profile's ceiling is not re-encoded.
std::optional<TranscodeTarget>
transcoding_profile_choice(std::string_view format, std::optional<std::int64_t> profile_bitrate,
                           std::optional<std::int64_t> track_bitrate);

} // namespace tarnwick::storage::rows
