#include "catalog/reapply.hpp"

#include <algorithm>
#include <tuple>

#include "catalog/apply.hpp"
#include "catalog/track_rows.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"

namespace tarnwick::catalog {

namespace {

// A participant row as stored and as compared.
struct ParticipantRow {
    std::string role;
    std::string artist_id;
    std::string sub_role;
    std::int64_t position = 0;
    std::optional<std::string> sort_name;

    friend bool operator==(const ParticipantRow&, const ParticipantRow&) = default;
};

std::vector<ParticipantRow> built_rows(const std::vector<Participant>& participants) {
    std::vector<ParticipantRow> rows;
    rows.reserve(participants.size());
    for (const auto& p : participants) {
        rows.push_back({std::string(storage::catalog::role_word(p.credit.role)),
                        p.artist_id.to_string(), p.credit.sub_role, p.credit.position,
                        p.credit.sort_name});
    }
    std::sort(rows.begin(), rows.end(), [](const ParticipantRow& a, const ParticipantRow& b) {
        return std::tie(a.role, a.position) < std::tie(b.role, b.position);
    });
    return rows;
}

std::vector<ParticipantRow> stored_rows(storage::Connection& tx, const std::string& track) {
    auto stmt = tx.cached("SELECT role, artist_id, sub_role, position, sort_name FROM "
                          "track_participant          WHERE track_id = ? ORDER BY role, position");
    stmt.bind(1, track);
    std::vector<ParticipantRow> rows;
    for (storage::Row row : stmt.rows()) {
        rows.push_back({storage::col_text(row, "role"), storage::col_text(row, "artist_id"),
                        storage::col_text(row, "sub_role"), storage::col_int(row, "position"),
                        storage::col_opt_text(row, "sort_name")});
    }
    return rows;
}

// The rows the participants leave once written in their order, the first of a key winning.
std::vector<ParticipantRow> kept_rows(const std::vector<Participant>& participants) {
    std::vector<ParticipantRow> rows;
    for (const auto& p : participants) {
        ParticipantRow row{std::string(storage::catalog::role_word(p.credit.role)),
                           p.artist_id.to_string(), p.credit.sub_role, p.credit.position,
                           p.credit.sort_name};
        const bool taken = std::any_of(rows.begin(), rows.end(), [&](const ParticipantRow& r) {
            return r.artist_id == row.artist_id && r.role == row.role && r.sub_role == row.sub_role;
        });
        if (!taken) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

bool holds(const std::vector<ParticipantRow>& rows, const ParticipantRow& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

} // namespace

std::vector<Participant> stored_participants(storage::Connection& connection,
                                             const util::Uuid& library_id,
                                             const util::Uuid& track_id,
                                             const CreditDecisionMap& decisions,
                                             const PidRules& rules) {
    auto stmt = connection.cached("SELECT role, sub_role, position, name, sort_name FROM "
                                  "track_credit          WHERE track_id = ? ORDER BY role, "
                                  "position");
    stmt.bind(1, track_id.to_string());
    std::vector<storage::catalog::TrackCredit> raw;
    for (storage::Row row : stmt.rows()) {
        const auto role = storage::catalog::role_from_word(storage::col_text(row, "role"));
        if (!role) {
            continue;
        }
        storage::catalog::TrackCredit credit;
        credit.role = *role;
        credit.sub_role = storage::col_text(row, "sub_role");
        credit.position = std::max<std::int64_t>(0, storage::col_int(row, "position"));
        credit.name = storage::col_text(row, "name");
        credit.sort_name = storage::col_opt_text(row, "sort_name");
        raw.push_back(std::move(credit));
    }
    const auto correction = credit_override(connection, track_id);
    return participants_from_credits(raw, correction.artists, decisions, library_id, rules);
}

ReappliedTrack reapply_track_credits(storage::Connection& transaction, const util::Uuid& library_id,
                                     const util::Uuid& track_id, const CreditDecisionMap& decisions,
                                     const PidRules& rules, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a track's credits are re-applied on the caller's transaction");
    auto& tx = transaction;
    const std::string track = track_id.to_string();
    ReappliedTrack out;
    std::optional<std::string> artist_display;
    {
        auto stmt = tx.cached("SELECT album_id, full_hash, artist_display FROM track WHERE id = ?");
        stmt.bind(1, track);
        if (!stmt.step()) {
            throw storage::Error("query returned no rows");
        }
        const storage::Row row = stmt.row();
        if (const auto album = storage::col_opt_text_view(row, "album_id")) {
            out.album_id = storage::decode_uuid(*album);
        }
        out.full_hash = storage::col_text(row, "full_hash");
        artist_display = storage::col_opt_text(row, "artist_display");
    }

    const auto participants = stored_participants(tx, library_id, track_id, decisions, rules);
    const auto stored = stored_rows(tx, track);
    if (stored == built_rows(participants)) {
        return out;
    }

    // Only the rows that change are deleted and written: a row rewritten unchanged still sets
    // off the listening summaries' triggers, whose first-artist case reads every play of the
    // artist's tracks (a split of 2,000 tracks held the write lock for a second).
    const auto wanted = kept_rows(participants);
    for (const auto& row : stored) {
        if (!holds(wanted, row)) {
            tx.cached("DELETE FROM track_participant WHERE track_id = ? AND artist_id = ? AND "
                      "role = ? AND sub_role = ?")
                .bind(1, track)
                .bind(2, row.artist_id)
                .bind(3, row.role)
                .bind(4, row.sub_role)
                .run();
        }
    }
    std::optional<util::Uuid> album_artist;
    const std::string library = library_id.to_string();
    std::vector<std::string> names;
    for (const auto& participant : participants) {
        const auto& credit = participant.credit;
        const util::Uuid artist = upsert_artist(tx, library_id, credit.name, now, rules);
        if (credit.role == storage::catalog::CreditRole::AlbumArtist && !album_artist) {
            album_artist = artist;
        }
        names.push_back(credit.name);
        // A row kept from before is left as it is.
        if (artist == participant.artist_id &&
            holds(stored,
                  {std::string(storage::catalog::role_word(credit.role)), artist.to_string(),
                   credit.sub_role, credit.position, credit.sort_name})) {
            continue;
        }
        insert_participant(tx, track, artist, library, credit);
    }

    if (out.album_id && album_artist) {
        tx.cached("UPDATE album SET album_artist_id = ?, updated_at = ? WHERE id = ?")
            .bind(1, album_artist->to_string())
            .bind(2, now)
            .bind(3, out.album_id->to_string())
            .run();
    }

    // The full-text row shares the track's rowid; the track id check keeps a row that another
    // track's rowid left behind from being taken for this one.
    if (const auto rowid = catalog::track_rowid(tx, track_id)) {
        tx.cached("UPDATE track_fts SET artists = ? WHERE rowid = ? AND track_id = ?")
            .bind(1, catalog::fts_artists(std::move(names), artist_display))
            .bind(2, *rowid)
            .bind(3, track)
            .run();
    }
    out.changed = true;
    return out;
}

} // namespace tarnwick::catalog
