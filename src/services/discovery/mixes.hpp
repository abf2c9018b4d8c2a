#pragma once

// The daily mixes of an account: which mixes it has today, and the tracks of one. Nothing is
// stored: each is selected from the account's listens, stars and libraries, ordered by a seed
// that changes at the listener's local midnight. The listing, its offers and each mix's tracks
// are remembered (catalog/remembered.hpp) until a commit writes a table their statements read,
// and only for the moments of the clock at which they hold: the listener's day, and the windows
// of the last 30 and 90 days up to the next stored time (a play, a star, a track's arrival) that
// would enter or leave one. Everything here only reads; failures are `ServiceError`s (Database
// for a statement, row or pool failure, NotFound for a mix that does not exist or holds nothing,
// Invalid for a query out of range).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/remembered.hpp"
#include "storage/database.hpp"
#include "storage/mixes/mixes.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

namespace tarnwick::services::discovery {

// The validated query of the mixes endpoints.
struct MixOptions {
    std::vector<util::Uuid> libraries;   // the one named library, or empty for all of the account's
    std::int64_t limit = 50;             // 1..100
    std::int32_t utc_offset_minutes = 0; // -840..840
};

// The query with its defaults; Invalid when `limit` is outside 1..100 or the offset outside
// -840..840. A library the account is not a member of is no error: nothing in it is visible.
MixOptions into_options(const json::MixQuery& query);

// One track of a built mix.
struct MixTrack {
    util::Uuid id;
    std::optional<std::string> artwork_hash;
    std::string artist_key; // the first credited artist's canonical name, else artist_display,
                            // else the id text
    friend bool operator==(const MixTrack&, const MixTrack&) = default;
};

// The kind a mix id names, or nothing: the four fixed ids byte for byte, "genre:" with a text
// whose canonical form is not empty, "decade:" with a signed decimal year in 1000..2990 that is
// a multiple of 10 (leading zeros and a sign allowed).
std::optional<storage::mixes::MixKind> parse_mix_id(std::string_view text);

using Seed = std::array<std::uint8_t, 32>;

// The listener's day: floor((now + offset) / one day), counted from 1970-01-01.
std::int64_t local_day(std::int64_t now_ms, std::int32_t utc_offset_minutes);
// BLAKE3 of "tarnwick-mix\0", the account's 16 bytes, the mix id, "\0" and the day (i64 LE).
Seed mix_seed(const util::Uuid& account, const storage::mixes::MixKind& kind, std::int64_t day);
// The first four seed bytes as eight lower-case hexadecimal characters.
std::string seed_pivot(const Seed& seed);

// The tracks of one mix at `now_ms`, at most `options.limit`, possibly none.
std::vector<MixTrack> build_mixes(storage::Connection& conn, const util::Uuid& account,
                                  const storage::mixes::MixKind& kind, const MixOptions& options,
                                  std::int64_t now_ms);

// The moments around `now_ms` at which `build_mixes` selects the same tracks while the tables it
// reads are unchanged: always for most played, the listener's day for the seeded kinds, and for
// the windowed ones (forgotten favourites, recently added) up to the moments their cut-offs
// pass the nearest stored times on either side.
catalog::Moments mix_moments(storage::Connection& conn, const util::Uuid& account,
                             const storage::mixes::MixKind& kind, const MixOptions& options,
                             std::int64_t now_ms);

// The moments around `now_ms` at which the genres and decades offered are the same while the
// tables they read are unchanged: within the UTC day their per-day sums start at, and while the
// window of 90 days passes none of the account's listens.
catalog::Moments offer_moments(storage::Connection& conn, const util::Uuid& account,
                               std::int64_t now_ms);

// Keeps at most max(limit / 10, 2) tracks per artist key and at most `limit` tracks, then
// reorders them so that, where it can, no two neighbours share an artist key.
std::vector<MixTrack> spread_artists(const std::vector<MixTrack>& ordered, std::int64_t limit);

// The summary of a built mix; `genre` is the display name of a genre mix.
storage::mixes::MixSummary mix_summary(const storage::mixes::MixKind& kind,
                                       std::optional<std::string> genre,
                                       const std::vector<MixTrack>& tracks);

// A mix the listing offers, with the display name of a genre mix.
struct OfferedMix {
    storage::mixes::MixKind kind;
    std::optional<std::string> genre;
};

// Up to three genre mixes and up to two decade mixes, ranked by the account's listens of the
// last 90 days, then by track count.
std::vector<OfferedMix> genre_candidates(storage::Connection& conn, const util::Uuid& account,
                                         const MixOptions& options, std::int64_t now_ms);
std::vector<OfferedMix> decade_candidates(storage::Connection& conn, const util::Uuid& account,
                                          const MixOptions& options, std::int64_t now_ms);

// Where the listing and a mix come from: the answers remembered as said above, or selected
// afresh (the same answer, which the consistency tests compare).
enum class Source : std::uint8_t { Kept, Fresh };

// Today's mixes in listing order, empty ones left out.
std::vector<storage::mixes::MixSummary> list_mixes(const storage::Database& db,
                                                   const util::Uuid& account,
                                                   const MixOptions& options, std::int64_t now_ms,
                                                   Source source = Source::Kept);

// One mix with its songs.
struct Mix {
    storage::mixes::MixSummary summary;
    std::vector<storage::rows::SongItem> songs;
};

// NotFound for a text that is no mix id, a genre none of the account's libraries has, or an
// empty mix.
Mix load_mix(const storage::Database& db, const util::Uuid& account, std::string_view mix_id,
             const MixOptions& options, std::int64_t now_ms, Source source = Source::Kept);

} // namespace tarnwick::services::discovery
