#pragma once

// Playlists: ordered lists of catalogue tracks owned by one account, private or public, where a
// track may stand several times. Every read answers `PlaylistItem` with its songs as the reader
// sees them (available tracks of libraries the reader belongs to; other entries are left out
// but stay stored). An account reads its own playlists, and other accounts' public ones while
// their owner is enabled; it changes only its own.
//
// The three writes (create, update, delete) are journalled (journalled_write.hpp): idempotent
// through the client's operation id, one sync event each. Every update rewrites the whole entry
// list at positions 0..n-1 stamped with the write's time.
//
// Failures are ServiceErrors: NotFound (no such playlist for this account, or a track it cannot
// see), Invalid, Conflict, Database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/songs.hpp"
#include "services/service_state.hpp"
#include "storage/rows/playlist_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Connection;
class Database;
class Row;
} // namespace tarnwick::storage

namespace tarnwick::services::user_data {
struct Operation;
}

namespace tarnwick::services::playlists {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The most track ids a create or an update's `add` takes, and the most entries a list holds.
inline constexpr std::size_t kMaxEntries = 10000;

// ---- Reads ----

// One playlist: the reader's own (`include_public` false), or any it may read (true).
storage::rows::PlaylistItem read_playlist(storage::Connection& conn, const util::Uuid& reader,
                                          const util::Uuid& playlist, bool include_public);
// `read_playlist` with `include_public` on a pooled connection.
storage::rows::PlaylistItem load_playlist(const storage::Database& db, const util::Uuid& reader,
                                          const util::Uuid& playlist, Deadline deadline = {});

// The reader's playlists, then (with `include_public`) other enabled accounts' public ones;
// the most recently updated first within each group, then by id. Three statements however many
// playlists there are.
std::vector<storage::rows::PlaylistItem>
read_playlists(storage::Connection& conn, const util::Uuid& reader, bool include_public);
// `read_playlists` on a pooled connection.
std::vector<storage::rows::PlaylistItem> load_playlists(const storage::Database& db,
                                                        const util::Uuid& reader,
                                                        bool include_public = true,
                                                        Deadline deadline = {});

// The playlists `read_playlists` lists, with every song the reader sees among their entries
// read once and kept once: `entries[i]` holds, in position order, the indexes into `songs` of
// the songs of `playlists[i]` (whose own `songs` stay empty). A listing is written or turned
// into items without copying a song for each playlist or entry that shares it.
//
// Read as texts (`read_playlist_texts`), the songs are kept as their JSON objects written
// straight from the rows instead (`texts`, catalog/songs.hpp), `songs` stays empty and
// `entries[i]` indexes `texts.places`.
struct PlaylistListing {
    std::vector<storage::rows::PlaylistItem> playlists;
    std::vector<std::vector<std::uint32_t>> entries;
    std::vector<storage::rows::SongItem> songs;
    catalog::SongTexts texts;
};
// Three statements however many playlists there are, as `read_playlists`.
PlaylistListing read_playlist_listing(storage::Connection& conn, const util::Uuid& reader,
                                      bool include_public);
// `read_playlist_listing` on a pooled connection.
PlaylistListing load_playlist_listing(const storage::Database& db, const util::Uuid& reader,
                                      bool include_public = true, Deadline deadline = {});
// The same listing with its songs as texts, for answers that only write them; on a pooled
// connection of `db`. The same statements, and the same texts as the songs' JSON forms; the
// songs' catalogue parts kept apart from the reader's marks (catalog::load_song_texts).
PlaylistListing read_playlist_texts(
    const storage::Database& db, storage::Connection& conn, const util::Uuid& reader,
    bool include_public,
    std::shared_ptr<const storage::VerifiedCache::Counters> counters_before = nullptr);
PlaylistListing load_playlist_texts(const storage::Database& db, const util::Uuid& reader,
                                    bool include_public = true, Deadline deadline = {});
// One playlist as `load_playlist` reads it, as a listing of that one playlist with its songs as
// texts (in `form`). NotFound as `load_playlist`.
PlaylistListing load_playlist_text(const storage::Database& db, const util::Uuid& reader,
                                   const util::Uuid& playlist, Deadline deadline = {},
                                   const catalog::SongForm& form = catalog::json_song_form());

// The playlists `read_playlists` lists, without their songs: for listings that show only how
// many entries each has and how long they last. Two statements however many playlists and
// entries there are.
std::vector<storage::rows::PlaylistSummary> load_playlist_summaries(const storage::Database& db,
                                                                    const util::Uuid& reader,
                                                                    bool include_public = true,
                                                                    Deadline deadline = {});
// The summaries of the given headers (songs left empty), counted as the reader sees them, in
// the headers' order; one grouped statement.
std::vector<storage::rows::PlaylistSummary>
summarize(storage::Connection& conn, const util::Uuid& reader,
          std::vector<storage::rows::PlaylistItem> headers);

// Every entry's track id in position order (repeats kept, visible or not) of a playlist the
// reader may read; empty otherwise.
std::vector<util::Uuid> entry_track_ids(storage::Connection& conn, const util::Uuid& reader,
                                        const util::Uuid& playlist);

// A header row (owner_user_id, owner_username, name, comment, public, created_at, updated_at)
// with the id and songs; throws storage::Error when a column does not decode.
storage::rows::PlaylistItem decode_playlist_row(const storage::Row& row, const util::Uuid& id,
                                                std::vector<storage::rows::SongItem> songs);

// ---- Shared pieces ----

// Invalid unless the name trimmed of Unicode white space holds 1 to 200 characters.
void validate_name(std::string_view name);

// Writes the ids as entry rows at positions 0..n-1, all stamped `added_at`. The caller has
// deleted the old rows and abandons its transaction on a failure (storage::Error).
void insert_entry(storage::Connection& transaction, const util::Uuid& playlist,
                  std::span<const util::Uuid> track_ids, std::int64_t added_at);

// ---- Writes ----

// What an update changes; every member may be absent or empty.
struct PlaylistUpdate {
    std::optional<std::string> name{};    // trimmed, then validated
    std::optional<std::string> comment{}; // stored verbatim
    bool clear_comment = false;           // wins over `comment`
    std::optional<bool> is_public{};
    std::vector<util::Uuid> add{};               // appended after the removals
    std::vector<std::uint64_t> remove_indexes{}; // indexes of the owner's `songs`
    bool clear_tracks = false;                   // start from an empty list
};

// Creates a private playlist of the account holding the tracks in order; answers it read back
// (a replay: the playlist created the first time, NotFound once it is deleted).
storage::rows::PlaylistItem insert_playlist(const services::ServiceState& state,
                                            const user_data::Operation& operation,
                                            std::string_view name,
                                            std::span<const util::Uuid> track_ids,
                                            Deadline deadline = {});

// Changes one of the account's playlists and answers it read back (a replay: as it is now).
storage::rows::PlaylistItem apply_playlist_update(const services::ServiceState& state,
                                                  const user_data::Operation& operation,
                                                  const util::Uuid& playlist,
                                                  const PlaylistUpdate& update,
                                                  Deadline deadline = {});

// Deletes one of the account's playlists with its entries.
void remove_playlist(const services::ServiceState& state, const user_data::Operation& operation,
                     const util::Uuid& playlist, Deadline deadline = {});

// An update under a freshly drawn operation id and no device (callers without operation ids).
storage::rows::PlaylistItem update_without_operation_id(const services::ServiceState& state,
                                                        const util::Uuid& account,
                                                        const util::Uuid& playlist,
                                                        const PlaylistUpdate& update);

// The reader's stars (their times) or ratings of the tracks among `songs` (sorted by their
// bytes), in that order: what a kept listing compares after a star or a rating, rather than
// writing its songs again.
enum class OwnMark { Star, Rating };
std::vector<std::pair<util::Uuid, std::int64_t>>
own_track_marks(storage::Connection& conn, const util::Uuid& reader, OwnMark mark,
                const std::vector<util::Uuid>& songs);

// The songs of a playlist as the account sees them, in position order, with no check of who
// may read the playlist (the caller has decided that); none for an unknown id.
std::vector<storage::rows::SongItem> playlist_track_ids(storage::Connection& conn,
                                                        const util::Uuid& account,
                                                        const util::Uuid& playlist);

} // namespace tarnwick::services::playlists
