#pragma once

// A track's lyrics over the JSON API: the merged sheets, and one sheet as a file to save.

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "json/fit.hpp"

#include <string>

namespace tarnwick::api::tracks {

// The `LyricsList` body: `trackId`, then `structuredLyrics` (each sheet with `displayArtist`
// string or null, `displayTitle`, `lang`, `synced`, `line` of {`start` when present, `value`},
// then `source` only when present).
void to_json(std::string& out, const storage::rows::LyricsList& list);

// GET /api/v2/tracks/{track_id}/lyrics: 200 with the track's sheets, best first.
http::Response get_track_lyrics(const state::AppState& state, http::Request& request);

// The file route's query: an optional `format`.
extern const json::RecordDecl file_query;

// GET /api/v2/tracks/{track_id}/lyrics/file[?format=lrc|txt|ttml]: the first sheet (or the named
// upload) as an octet-stream attachment, never rendered by a browser.
http::Response get_track_lyrics_file(const state::AppState& state, http::Request& request);

// PUT /api/v2/tracks/{track_id}/lyrics/{format}: stores the body as the track's upload in that
// format and answers 200 with the sheets as they now stand.
http::Response put_track_lyrics(const state::AppState& state, http::Request& request);

// DELETE /api/v2/tracks/{track_id}/lyrics/{format}: 204, or 404 when there was no such upload.
http::Response delete_track_lyrics(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::tracks
