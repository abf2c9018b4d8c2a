#include "catalog/track_rows.hpp"

#include <algorithm>

#include "catalog/apply.hpp"
#include "util/assert.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

#include <unordered_set>

namespace tarnwick::catalog {

namespace {

void write_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        json::write_string(out, *text);
    } else {
        json::write_null(out);
    }
}

void write_lyrics(storage::Connection& tx, const TrackDetails& d, const std::string& track,
                  const std::string& library) {
    if (!d.fresh) {
        tx.cached("DELETE FROM track_lyrics WHERE track_id = ?").bind(1, track).run();
    }
    std::int64_t position = 0;
    if (d.fresh && d.held != nullptr) {
        for (const auto& entry : d.lyrics) {
            d.held->lyrics.add(track, library, position++, entry.source, entry.lang, entry.synced,
                               entry.content);
        }
        return;
    }
    for (const auto& entry : d.lyrics) {
        tx.cached("INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
                  "content) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, track)
            .bind(2, library)
            .bind(3, position++)
            .bind(4, entry.source)
            .bind(5, entry.lang)
            .bind(6, entry.synced)
            .bind(7, entry.content)
            .run();
    }
}

void write_raw_credits(storage::Connection& tx, const TrackDetails& d, const std::string& track,
                       const std::string& library) {
    if (!d.fresh) {
        tx.cached("DELETE FROM track_credit WHERE track_id = ?").bind(1, track).run();
    }
    if (d.fresh && d.held != nullptr) {
        for (const auto& credit : d.raw_credits) {
            d.held->credits.add(track, library, storage::catalog::role_word(credit.role),
                                credit.sub_role, credit.position, util::trim(credit.name),
                                credit.sort_name);
        }
        return;
    }
    for (const auto& credit : d.raw_credits) {
        tx.cached("INSERT OR IGNORE INTO track_credit                (track_id, library_id, role, "
                  "sub_role, position, name, sort_name)              VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, track)
            .bind(2, library)
            .bind(3, storage::catalog::role_word(credit.role))
            .bind(4, credit.sub_role)
            .bind(5, credit.position)
            .bind(6, util::trim(credit.name))
            .bind(7, credit.sort_name)
            .run();
    }
}

void write_participants(storage::Connection& tx, const TrackDetails& d, const std::string& track,
                        const std::string& library, const PidRules& rules, std::int64_t now) {
    if (!d.fresh) {
        tx.cached("DELETE FROM track_participant WHERE track_id = ?").bind(1, track).run();
    }
    for (const auto& participant : d.participants) {
        const auto& credit = participant.credit;
        const auto index = static_cast<std::size_t>(credit.position);
        util::Uuid artist;
        if (credit.role == storage::catalog::CreditRole::Artist) {
            artist = d.artist_ids.at(index);
        } else if (credit.role == storage::catalog::CreditRole::AlbumArtist) {
            artist = d.album_artist_ids.at(index);
        } else {
            artist = upsert_artist(tx, d.library_id, credit.name, now, rules, d.written);
        }
        if (d.fresh && d.held != nullptr) {
            d.held->participants.add(track, artist.to_string(), library,
                                     storage::catalog::role_word(credit.role), credit.sub_role,
                                     credit.position, credit.sort_name);
            continue;
        }
        insert_participant(tx, track, artist, library, credit);
    }
}

void write_genre_links(storage::Connection& tx, const TrackDetails& d, const std::string& track,
                       const std::string& library) {
    if (!d.fresh) {
        tx.cached("DELETE FROM track_genre WHERE track_id = ?").bind(1, track).run();
    }
    if (d.fresh && d.held != nullptr) {
        for (const auto& genre : d.genre_ids) {
            d.held->genres.add(track, genre.to_string(), library);
        }
        return;
    }
    for (const auto& genre : d.genre_ids) {
        tx.cached("INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, ?, ?) ON "
                  "CONFLICT (track_id, genre_id) DO NOTHING")
            .bind(1, track)
            .bind(2, genre.to_string())
            .bind(3, library)
            .run();
    }
}

} // namespace

void write_track_details(storage::Connection& transaction, const TrackDetails& details,
                         const PidRules& rules, std::int64_t now, std::vector<FtsRow>* held_fts) {
    TW_ASSERT(transaction.in_transaction(),
              "a track's dependent rows are deleted and written again in one transaction");
    const std::string track = details.track_id.to_string();
    const std::string library = details.library_id.to_string();
    write_lyrics(transaction, details, track, library);
    write_raw_credits(transaction, details, track, library);
    write_participants(transaction, details, track, library, rules, now);
    write_genre_links(transaction, details, track, library);

    std::vector<std::string> names;
    names.reserve(details.participants.size());
    for (const auto& participant : details.participants) {
        names.push_back(participant.credit.name);
    }
    const auto rowid = details.rowid ? details.rowid : track_rowid(transaction, details.track_id);
    if (!rowid) {
        throw storage::Error("query returned no rows");
    }
    FtsRow row{*rowid,
               track,
               library,
               std::string(details.fts_title),
               details.album_title,
               fts_artists(std::move(names), details.artist_display),
               details.genre_display,
               details.fresh};
    if (held_fts != nullptr) {
        held_fts->push_back(std::move(row));
        return;
    }
    write_fts_row(transaction, row);
}

void insert_participant(storage::Connection& transaction, const std::string& track,
                        const util::Uuid& artist, const std::string& library,
                        const storage::catalog::TrackCredit& credit) {
    transaction
        .cached("INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
                "position, sort_name) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (track_id, "
                "artist_id, role, sub_role) DO NOTHING")
        .bind(1, track)
        .bind(2, artist.to_string())
        .bind(3, library)
        .bind(4, storage::catalog::role_word(credit.role))
        .bind(5, credit.sub_role)
        .bind(6, credit.position)
        .bind(7, credit.sort_name)
        .run();
}

void write_held_details(storage::Connection& transaction, HeldDetails& held) {
    TW_ASSERT(transaction.in_transaction(),
              "held lyrics, credits and participants land in the transaction of their tracks");
    write_held_tracks(transaction, held);
    held.lyrics.sort_by_first_value();
    held.lyrics.write(transaction);
    held.credits.sort_by_first_value();
    held.credits.write(transaction);
    held.participants.sort_by_first_value();
    held.participants.write(transaction);
}

void write_held_tracks(storage::Connection& transaction, HeldDetails& held) {
    held.tracks.write(transaction);
    held.genres.write(transaction);
    held.next_track_rowid.reset();
}

std::string fts_artists(std::vector<std::string> names, const std::optional<std::string>& display) {
    // std::string compares bytes as unsigned char: the UTF-8 byte order, prefixes first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (display) {
        names.push_back(*display);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        out += names[i];
    }
    return out;
}

