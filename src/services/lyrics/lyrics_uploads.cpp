#include "services/lyrics/lyrics_uploads.hpp"

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "core/text_encoding.hpp"
#include "storage/decode.hpp"
#include "storage/lyrics/lyrics_formats.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <optional>

namespace tarnwick::services::lyrics {

namespace {

constexpr const char* kTrackSql =
    util::sql<"SELECT t.title, t.artist_display FROM track t ", catalog::kMemberJoin,
              " WHERE ", catalog::kVisibleToMember, " AND t.id=?">.data();
constexpr const char* kScannedSql = "SELECT source, lang, synced, content, position FROM "
                                    "track_lyrics WHERE track_id=? ORDER BY position";
constexpr const char* kUploadsSql =
    "SELECT format, content FROM track_lyrics_upload WHERE track_id=?";
constexpr const char* kUploadContentSql =
    "SELECT content FROM track_lyrics_upload WHERE track_id=? AND format=?";
constexpr const char* kStoreSql =
    "INSERT INTO track_lyrics_upload (track_id, library_id, format, lang, content, uploaded_by, "
    "uploaded_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (track_id, format) DO UPDATE SET "
    "lang=excluded.lang, content=excluded.content, uploaded_by=excluded.uploaded_by, "
    "uploaded_at=excluded.uploaded_at";
constexpr const char* kDeleteSql = "DELETE FROM track_lyrics_upload WHERE track_id=? AND format=?";
constexpr const char* kEditorSql =
    util::sql<"SELECT t.library_id, m.role FROM track t ", catalog::kMemberJoin,
              " WHERE t.id=? AND ", catalog::kVisibleToMember>.data();

// Sort keys of a gathered sheet, most significant first.
struct Keyed {
    int rank = 0;
    int tie = 0;
    std::int64_t position = 0;
    storage::rows::StructuredLyrics sheet;
};

struct Display {
    std::string title;
    std::optional<std::string> artist;
};

storage::rows::StructuredLyrics sheet_of(const Display& display, std::string lang, bool synced,
                                         std::vector<storage::lyrics::LyricsLine> lines,
                                         std::string source) {
    return storage::rows::StructuredLyrics{display.artist, display.title,    std::move(lang),
                                           synced,         std::move(lines), std::move(source)};
}

void gather_scanned(storage::Connection& conn, const util::Uuid& track, const Display& display,
                    std::vector<Keyed>& out) {
    auto stmt = conn.cached(kScannedSql);
    stmt.bind(1, track.to_string());
    for (const storage::Row row : stmt.rows()) {
        const std::string source = storage::col_text(row, "source");
        const bool synced = storage::col_int(row, "synced") != 0;
        auto lines = storage::lyrics::parse_lines(storage::col_text(row, "content"), synced);
        if (!storage::lyrics::has_words(lines)) {
            continue;
        }
        const std::int64_t position = storage::col_int(row, "position");
        std::string lang = storage::col_text(row, "lang");
        out.push_back(Keyed{synced ? 2 : 4, source == "embedded" ? 1 : 0, position,
                            sheet_of(display, std::move(lang), synced, std::move(lines), source)});
    }
}

void gather_uploads(storage::Connection& conn, const util::Uuid& track, const Display& display,
                    std::vector<Keyed>& out) {
    auto stmt = conn.cached(kUploadsSql);
    stmt.bind(1, track.to_string());
    for (const storage::Row row : stmt.rows()) {
        const auto format = storage::lyrics::parse_format(storage::col_text(row, "format"));
        if (!format) {
            continue;
        }
        auto parsed = storage::lyrics::parse_sheet(*format, storage::col_text(row, "content"));
        if (!parsed) {
            continue;
        }
        int rank = 3;
        int tie = 0;
        switch (*format) {
        case storage::lyrics::LyricsSheetFormat::ttml:
            rank = 0;
            break;
        case storage::lyrics::LyricsSheetFormat::lrc:
            rank = parsed->synced ? 1 : 3;
            tie = parsed->synced ? 0 : 1;
            break;
        case storage::lyrics::LyricsSheetFormat::txt:
            break;
        }
        const std::string source = "upload_" + std::string(storage::lyrics::format_name(*format));
        out.push_back(Keyed{rank, tie, 0,
                            sheet_of(display, std::move(parsed->lang), parsed->synced,
                                     std::move(parsed->line), source)});
    }
}

std::string file_stem(const std::vector<storage::rows::StructuredLyrics>& sheets) {
    if (sheets.empty()) {
        return "lyrics";
    }
    const std::string_view title = util::trim(sheets.front().displayTitle);
    const std::string_view artist =
        sheets.front().displayArtist ? util::trim(*sheets.front().displayArtist) : "";
    std::string stem =
        artist.empty() ? std::string(title) : std::string(artist) + " - " + std::string(title);
    return stem.empty() ? "lyrics" : stem;
}

std::optional<storage::lyrics::LyricsSheetFormat>
upload_format(const storage::rows::StructuredLyrics& sheet) {
    constexpr std::string_view prefix = "upload_";
    if (!sheet.source || !sheet.source->starts_with(prefix)) {
        return std::nullopt;
    }
    return storage::lyrics::parse_format(std::string_view(*sheet.source).substr(prefix.size()));
}

} // namespace

std::vector<storage::rows::StructuredLyrics> lyrics_sheets(const storage::Database& db,
                                                           const util::Uuid& account,
                                                           const util::Uuid& track,
                                                           const catalog::RemoteLyrics& remote) {
    std::vector<Keyed> gathered = catalog::guarded([&] {
        Display display;
        {
            auto conn = db.acquire();
            auto stmt = conn->cached(kTrackSql);
            stmt.bind(1, account.to_string()).bind(2, track.to_string());
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            display.title = storage::col_text(stmt.row(), "title");
            display.artist = storage::col_opt_text(stmt.row(), "artist_display");
        }
        std::vector<Keyed> sheets;
        {
            auto conn = db.acquire();
            gather_scanned(*conn, track, display, sheets);
        }
        {
            auto conn = db.acquire();
            gather_uploads(*conn, track, display, sheets);
        }
        return sheets;
    });
    std::stable_sort(gathered.begin(), gathered.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.rank, a.tie, a.position) < std::tie(b.rank, b.tie, b.position);
    });
    std::vector<storage::rows::StructuredLyrics> out;
    out.reserve(gathered.size());
    for (Keyed& keyed : gathered) {
        out.push_back(std::move(keyed.sheet));
    }
    if (out.empty() && remote) {
        if (auto found = remote(db, account, track)) {
            out.push_back(std::move(*found));
        }
    }
    return out;
}

