#include "storage/metadata/metadata_store.hpp"

#include "storage/accounts/account_store.hpp"
#include "storage/catalog/library_events.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"

namespace tarnwick {

namespace storage::metadata {

namespace {

LyricsLookupOutcome parse_outcome(std::string_view text) {
    if (text == "hit") {
        return LyricsLookupOutcome::Hit;
    }
    if (text == "miss") {
        return LyricsLookupOutcome::Miss;
    }
    if (text == "instrumental") {
        return LyricsLookupOutcome::Instrumental;
    }
    throw storage::DecodeError::decode("unknown lyrics outcome " + std::string(text));
}

// Runs one of the fill statements (bound: hash, now, name, hash, hash, name, hash) and records
// an event for every row it changed.
void fill(storage::Connection& transaction, std::string_view sql, std::string_view name,
          std::string_view hash, std::int64_t now) {
    std::vector<std::pair<std::string, std::string>> changed;
    {
        auto stmt = transaction.cached(sql);
        stmt.bind(1, hash).bind(2, now).bind(3, name).bind(4, hash).bind(5, hash);
        stmt.bind(6, name).bind(7, hash);
        for (storage::Row row : stmt.rows()) {
            changed.emplace_back(storage::col_text(row, "id"),
                                 storage::col_text(row, "library_id"));
        }
    }
    record_artist_events(transaction, changed, now);
}

} // namespace

std::optional<LyricsLookupRow> read_lyrics_lookup(const storage::Database& db,
                                                  std::string_view provider,
                                                  std::string_view lookup_key) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT outcome, synced_lyrics, plain_lyrics, fetched_at, "
                             "expires_at FROM lyrics_lookup WHERE provider = ? AND lookup_key = ?");
    stmt.bind(1, provider).bind(2, lookup_key);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    LyricsLookupRow out;
    out.outcome = parse_outcome(storage::col_text(row, "outcome"));
    out.synced_lyrics = storage::col_opt_text(row, "synced_lyrics");
    out.plain_lyrics = storage::col_opt_text(row, "plain_lyrics");
    out.fetched_at = storage::col_int(row, "fetched_at");
    out.expires_at = storage::col_int(row, "expires_at");
    return out;
}

void set_artist_artwork(storage::Connection& transaction, std::string_view canonical_name,
                        std::string_view image_hash, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a portrait and its change events are written in one transaction");
    fill(transaction,
         "UPDATE artist SET artwork_hash = ?, updated_at = ? WHERE canonical_name = ? AND "
         "artwork_hash IS NOT ? AND EXISTS (SELECT 1 FROM artwork WHERE artwork.hash = ?) AND "
         "EXISTS (SELECT 1 FROM metadata_artist WHERE name_canonical = ? AND image_hash = ?) "
         "RETURNING id, library_id",
         canonical_name, image_hash, now);
}

void set_artist_fanart(storage::Connection& transaction, std::string_view canonical_name,
                       const std::optional<std::string>& fanart_hash, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a banner and its change events are written in one transaction");
    if (!fanart_hash) {
        return;
    }
    fill(transaction,
         "UPDATE artist SET fanart_hash = ?, updated_at = ? WHERE canonical_name = ? AND "
         "fanart_hash IS NOT ? AND EXISTS (SELECT 1 FROM artwork WHERE artwork.hash = ?) AND "
         "EXISTS (SELECT 1 FROM metadata_artist WHERE name_canonical = ? AND fanart_hash = ?) "
         "RETURNING id, library_id",
         canonical_name, *fanart_hash, now);
}

void record_artist_events(storage::Connection& transaction,
                          const std::vector<std::pair<std::string, std::string>>& rows,
                          std::int64_t now) {
    for (const auto& [id, library_id] : rows) {
        const util::Uuid artist = storage::decode_uuid(id);
        const util::Uuid library = storage::decode_uuid(library_id);
        catalog::record_library_event(transaction, library, "artist", artist, "upsert", "{}", now,
                                      std::nullopt);
    }
}

} // namespace storage::metadata

