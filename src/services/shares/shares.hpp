#pragma once

// Shares: an ordered list of an account's tracks handed out as a link. The link carries a token
// derived from the instance key and the share id; only the token's SHA-256 is stored, so the
// database alone never yields a working link, and a token can always be derived again (a replayed
// creation answers the same one, the Subsonic methods recompute it).
//
// Creation, amendment and removal are journalled user-data writes (journalled_write.hpp):
// idempotent per operation id, one "share" event each. The public page counts visits with
// `record_visit` and its media addresses check their visit pass with `visit_owner`.
//
// Failures are ServiceErrors: Invalid, NotFound, Conflict, Database.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "auth/instance_key.hpp"
#include "catalog/songs.hpp"
#include "storage/database.hpp"
#include "storage/rows/share_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services {
struct ServiceState;
}

namespace tarnwick::services::user_data {
struct Operation;
}

namespace tarnwick::services::shares {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
using TokenHash = std::array<std::uint8_t, 32>;

// The most tracks a share holds.
inline constexpr std::size_t kMaxTracks = 400;
// The token's text: "tws_" and 43 base64url characters.
inline constexpr std::string_view kTokenPrefix = "tws_";
inline constexpr std::size_t kTokenLength = 47;

struct ShareResponse {
    util::Uuid id;
    std::optional<std::string> url; // left out of the JSON when absent
    std::optional<std::string> description;
    std::optional<std::int64_t> expires_at;
    std::int64_t created_at = 0;
    std::int64_t visit_count = 0;
    std::optional<std::int64_t> max_visits;
    std::vector<util::Uuid> track_ids;
};

// ---- Tokens ----

// The share's token: keyed BLAKE3 under the instance key of a fixed context label, one NUL and
// the id's 16 bytes, as "tws_" and 43 base64url characters. Pure; the key change derives the
// new tokens with it too.
std::string share_token(const auth::InstanceKey& key, const util::Uuid& share_id);
// SHA-256 of the token text exactly as given: what the tables store and look up.
TokenHash token_hash(std::string_view token);

// Rewrites every share's stored digest for the tokens under `key`, on the caller's open
// transaction: the instance key change makes the old links stop and the new ones open. Every id
// is read before the first update. Answers the number of shares rewritten; an id that is not a
// UUID throws std::runtime_error "a share carries an identifier that is not a UUID",
// statements `storage::Error`.
std::int64_t rewrite_token_hashes(storage::Connection& transaction, const auth::InstanceKey& key);

// ---- Reads ----

// The owner's shares, newest first, each with its tracks as the owner sees them, in position
// order (tracks the owner can no longer see are skipped). Three statements on the caller's
// connection, however many shares. No record carries a token. Throws `storage::Error`.
std::vector<storage::rows::ShareRecord> load_shares(storage::Connection& conn,
                                                    const util::Uuid& owner);
// The owner's shares answered as `share_url` answers `load_shares`' records (none has an
// address: no token is stored), built from the ids of their visible tracks alone, without the
// tracks' song rows. Three statements on the caller's connection. Throws `storage::Error`.
std::vector<ShareResponse> load_share_responses(storage::Connection& conn, const util::Uuid& owner);
// `load_shares` on a pooled connection.
std::vector<storage::rows::ShareRecord>
list_shares(const services::ServiceState& state, const util::Uuid& owner, Deadline deadline = {});
// The owner's shares as `list_shares` reads them, their songs as texts in `form` instead, kept
// as catalog::load_song_texts keeps them: `entries[i]` indexes `texts.places`, in position
// order, for the songs of `shares[i]` (whose own `songs` stay empty).
struct ShareTexts {
    std::vector<storage::rows::ShareRecord> shares;
    std::vector<std::vector<std::uint32_t>> entries;
    catalog::SongTexts texts;
};
ShareTexts list_share_texts(const services::ServiceState& state, const util::Uuid& owner,
                            const catalog::SongForm& form, Deadline deadline = {});
// `load_share_responses` on a pooled connection: the JSON list, which shows the tracks' ids
// alone, so no song row is read for it.
std::vector<ShareResponse> list_share_responses(const services::ServiceState& state,
                                                const util::Uuid& owner, Deadline deadline = {});

// The origin a share's address is built on without `TARNWICK_PUBLIC_URL`, so that the owner gets
// a link that opens from where they reached the server: the scheme and the request's `Host`
// when that is a valid host (a DNS name, dotted IPv4 or bracketed IPv6) with an optional port
// (1 to 65535); nothing for any other text, and the address stays the relative path.
std::optional<std::string> request_origin(std::string_view scheme,
                                          std::optional<std::string_view> host);

// The answer form. The address is "/share/" and the token, after `TARNWICK_PUBLIC_URL` when one
// is configured, else after the request's `origin` when it has one; none without a token, nor
// for a request through the ingress listener when no public address is configured. Cannot fail.
ShareResponse share_url(const services::ServiceState& state, bool through_ingress,
                        storage::rows::ShareRecord record,
                        const std::optional<std::string>& origin = std::nullopt);

// ---- Writes ----

// Creates a share of 1 to `kMaxTracks` tracks the owner can play (repeats kept, in order);
// answers it with its token. A replay answers the share as it is now, with the same token.
storage::rows::ShareRecord
new_share(const services::ServiceState& state, const user_data::Operation& operation,
          std::span<const util::Uuid> track_ids, const std::optional<std::string>& description,
          std::optional<std::int64_t> expires_at, std::optional<std::int64_t> max_visits,
          Deadline deadline = {});

// What an amendment changes: a value replaces the column, a clear flag blanks it (and wins).
struct ShareChange {
    std::optional<std::string> description{};
    std::optional<std::int64_t> expires_at{};
    std::optional<std::int64_t> max_visits{};
    bool clear_description = false;
    bool clear_expires_at = false;
    bool clear_max_visits = false;
};

// Changes one of the owner's shares (its change time always); answers it read back, no token.
storage::rows::ShareRecord amend_share(const services::ServiceState& state,
                                       const user_data::Operation& operation,
                                       const util::Uuid& share_id, const ShareChange& change,
                                       Deadline deadline = {});

// Deletes one of the owner's shares with its track rows.
void remove_share(const services::ServiceState& state, const user_data::Operation& operation,
                  const util::Uuid& share_id, Deadline deadline = {});

// ---- The public page ----

// Whether the share of the digest opens at `now`: not expired (an expiry equal to now is past),
// visits left, its owner enabled. Throws `storage::Error`.
bool share_is_open(storage::Connection& conn, const TokenHash& hash, std::int64_t now);

// A share as one counted visit left it.
struct VisitedShare {
    std::string id;
    std::string owner_user_id;
    std::optional<std::string> description;
    std::optional<std::int64_t> expires_at;
    std::int64_t created_at = 0;
    std::int64_t visit_count = 0;
    std::optional<std::int64_t> max_visits;
};

// Counts one visit of the open share of the digest in one conditional statement (the caller
// holds the write lock): the share as it stands after it, or none when the share is not open.
// Throws `storage::Error`.
std::optional<VisitedShare> record_visit(storage::Connection& conn, const TokenHash& hash,
                                         std::int64_t now);

// The share's track ids in position order (repeats kept). Throws `storage::Error`, also for a
// stored id that does not decode.
std::vector<util::Uuid> share_track_list(storage::Connection& conn, const util::Uuid& share_id);

// The owner's account id (as stored) when the digest names exactly that share, which has not
// expired, whose owner is enabled and which still holds the track; visits are not consulted.
// Throws `storage::Error`.
std::optional<std::string> visit_owner(storage::Connection& conn, const TokenHash& hash,
                                       const util::Uuid& share_id, std::int64_t now,
                                       const util::Uuid& track_id);

// Which of the tracks the owner still sees: exactly the tracks `catalog::load_songs` answers a song
// row for (available, in a library the owner is a member of), without building the rows. Throws
// `storage::Error`.
std::unordered_set<util::Uuid, util::UuidHash>
visible_tracks(storage::Connection& conn, const util::Uuid& owner,
               std::span<const util::Uuid> track_ids);

// The tracks the owner sees of each of the albums, in album order (disc, number, title, id);
// an album with none is absent. Throws `storage::Error`.
std::unordered_map<util::Uuid, std::vector<util::Uuid>, util::UuidHash>
visible_album_tracks(storage::Connection& conn, const util::Uuid& owner,
                     std::span<const util::Uuid> album_ids);

// The stored artwork a share's track shows (its own, else its album's), as the owner sees the
// track: none when the owner no longer sees it or it has no artwork row. Throws
// `storage::Error`.
struct CoverArtwork {
    std::string hash;
    std::string format;
};
std::optional<CoverArtwork> cover_artwork(storage::Connection& conn, const util::Uuid& track_id,
                                          const util::Uuid& owner);

} // namespace tarnwick::services::shares
