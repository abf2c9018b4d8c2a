#pragma once

// The remote lyrics flow: a track without lyrics of its own gets the sheet the LRCLIB cache
// holds for its question (artist, corrected title, album, duration), shared by every account
// and library. A cache miss starts or joins a background lookup and waits for it at most
// 4 seconds; a stale row is served while a refresh runs.

#include "catalog/songs.hpp"
#include "remote/remote_state.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "util/uuid.hpp"

#include <memory>
#include <optional>

namespace tarnwick::remote::lyrics {
class LrclibClient;
}

namespace tarnwick::remote::lyrics {

using ClientSlot = services::ProviderSlot<LrclibClient>;

// The track's remote sheet (language "xxx", source "lrclib" when `with_source`), or nothing.
// Nothing at once when no provider is configured, even for an unknown track; otherwise an
// invisible track is ServiceError NotFound and a database failure ServiceError Database. A
// lookup that fails never fails the call.
std::optional<storage::rows::StructuredLyrics>
lyrics_for_track(const ClientSlot& slot, const storage::Database& db, const util::Uuid& account,
                 const util::Uuid& track, bool with_source);
std::optional<storage::rows::StructuredLyrics> lyrics_for_track(const remote::RemoteState& state,
                                                                const util::Uuid& account,
                                                                const util::Uuid& track,
                                                                bool with_source);

// The flow as the lyrics reads below this module take it (`DomainServices::remote_lyrics`).
catalog::RemoteLyrics remote_lookup(std::shared_ptr<const ClientSlot> slot, bool with_source);

} // namespace tarnwick::remote::lyrics
