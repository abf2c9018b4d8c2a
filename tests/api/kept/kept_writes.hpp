#pragma once

// The random writes the kept-answer tests share (storage/kept_answers_harness.hpp runs them): the
// marks of one account on a random track, album or artist, a playlist's new entry, a membership
// that comes and goes, and the writes of one statement at one row drawn from a list.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "storage/kept_answers_harness.hpp"

namespace tarnwick::kept_test {

// The rows the marks fall on, and the clock their moments come from. The lists and the clock
// are the test's own: they outlive the writes.
struct Marks {
    reads_test::Catalogue& cat;
    const util::Uuid& account;
    const std::vector<util::Uuid>& tracks;
    const std::vector<util::Uuid>& albums;
    const std::vector<util::Uuid>& artists;
    std::int64_t& clock;

    // A track, an album or an artist, one kind as likely as another; `type` names the kind.
    util::Uuid entity(std::mt19937& random, std::string& type) const {
        const int which = std::uniform_int_distribution<int>(0, 2)(random);
        type = which == 0 ? "track" : which == 1 ? "album" : "artist";
        return which == 0   ? pick(random, tracks)
               : which == 1 ? pick(random, albums)
                            : pick(random, artists);
    }

    Write star() const {
        return [*this](std::mt19937& random) {
            std::string type;
            const util::Uuid id = entity(random, type);
            cat.exec("INSERT OR REPLACE INTO user_star (user_id, entity_type, entity_id, "
                     "starred_at) VALUES (?, ?, ?, ?)",
                     {account.to_string(), type, id.to_string(), std::to_string(++clock)});
            return "star " + type;
        };
    }

    Write unstar() const {
        return [*this](std::mt19937& random) {
            std::string type;
            const util::Uuid id = entity(random, type);
            cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                     {account.to_string(), id.to_string()});
            return "unstar " + type;
        };
    }

    Write rate() const {
        return [*this](std::mt19937& random) {
            std::string type;
            const util::Uuid id = entity(random, type);
            const int rating = std::uniform_int_distribution<int>(1, 5)(random);
            cat.exec("INSERT OR REPLACE INTO user_rating (user_id, entity_type, entity_id, "
                     "rating, updated_at) VALUES (?, ?, ?, ?, ?)",
                     {account.to_string(), type, id.to_string(), std::to_string(rating),
                      std::to_string(++clock)});
            return "rate " + type;
        };
    }
};

// `sql` run with the id of one of `from` as its one argument; `what` describes it.
inline Write on_one(reads_test::Catalogue& cat, std::string sql,
                    const std::vector<util::Uuid>& from, std::string what) {
    return [&cat, sql = std::move(sql), &from, what = std::move(what)](std::mt19937& random) {
        cat.exec(sql, {pick(random, from).to_string()});
        return what;
    };
}

// A random track put at the end of a random playlist, which is then newer.
inline Write add_entry(reads_test::Catalogue& cat, const std::vector<util::Uuid>& playlists,
                       const std::vector<util::Uuid>& tracks, std::int64_t& clock) {
    return [&cat, &playlists, &tracks, &clock](std::mt19937& random) {
        const util::Uuid list = pick(random, playlists);
        const util::Uuid track = pick(random, tracks);
        cat.exec("INSERT OR IGNORE INTO playlist_track (playlist_id, track_id, position, "
                 "added_at) SELECT ?, ?, COALESCE(MAX(position) + 1, 0), 1 FROM "
                 "playlist_track WHERE playlist_id = ?",
                 {list.to_string(), track.to_string(), list.to_string()});
        cat.exec("UPDATE playlist SET updated_at = ? WHERE id = ?",
                 {std::to_string(++clock), list.to_string()});
        return std::string("add an entry");
    };
}

// `account` leaves `library` and comes back, one write at a time; `member` says where it stands.
inline Write flip_membership(reads_test::Catalogue& cat, const util::Uuid& library,
                             const util::Uuid& account, bool& member) {
    return [&cat, &library, &account, &member](std::mt19937&) {
        member = !member;
        cat.set_member(library, account, member);
        return std::string(member ? "membership given back" : "membership removed");
    };
}

} // namespace tarnwick::kept_test