std::optional<std::int64_t> track_rowid(storage::Connection& connection,
                                        const util::Uuid& track_id) {
    return connection.cached("SELECT rowid FROM track WHERE id = ?")
        .bind(1, track_id.to_string())
        .scalar_int();
}

void write_fts_row(storage::Connection& transaction, const FtsRow& row) {
    TW_ASSERT(transaction.in_transaction(), "a full-text row is replaced in one transaction");
    transaction.cached("DELETE FROM track_fts WHERE rowid = ?").bind(1, row.rowid).run();
    transaction
        .cached("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                "genres) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, row.rowid)
        .bind(2, row.track_id)
        .bind(3, row.library_id)
        .bind(4, row.title)
        .bind(5, row.album)
        .bind(6, row.artists)
        .bind(7, row.genres)
        .run();
}

void write_fts_rows(storage::Connection& transaction, std::vector<FtsRow>& rows) {
    if (rows.empty()) {
        return;
    }
    // The rows as one JSON array of arrays, the last of each rowid only, in rowid order of
    // arrival; and the rowids alone for the delete, but for those of new tracks only (a new
    // track has no row to delete, and the search index looked each one up for nothing).
    std::unordered_set<std::int64_t> taken;
    std::string ids = "[";
    std::string values = "[";
    bool any_old = false;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (!row->fresh) {
            ids += any_old ? "," : "";
            json::write_i64(ids, row->rowid);
            any_old = true;
        }
        if (!taken.insert(row->rowid).second) {
            continue;
        }
        if (taken.size() > 1) {
            values += ',';
        }
        values += '[';
        json::write_i64(values, row->rowid);
        values += ',';
        json::write_string(values, row->track_id);
        values += ',';
        json::write_string(values, row->library_id);
        values += ',';
        json::write_string(values, row->title);
        values += ',';
        write_optional_text(values, row->album);
        values += ',';
        json::write_string(values, row->artists);
        values += ',';
        write_optional_text(values, row->genres);
        values += ']';
    }
    ids += ']';
    values += ']';
    rows.clear();
    if (any_old) {
        transaction.cached("DELETE FROM track_fts WHERE rowid IN (SELECT value FROM json_each(?))")
            .bind(1, ids)
            .run();
    }
    transaction
        .cached("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                "genres) SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3, value ->> 4, "
                "value ->> 5, value ->> 6 FROM json_each(?) ORDER BY value ->> 0")
        .bind(1, values)
        .run();
}

} // namespace tarnwick::catalog
