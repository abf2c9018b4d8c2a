#pragma once

// Playlist files: reading M3U and M3U8 bytes of any encoding into entries (the import's input),
// and writing one playlist as extended M3U (the export). The export's files read back: their
// "./" prefix, "%25" for "%", "#PLAYLIST:" line and "#EXTINF:" text are all understood here.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/playlists/playlists.hpp"

namespace tarnwick::services::playlists {

// One entry line of a file.
struct ImportEntry {
    std::uint64_t line = 0;              // 1-based, every line of the decoded text counted
    std::string text;                    // the line as written, trimmed
    std::vector<std::string> components; // the path's pieces as written; empty: no file path
    std::optional<std::string> title;    // the `#EXTINF` text before it
    bool overlong = false;               // longer than any path: never resolved, never split
};

struct ParsedPlaylistFile {
    std::vector<ImportEntry> entries;
    std::optional<std::string> name; // the last non-blank `#PLAYLIST:`
    std::string encoding;            // the WHATWG name in ASCII lower case
};

// The file holds more entry lines than the reader was allowed.
class TooManyEntries : public std::runtime_error {
public:
    TooManyEntries() : std::runtime_error("the playlist file has too many entries") {}
};

// Reads the bytes (never fails on their content); throws TooManyEntries at the first entry
// line past `most_entries`.
ParsedPlaylistFile parse(std::string_view body, std::size_t most_entries);

// "%XX" escapes decoded; the text unchanged when the decoded bytes are not UTF-8.
std::string decode_percent(std::string_view text);

// The path pieces an entry names: a `file://` URL loses its host, any other URL has none;
// percent-decoded, split at "\" and "/", "." and empty pieces dropped, ".." popping; only the
// last 64 pieces are kept.
std::vector<std::string> entry_components(std::string_view text);

// One line's text: tabs, line feeds and carriage returns become spaces, then white space is
// trimmed at both ends.
std::string m3u_text(std::string_view text);

// What the export writes of one entry.
struct ExportRow {
    std::string relative_path;
    std::string title;
    std::optional<std::string> artist_display;
    std::int64_t duration_ms = 0;
};

// The extended M3U text: "#EXTM3U", "#PLAYLIST:<name>", then "#EXTINF:<seconds>,<display>" and
// "./<path>" per row; LF line ends, no byte-order mark.
std::string render_m3u(std::string_view name, const std::vector<ExportRow>& rows);

struct ExportedPlaylist {
    std::string name; // as stored
    std::string body;
};

// A playlist the reader may read, with the entries it can play, in stored order.
ExportedPlaylist export_playlist_file(const storage::Database& db, const util::Uuid& reader,
                                      const util::Uuid& playlist, Deadline deadline = {});

} // namespace tarnwick::services::playlists
