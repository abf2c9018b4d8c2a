#pragma once

// A migrated catalogue in a temporary folder, filled row by row with SQL, for the read tests.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/plays/play_summary.hpp"
#include "util/uuid.hpp"

namespace tarnwick::reads_test {

using util::Uuid;

// A 64-character hash text made of one repeated digit.
inline std::string hash_of(char digit) {
    return std::string(64, digit);
}

struct TrackSpec {
    std::string title{};
    std::optional<Uuid> album{};
    std::optional<std::int64_t> year{};
    std::optional<std::int64_t> track_number{};
    std::optional<std::int64_t> disc_number{};
    std::optional<std::string> disc_subtitle{};
    std::optional<std::string> artwork{};
    std::string path{}; // library-relative; the title with ".flac" when empty
    std::int64_t duration_ms = 1000;
    bool available = true;
    std::int64_t created_at = 1;
};

class Catalogue {
public:
    explicit Catalogue(std::size_t pool_size = 4) {
        db_.emplace(storage::testing::migrated_database(file(), pool_size));
    }

    const storage::Database& db() const { return *db_; }
    std::filesystem::path file() const { return dir_ / "tarnwick.db"; }

    // Runs SQL with `?` placeholders bound to the texts (NULL for an absent one). The statement
    // comes from the connection's cache: a fixture writes the same rows by the thousand, and an
    // insert into the track table compiles a dozen large triggers each time it is prepared.
    void exec(const std::string& sql, const std::vector<std::optional<std::string>>& args = {}) {
        auto conn = db_->acquire();
        auto stmt = conn->cached(sql);
        for (std::size_t i = 0; i < args.size(); ++i) {
            stmt.bind(static_cast<int>(i + 1), args[i]);
        }
        stmt.run();
    }

    // A write to the file that moves no change counter, as a program writing it without this
    // storage layer makes (sqlite3 by hand): what the server remembered stays.
    void exec_uncounted(const std::string& sql) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(raw, 5000);
        const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        ASSERT_EQ(rc, SQLITE_OK) << sql;
    }

    Uuid account(const std::string& username, bool disabled = false) {
        const Uuid id = Uuid::v4();
        exec("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
             "updated_at) VALUES (?, ?, 'x', 'user', ?, 1, 1)",
             {id.to_string(), username, disabled ? "1" : "0"});
        return id;
    }

