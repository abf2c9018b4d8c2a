#include "services/playlists/playlist_files.hpp"

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "core/ascii.hpp"
#include "core/text_encoding.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/form_encoding.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::playlists {

namespace {

constexpr std::string_view kExtinf = "#EXTINF:";
constexpr std::string_view kPlaylist = "#PLAYLIST:";

// Matching compares path endings only, so neither a longer line nor more of a path's pieces can
// change what an entry resolves to; both bounds keep a hostile file's cost near its size.
constexpr std::size_t kMaxPathLine = 4096;
constexpr std::size_t kMaxComponents = 64;

// The lines of the text: split at LF, a CR right before the LF belonging to the line end; a
// final LF opens no further line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!last && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        visit(++number, line);
        start = end + 1;
    }
}

std::optional<std::string> extinf_title(std::string_view rest) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    return util::trimmed_non_empty(rest.substr(comma + 1));
}

} // namespace

std::string decode_percent(std::string_view text) {
    std::string out = util::percent_decoded(text);
    if (!util::is_valid_utf8(out)) {
        return std::string(text);
    }
    return out;
}

std::vector<std::string> entry_components(std::string_view text) {
    std::string_view path = text;
    if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        if (scheme != 4 || !core::ascii::iequals(text.substr(0, 4), "file")) {
            return {};
        }
        const std::string_view rest = text.substr(7);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return {};
        }
        path = rest.substr(slash + 1);
    }
    const std::string decoded = decode_percent(path);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find_first_of("\\/", start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        const std::string_view piece = std::string_view(decoded).substr(start, end - start);
        if (piece == "..") {
            if (!pieces.empty()) {
                pieces.pop_back();
            }
        } else if (!piece.empty() && piece != ".") {
            pieces.emplace_back(piece);
        }
        start = end + 1;
    }
    if (pieces.size() > kMaxComponents) {
        pieces.erase(pieces.begin(), pieces.end() - static_cast<std::ptrdiff_t>(kMaxComponents));
    }
    return pieces;
}

ParsedPlaylistFile parse(std::string_view body, std::size_t most_entries) {
    auto decoded = core::text_encoding::decode_text_with_encoding(body);
    ParsedPlaylistFile out;
    out.encoding = core::ascii::to_lower(decoded.encoding);
    std::optional<std::string> pending_title;
    for_each_line(decoded.text, [&](std::uint64_t number, std::string_view raw) {
        const std::string_view line = util::trim(raw);
        if (line.empty()) {
            return;
        }
        if (line.front() == '#') {
            if (line.starts_with(kExtinf)) {
                pending_title = extinf_title(line.substr(kExtinf.size()));
            } else if (line.starts_with(kPlaylist)) {
                if (auto name = util::trimmed_non_empty(line.substr(kPlaylist.size()))) {
                    out.name = std::move(name);
                }
            }
            return;
        }
        if (out.entries.size() >= most_entries) {
            throw TooManyEntries();
        }
        ImportEntry entry{number, std::string(line), {}, std::move(pending_title)};
        if (line.size() > kMaxPathLine) {
            entry.overlong = true;
        } else {
            entry.components = entry_components(line);
        }
        out.entries.push_back(std::move(entry));
        pending_title.reset();
    });
    return out;
}

namespace {

// A playlist's entries the reader can see, in playlist order, when the reader owns the playlist
// or it is public and its owner's account is not disabled. Binds: the reader twice, the playlist.
constexpr std::string_view kExportTracksSql = util::sql<
    "SELECT t.relative_path, COALESCE(ovr.title, t.title) AS title, t.artist_display, "
    "t.duration_ms FROM playlist_track pt JOIN playlist p ON p.id=pt.playlist_id JOIN account a "
    "ON a.id=p.owner_user_id JOIN track t ON t.id=pt.track_id ",
    catalog::kMemberJoin, " LEFT JOIN track_override ovr ON ovr.track_id=t.id WHERE ",
    catalog::kVisibleToMember,
    " AND (p.owner_user_id=? OR (p.public=1 AND a.disabled=0)) AND p.id=? ORDER BY pt.position">;

} // namespace

std::string m3u_text(std::string_view text) {
    std::string flat(text);
    for (char& c : flat) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return std::string(util::trim(flat));
}

std::string render_m3u(std::string_view name, const std::vector<ExportRow>& rows) {
    std::string out = "#EXTM3U\n#PLAYLIST:";
    out += m3u_text(name);
    out += '\n';
    for (const ExportRow& row : rows) {
        out += "#EXTINF:";
        out += std::to_string(std::max<std::int64_t>(row.duration_ms, 0) / 1000);
        out += ',';
        const std::string_view artist =
            row.artist_display ? util::trim(*row.artist_display) : std::string_view();
        if (!artist.empty()) {
            out += m3u_text(artist);
            out += " - ";
        }
        out += m3u_text(row.title);
        out += "\n./";
        util::append_percent_encoded(out, m3u_text(row.relative_path),
                                     [](unsigned char c) { return c != '%'; });
        out += '\n';
    }
    return out;
}

ExportedPlaylist export_playlist_file(const storage::Database& db, const util::Uuid& reader,
                                      const util::Uuid& playlist, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        const std::string reader_text = reader.to_string();
        const std::string playlist_text = playlist.to_string();
        ExportedPlaylist out;
        {
            auto stmt = conn->cached(
                "SELECT p.name FROM playlist p JOIN account a ON a.id=p.owner_user_id WHERE "
                "(p.owner_user_id=? OR (p.public=1 AND a.disabled=0)) AND p.id=?");
            stmt.bind(1, reader_text).bind(2, playlist_text);
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            out.name = storage::col_text(stmt.row(), "name");
        }
        auto stmt = conn->cached(kExportTracksSql);
        stmt.bind(1, reader_text).bind(2, reader_text).bind(3, playlist_text);
        const auto rows = storage::collect_rows<ExportRow>(stmt, [](const storage::Row& row) {
            return ExportRow{
                storage::col_text(row, "relative_path"), storage::col_text(row, "title"),
                storage::col_opt_text(row, "artist_display"), storage::col_int(row, "duration_ms")};
        });
        out.body = render_m3u(out.name, rows);
        return out;
    });
}

} // namespace tarnwick::services::playlists