namespace storage::libraries {

FlagChange set_accepts_uploads(storage::Connection& transaction, const util::Uuid& actor,
                               const util::Uuid& library_id, bool wanted, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "the uploads flag and its audit row are written in one transaction");
    const std::string id = library_id.to_string();
    std::optional<bool> current;
    {
        auto stmt = transaction.cached("SELECT accepts_uploads FROM library WHERE id=?");
        stmt.bind(1, id);
        if (stmt.step()) {
            current = storage::col_flag(stmt.row(), "accepts_uploads");
        }
    }
    if (!current) {
        return FlagChange::NoSuchLibrary;
    }
    if (*current == wanted) {
        return FlagChange::Unchanged;
    }
    {
        auto stmt = transaction.cached("UPDATE library SET accepts_uploads=? WHERE id=?");
        stmt.bind(1, wanted ? 1 : 0).bind(2, id);
        stmt.run();
    }
    storage::insert_audit_event(
        transaction,
        {actor, wanted ? audit_kind::library_uploads_opened : audit_kind::library_uploads_closed,
         library_id, now});
    return FlagChange::Changed;
}

bool set_member(storage::Connection& transaction, const util::Uuid& actor,
                const util::Uuid& library_id, const util::Uuid& user_id, std::string_view role,
                std::int64_t now, bool keep_owner_row) {
    TW_ASSERT(transaction.in_transaction(),
              "a membership and its audit row are written in one transaction");
    auto stmt = transaction.cached(
        "INSERT INTO library_member (library_id, user_id, role, created_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (library_id, user_id) DO UPDATE SET role = excluded.role WHERE ? = 0 OR "
        "library_member.role <> 'owner'");
    stmt.bind(1, library_id.to_string())
        .bind(2, user_id.to_string())
        .bind(3, role)
        .bind(4, now)
        .bind(5, keep_owner_row ? 1 : 0);
    if (stmt.run() == 0) {
        return false;
    }
    storage::insert_audit_event(transaction,
                                {actor, audit_kind::library_member_set, library_id, now});
    return true;
}

bool remove_member(storage::Connection& transaction, const util::Uuid& actor,
                   const util::Uuid& library_id, const util::Uuid& user_id, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a membership's removal and its audit row are written in one transaction");
    auto stmt = transaction.cached(
        "DELETE FROM library_member WHERE library_id = ? AND user_id = ? AND role != 'owner'");
    stmt.bind(1, library_id.to_string()).bind(2, user_id.to_string());
    if (stmt.run() != 1) {
        return false;
    }
    storage::insert_audit_event(transaction,
                                {actor, audit_kind::library_member_removed, library_id, now});
    return true;
}

std::vector<LibraryMember>
members_seen_by(const storage::Database& db,
                std::optional<std::chrono::steady_clock::time_point> deadline,
                const util::Uuid& library_id, const util::Uuid& viewer) {
    auto conn = db.acquire(deadline);
    auto stmt = conn->cached(
        "SELECT m.user_id, a.username, m.role, m.created_at FROM library_member m JOIN "
        "account a ON a.id = m.user_id WHERE m.library_id = ? AND EXISTS (SELECT 1 FROM "
        "library_member self WHERE self.library_id = m.library_id AND self.user_id = ?) "
        "ORDER BY a.username COLLATE NOCASE");
    stmt.bind(1, library_id.to_string()).bind(2, viewer.to_string());
    std::vector<LibraryMember> members;
    for (storage::Row row : stmt.rows()) {
        members.push_back({storage::decode_uuid(storage::col_text(row, "user_id")),
                           storage::col_text(row, "username"), storage::col_text(row, "role"),
                           storage::col_int(row, "created_at")});
    }
    return members;
}

bool library_exists(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    const util::Uuid& library_id) {
    auto conn = db.acquire(deadline);
    return conn->cached("SELECT 1 FROM library WHERE id = ?")
        .bind(1, library_id.to_string())
        .scalar_int()
        .has_value();
}

} // namespace storage::libraries

} // namespace tarnwick
