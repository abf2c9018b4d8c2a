#pragma once

#include <span>
#include <string>

#include "http/message.hpp"
#include "services/playlists/playlists.hpp"
#include "services/playlists/smart_playlists.hpp"
#include "storage/rows/playlist_rows.hpp"
#include "storage/rows/radio_rows.hpp"
#include "util/service_error.hpp"

// The JSON forms of playlists, smart playlists and radio stations, and the three failure forms
// of the smart-playlist handlers. Members are written in each type's order; optional values are
// null, except a smart playlist's `songs`, which is left out when it carries none.
namespace tarnwick::api::playlists {

void to_json(std::string& out, const storage::rows::PlaylistItem& playlist);
void write_list(std::string& out, std::span<const storage::rows::PlaylistItem> playlists);
// The same text as `write_list` of the listing's playlists each holding its songs; the text of a
// song that stands in several entries is written once and repeated.
void write_list(std::string& out, const services::playlists::PlaylistListing& listing);
// The one playlist of a listing (`load_playlist_text`), the same text as `to_json` of the
// playlist holding its songs.
void write_playlist(std::string& out, const services::playlists::PlaylistListing& listing);
void to_json(std::string& out, const storage::rows::UnresolvedEntry& entry);
// `playlist` is null on a dry run; `encoding` has its ASCII letters lowered.
void to_json(std::string& out, const storage::rows::PlaylistImport& report);
// 201 for a created playlist, 200 for a dry run.
int import_status(const storage::rows::PlaylistImport& report) noexcept;

// 12 members, 13 with `songs`.
void to_json(std::string& out, const services::playlists::SmartPlaylistItem& playlist);
void write_list(std::string& out,
                std::span<const services::playlists::SmartPlaylistItem> playlists);
void to_json(std::string& out, const services::playlists::SmartPlaylistPreview& preview);

void to_json(std::string& out, const storage::rows::RadioStation& station);

// The answer of a failed smart-playlist handler: a refused rule set (422 "invalid_rules" with
// `at`), an evaluation past its budget (503 "evaluation_budget"), or an API error kind.
struct RuleErrorResponse {
    static http::Response to_json(const services::playlists::RuleRefusal& refusal);
    // Unavailable is the budget form; every other failure goes through the generic mapping.
    static http::Response to_json(const util::ServiceError& error);
};

} // namespace tarnwick::api::playlists
