#pragma once

// The smart playlist store: rows of `smart_playlist` (a name, a comment, a public flag and a
// validated rule set, never a track list), the two reads every surface uses, the writes of the
// endpoints, and the trial evaluation of unsaved rules. A read of one playlist evaluates its
// rules as the owner and loads the songs for the reader; a listing evaluates nothing and shows
// what the reader was last shown (`SmartSummaryCache`).
//
// Failures are ServiceErrors: NotFound, Conflict, Invalid, Unavailable (an evaluation stopped
// by its budget), Database.

#include "services/playlists/smart_rules.hpp"
#include "services/service_state.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::storage {
class Row;
}

namespace tarnwick::services::playlists {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A smart playlist as every surface reads it. The evaluation members are filled by a read of
// one playlist (with `songs`) or from the summary cache by a listing (without).
struct SmartPlaylistItem {
    util::Uuid id;
    util::Uuid owner_id;
    std::string owner_username;
    std::string name;
    std::optional<std::string> comment;
    bool is_public = false;
    SmartRules rules;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> evaluated_at;
    std::optional<std::int64_t> song_count;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::vector<storage::rows::SongItem>> songs;

    // A row of the two read statements; nothing (logged at WARN) when its rules cannot be
    // read. Throws storage::Error when a column does not decode.
    static std::optional<SmartPlaylistItem> from_row(const storage::Row& row);
};

// The answer of a trial evaluation.
struct SmartPlaylistPreview {
    std::int64_t song_count = 0;
    std::int64_t duration_ms = 0;
    std::vector<storage::rows::SongItem> songs;
};

// What a create stores; the name and comment as sent (checked and trimmed here).
struct NewSmartPlaylist {
    std::string name;
    std::optional<std::string> comment;
    bool is_public = false;
};

// What an update changes; absent members stay as they are.
struct SmartPlaylistChanges {
    std::optional<std::string> name;
    std::optional<std::string> comment; // blank after trimming: removes the comment
    std::optional<bool> is_public;
    std::optional<SmartRules> rules;
};

// The account's own playlist, or another's public one whose owner is enabled: evaluated as
// the owner now, its songs loaded for the reader, its summary recorded for the reader.
SmartPlaylistItem read_smart_playlist(const services::ServiceState& state, const util::Uuid& reader,
                                      const util::Uuid& playlist, Deadline deadline = {});

// The reader's own playlists first, then (with `include_public`) other enabled accounts'
// public ones; newest first within each, then by id. Nothing is evaluated.
std::vector<SmartPlaylistItem> read_smart_playlists(const services::ServiceState& state,
                                                    const util::Uuid& reader, bool include_public);

// Checks the name (trimmed, 1 to 200 characters) and the comment, then inserts under the write
// lock unless the owner already has 100; answers the new playlist read back for its owner.
SmartPlaylistItem create_smart_playlist(const services::ServiceState& state,
                                        const util::Uuid& owner, const SmartRules& rules,
                                        const NewSmartPlaylist& fields, Deadline deadline = {});

// Changes one of the owner's playlists (NotFound otherwise) and answers it read back.
SmartPlaylistItem update_smart_playlist(const services::ServiceState& state,
                                        const util::Uuid& owner, const util::Uuid& playlist,
                                        const SmartPlaylistChanges& changes,
                                        Deadline deadline = {});

// Evaluates unsaved rules for the caller; stores nothing.
SmartPlaylistPreview preview_rules(const services::ServiceState& state, const util::Uuid& caller,
                                   const SmartRules& rules, Deadline deadline = {});

// Deletes one of the caller's playlists; NotFound when the caller owns none with that id.
void remove_smart_playlist(const services::ServiceState& state, const util::Uuid& caller,
                           const util::Uuid& playlist, Deadline deadline = {});

} // namespace tarnwick::services::playlists