LyricsFile lyrics_file(const storage::Database& db, const util::Uuid& account,
                       const util::Uuid& track,
                       std::optional<storage::lyrics::LyricsSheetFormat> format,
                       const catalog::RemoteLyrics& remote) {
    const auto sheets = lyrics_sheets(db, account, track, remote);
    const std::string stem = file_stem(sheets);
    if (!format) {
        if (sheets.empty()) {
            throw util::ServiceError::not_found();
        }
        format = upload_format(sheets.front());
        if (!format) {
            const storage::rows::StructuredLyrics& first = sheets.front();
            return first.synced
                       ? LyricsFile{stem + ".lrc", storage::lyrics::render_lrc(first.line)}
                       : LyricsFile{stem + ".txt", storage::lyrics::render_plain(first.line)};
        }
    }
    auto content = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kUploadContentSql);
        stmt.bind(1, track.to_string()).bind(2, std::string(storage::lyrics::format_name(*format)));
        return stmt.scalar_text();
    });
    if (!content) {
        throw util::ServiceError::not_found();
    }
    return LyricsFile{stem + "." + std::string(storage::lyrics::format_name(*format)),
                      std::move(*content)};
}

void store_upload(const storage::Database& db, const util::Uuid& account, const util::Uuid& track,
                  storage::lyrics::LyricsSheetFormat format, std::string_view bytes,
                  Deadline deadline) {
    // The caller's standing first: decoding and parsing a body costs several times its size, and
    // someone who may not edit the track gets none of that work done. The check is repeated in
    // the write transaction, where it decides.
    catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        require_editor(*conn, account, track);
    });
    if (bytes.empty()) {
        throw util::ServiceError::invalid();
    }
    // Decoded and parsed before the lock: a bad body never waits for other writers.
    std::string content = core::text_encoding::decode_text(bytes);
    const auto sheet = storage::lyrics::parse_sheet(format, content);
    if (!sheet) {
        throw util::ServiceError::invalid();
    }
    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        const util::Uuid library = require_editor(*tx, account, track);
        auto store = tx->cached(kStoreSql);
        store.bind(1, track.to_string()).bind(2, library.to_string());
        store.bind(3, std::string(storage::lyrics::format_name(format))).bind(4, sheet->lang);
        store.bind(5, content).bind(6, account.to_string()).bind(7, util::now_millis());
        store.run();
        tx.commit();
    });
}

void delete_upload(const storage::Database& db, const util::Uuid& account, const util::Uuid& track,
                   storage::lyrics::LyricsSheetFormat format, Deadline deadline) {
    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        require_editor(*tx, account, track);
        auto remove = tx->cached(kDeleteSql);
        remove.bind(1, track.to_string())
            .bind(2, std::string(storage::lyrics::format_name(format)));
        const bool removed = remove.run() > 0;
        tx.commit();
        if (!removed) {
            throw util::ServiceError::not_found();
        }
    });
}

util::Uuid require_editor(storage::Connection& transaction, const util::Uuid& account,
                          const util::Uuid& track) {
    return catalog::guarded([&] {
        auto stmt = transaction.cached(kEditorSql);
        stmt.bind(1, track.to_string()).bind(2, account.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const storage::Row row = stmt.row();
        const std::string role = storage::col_text(row, "role");
        if (role == storage::rows::library_role_text(storage::rows::LibraryRole::Listener)) {
            throw util::ServiceError::forbidden();
        }
        if (role != storage::rows::library_role_text(storage::rows::LibraryRole::Owner) &&
            role != storage::rows::library_role_text(storage::rows::LibraryRole::Manager)) {
            throw util::ServiceError::invalid();
        }
        return storage::col_uuid(row, "library_id");
    });
}

} // namespace tarnwick::services::lyrics
