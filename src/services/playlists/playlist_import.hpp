#pragma once

// Importing a playlist file: every entry is resolved to one available track of the caller's
// libraries, first by the longest matching tail of its path among the tracks sharing its file
// name, then, for an entry whose file name matches no track, by the artist and title of its
// `#EXTINF` text. Two catalogue statements however long the file is. The resolved tracks become
// a new playlist through the journalled create (so an import replays by operation id); a dry run
// writes nothing. Entries that stay unresolved are reported, never a failure.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/playlists/playlists.hpp"

namespace tarnwick::services::playlists {

// A track whose file name matches an entry's, with its relative path's pieces folded to ASCII
// lower case.
struct Candidate {
    util::Uuid id;
    std::vector<std::string> components;
};

// Candidates by file name folded to ASCII lower case.
using FileNameIndex = std::unordered_map<std::string, std::vector<Candidate>>;

struct PathMatch {
    enum class Kind { Match, Ambiguous, NotAPath, NoMatch };
    Kind kind = Kind::NoMatch;
    util::Uuid track; // Match only
};

// A relative path's pieces ("/"-separated, empty ones dropped), folded to ASCII lower case.
std::vector<std::string> path_components(std::string_view relative_path);

// The entry's pieces (folded) against the candidates of its file name: the unique candidate
// sharing the longest tail wins; several sharing it are ambiguous.
PathMatch match_path_suffix(const std::vector<std::string>& components, const FileNameIndex& index);

struct ImportRequest {
    std::vector<util::Uuid> library_ids{}; // empty: every library of the caller
    std::optional<std::string> name{};     // the query's name, untrimmed
    std::string_view body{};
    bool dry_run = false;
};

// Reads, resolves and (unless a dry run) creates. Invalid for a file of more than 10,000
// entries and for a missing or overlong name, before any lookup.
storage::rows::PlaylistImport import_playlist_file(const services::ServiceState& state,
                                                   const user_data::Operation& operation,
                                                   const ImportRequest& request,
                                                   Deadline deadline = {});

// The credit key of an `#EXTINF` text "Artist - Title" (split at the first " - ", both sides
// trimmed and non-empty): artist, a line feed, title; nothing otherwise.
std::optional<std::string> next_artist_title(const std::optional<std::string>& title);

} // namespace tarnwick::services::playlists