    Uuid library(const std::string& name, const Uuid& owner, std::int64_t created_at = 1) {
        const Uuid id = Uuid::v4();
        exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
             "updated_at) VALUES (?, ?, ?, ?, 'private', ?, 1)",
             {id.to_string(), owner.to_string(), name, "/music/" + id.to_string(),
              std::to_string(created_at)});
        member(id, owner, "owner");
        return id;
    }

    void member(const Uuid& library, const Uuid& user, const std::string& role = "listener") {
        exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES "
             "(?, ?, ?, 1)",
             {library.to_string(), user.to_string(), role});
    }

    // Makes the account a listener of the library, or no member of it; either from any state.
    void set_member(const Uuid& library, const Uuid& user, bool member) {
        if (member) {
            exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES "
                 "(?, ?, 'listener', 1) ON CONFLICT DO NOTHING",
                 {library.to_string(), user.to_string()});
        } else {
            exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                 {library.to_string(), user.to_string()});
        }
    }

    void artwork(const std::string& hash, const std::string& format = "jpeg") {
        exec("INSERT OR IGNORE INTO artwork (hash, format, source, byte_size, created_at) "
             "VALUES (?, ?, 'embedded', 1, 1)",
             {hash, format});
    }

    Uuid artist(const Uuid& library, const std::string& name) {
        const Uuid id = Uuid::v4();
        exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
             "VALUES (?, ?, ?, lower(?), 1, 1)",
             {id.to_string(), library.to_string(), name, name});
        return id;
    }

    Uuid album(const Uuid& library, const std::string& title,
               std::optional<std::int64_t> year = std::nullopt,
               std::optional<Uuid> album_artist = std::nullopt, std::int64_t created_at = 1) {
        const Uuid id = Uuid::v4();
        std::optional<std::string> artist_id;
        std::optional<std::string> artist_name;
        if (album_artist) {
            artist_id = album_artist->to_string();
            auto conn = db_->acquire();
            auto stmt = conn->prepare("SELECT name FROM artist WHERE id = ?");
            stmt.bind(1, *artist_id);
            artist_name = stmt.scalar_text();
        }
        exec("INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, "
             "album_artist_name, year, created_at, updated_at) VALUES (?, ?, ?, lower(?), ?, ?, "
             "?, ?, 1)",
             {id.to_string(), library.to_string(), title, title, artist_id, artist_name,
              opt_int(year), std::to_string(created_at)});
        return id;
    }

    Uuid track(const Uuid& library, const TrackSpec& spec) {
        const Uuid id = Uuid::v4();
        if (spec.artwork) {
            artwork(*spec.artwork);
        }
        exec("INSERT INTO track (id, library_id, album_id, artwork_hash, relative_path, "
             "file_size, file_modified_at, quick_hash, full_hash, title, year, track_number, "
             "disc_number, disc_subtitle, duration_ms, is_available, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, 100, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
             {id.to_string(), library.to_string(),
              spec.album ? std::optional(spec.album->to_string()) : std::nullopt, spec.artwork,
              spec.path.empty() ? id.to_string() + ".flac" : spec.path, hash_of('a'), hash_of('b'),
              spec.title, opt_int(spec.year), opt_int(spec.track_number), opt_int(spec.disc_number),
              spec.disc_subtitle, std::to_string(spec.duration_ms), spec.available ? "1" : "0",
              std::to_string(spec.created_at)});
        return id;
    }

    void set_available(const Uuid& track, bool available) {
        exec("UPDATE track SET is_available = ? WHERE id = ?",
             {available ? "1" : "0", track.to_string()});
    }

    // A genre row of a library (id returned) and its link to a track.
    Uuid genre(const Uuid& library, const std::string& name, const std::string& canonical) {
        const Uuid id = Uuid::v4();
        exec("INSERT INTO genre (id, library_id, name, canonical_name, created_at) VALUES "
             "(?, ?, ?, ?, 1)",
             {id.to_string(), library.to_string(), name, canonical});
        return id;
    }
    void tag(const Uuid& library, const Uuid& track, const Uuid& genre) {
        exec("INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, ?, ?)",
             {track.to_string(), genre.to_string(), library.to_string()});
    }

    void credit(const Uuid& library, const Uuid& track, const Uuid& artist, const std::string& role,
                std::int64_t position, const std::string& sub_role = "") {
        exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
             "position) VALUES (?, ?, ?, ?, ?, ?)",
             {track.to_string(), artist.to_string(), library.to_string(), role, sub_role,
              std::to_string(position)});
    }
    void album_credit(const Uuid& library, const Uuid& album, const Uuid& artist,
                      std::int64_t position) {
        exec(
            "INSERT INTO album_participant (album_id, artist_id, library_id, role, position) "
            "VALUES (?, ?, ?, 'albumartist', ?)",
            {album.to_string(), artist.to_string(), library.to_string(), std::to_string(position)});
    }

    // A play as the play report writes it: the log row and, for a submission, its count.
    void play(const Uuid& user, const Uuid& track, std::int64_t at, bool submission = true) {
        exec("INSERT INTO play_event (user_id, track_id, submission, played_at) VALUES "
             "(?, ?, ?, ?)",
             {user.to_string(), track.to_string(), submission ? "1" : "0", std::to_string(at)});
        if (submission) {
            auto conn = db().acquire();
            storage::plays::count_track_play(*conn, user.to_string(), track.to_string(), at);
            storage::plays::count_album_play(*conn, user.to_string(), track.to_string(), at);
        }
    }
    void star(const Uuid& user, const std::string& type, const Uuid& entity, std::int64_t at) {
        exec("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES "
             "(?, ?, ?, ?)",
             {user.to_string(), type, entity.to_string(), std::to_string(at)});
    }
    void rate(const Uuid& user, const std::string& type, const Uuid& entity, int rating) {
        exec("INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) "
             "VALUES (?, ?, ?, ?, 1)",
             {user.to_string(), type, entity.to_string(), std::to_string(rating)});
    }

private:
    static std::optional<std::string> opt_int(std::optional<std::int64_t> value) {
        return value ? std::optional(std::to_string(*value)) : std::nullopt;
    }

    storage::testing::TempDir dir_;
    std::optional<storage::Database> db_;
};

// The ids of records, in order.
template <class Items>
std::vector<Uuid> ids_of(const Items& items) {
    std::vector<Uuid> out;
    for (const auto& item : items) {
        out.push_back(item.id);
    }
    return out;
}

} // namespace tarnwick::reads_test
