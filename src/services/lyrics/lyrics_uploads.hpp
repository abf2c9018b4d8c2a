#pragma once

// The lyrics a track has, in the order clients show them: the sheets accounts uploaded (kept in
// their own table, since every scan rebuilds the scanner's rows), the sheets the scanner found in
// the file and beside it, and, when neither gives words, the remote provider's sheet. Also the
// check that an account may change a track's lyrics.

#include "catalog/songs.hpp"
#include "storage/database.hpp"
#include "storage/lyrics/lyrics_formats.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "util/uuid.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::services::lyrics {

// The merged sheets of a track the account can see (NotFound otherwise), best first: uploaded
// TTML, uploaded synced LRC, scanned synced sheets (sidecars before embedded, then position),
// uploaded text, uploaded unsynced LRC, scanned unsynced sheets. When none holds words, the
// remote lookup's sheet (source "lrclib") is the only one, if it finds any; its failure is the
// call's. Reads only: no lock, no transaction.
std::vector<storage::rows::StructuredLyrics> lyrics_sheets(const storage::Database& db,
                                                           const util::Uuid& account,
                                                           const util::Uuid& track,
                                                           const catalog::RemoteLyrics& remote);

// A lyrics download: the file name ("Artist - Title.ext", else "Title.ext", else "lyrics.ext")
// and its text.
struct LyricsFile {
    std::string name;
    std::string body;
};

// The download of a track's lyrics: with a format, that upload's stored text; without, the first
// sheet (an upload as stored, another sheet rendered as LRC when synced, else as plain text).
// NotFound when the track is not visible, there is no sheet, or no upload of the format.
LyricsFile lyrics_file(const storage::Database& db, const util::Uuid& account,
                       const util::Uuid& track,
                       std::optional<storage::lyrics::LyricsSheetFormat> format,
                       const catalog::RemoteLyrics& remote);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Stores an uploaded lyrics file as the track's upload in the format, replacing an earlier one:
// the bytes are decoded to UTF-8 text (a byte-order mark dropped) and must parse to a sheet with
// words (Invalid otherwise, checked after the editor check); owners and managers only (NotFound
// for anyone who cannot see the track, Forbidden for a listener).
void store_upload(const storage::Database& db, const util::Uuid& account, const util::Uuid& track,
                  storage::lyrics::LyricsSheetFormat format, std::string_view bytes,
                  Deadline deadline);

// Removes the track's upload in the format: NotFound when there was none; editors only.
void delete_upload(const storage::Database& db, const util::Uuid& account, const util::Uuid& track,
                   storage::lyrics::LyricsSheetFormat format, Deadline deadline);

// The track's library id when the account is an owner or manager of it. Runs on the caller's
// open transaction so that the check and the caller's write see one state. NotFound for a
// missing, unavailable or foreign track; Forbidden for a listener.
util::Uuid require_editor(storage::Connection& transaction, const util::Uuid& account,
                          const util::Uuid& track);

} // namespace tarnwick::services::lyrics
