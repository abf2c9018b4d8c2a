#pragma once

// Catalogue identity: album ids, artist ids and track relocation hints are digests of values the
// configured rules take from a file's tags (or from a bare artist name), always together with
// the library id, so the same album met again keeps its id and two libraries never share one.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/extracted_track.hpp"
#include "config/config.hpp"
#include "storage/catalog/track_credit.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

namespace tarnwick::catalog {

// Artist ids already worked out, by library id and trimmed name: a scan meets each artist's
// name once a credit of every file, and the digest of its rule was most of a credit's C++. Kept
// by one thread for the life of one run of writes (a scan) and dropped with it.
using ArtistIdMemo = std::unordered_map<std::string, util::Uuid>;
// The most ids a memo holds: past it, it starts again empty, so that a library of ever new names
// costs a scan a few megabytes at most, not one entry a credit.
inline constexpr std::size_t artist_id_memo_limit = 65536;

// The three rules in force, as the configuration parsed them.
struct PidRules {
    const config::PidSpec& album;
    const config::PidSpec& track;
    const config::PidSpec& artist;
    // When set, `artist_pid` answers from it and adds what it works out; the rules never change
    // while a process runs, so an id once worked out stays right.
    ArtistIdMemo* artist_ids = nullptr;

    static PidRules of(const storage::Database& db);
};

// What a rule is evaluated over: a file (with its folder, number texts and album artist name),
// or a bare artist name (`track` null).
struct PidContext {
    const catalog::ExtractedTrack* track = nullptr;
    std::string folder;
    std::string disc_number;
    std::string track_number;
    std::optional<std::string> album_artist_name;
    std::string artist_name; // over a bare name only

    static PidContext over_name(std::string_view name);
};

// MD5 over the parts, each followed by U+200B (the last one too), marked as a version 8 UUID.
util::Uuid pid_digest(std::span<const std::string_view> parts);
util::Uuid pid_digest_one(std::string_view part);

// The typographic fold of dashes, double and single quotation marks and primes to their ASCII
// forms; every other character passes unchanged.
std::string str_clear(std::string_view text);

// The value of a rule over a context: the first alternative with a non-empty term, its term
// values joined with backslashes (empty ones keep their separators); "" when none has one.
std::string evaluate_pid_rule(const config::PidSpec& rule, const config::PidSpec& album_rule,
                              const PidContext& context);

// The album artist name of a file: its album-artist tag as extracted when it is not blank,
// otherwise its album-artist credits by position joined with "; ", or nothing.
std::optional<std::string>
album_artist_name(const catalog::ExtractedTrack& track,
                  const std::vector<storage::catalog::TrackCredit>& credits);

PidContext pid_file_context(const catalog::ExtractedTrack& track,
                            std::optional<std::string> album_artist_name);

util::Uuid album_pid(const PidRules& rules, const util::Uuid& library_id,
                     const PidContext& context);
// The artist id of a name; callers pass the name trimmed.
util::Uuid artist_pid(const PidRules& rules, const util::Uuid& library_id, std::string_view name);
// The relocation hint of a file whose context is already built.
util::Uuid track_pid(const PidRules& rules, const util::Uuid& library_id,
                     const PidContext& context);
// The relocation hint of a file, its credits and context derived from its tags.
util::Uuid track_pid(const PidRules& rules, const util::Uuid& library_id,
                     const catalog::ExtractedTrack& track);

} // namespace tarnwick::catalog
