#pragma once

// Shared fixtures of the catalogue tests: a migrated database in a temporary folder with one
// account and library, extracted tracks to apply, and short reads of what was written.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/apply.hpp"
#include "catalog/credits.hpp"
#include "catalog/extracted_track.hpp"
#include "catalog/identity.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick::catalog::testing {

inline constexpr std::string_view default_album_rule =
    "musicbrainz_albumid|albumartistid,album,albumversion,releasedate";
inline constexpr std::string_view default_track_rule =
    "musicbrainz_trackid|albumid,discnumber,tracknumber,title";
inline constexpr std::string_view default_artist_rule = "albumartistid";

// A 64-character hash text made of one repeated hexadecimal digit.
inline std::string hash_of(char digit) {
    return std::string(64, digit);
}

// A file with the given title and the fields every file has.
inline ExtractedTrack track_named(std::string title, std::string path) {
    ExtractedTrack t;
    t.relative_path = std::move(path);
    t.file_size = 1000;
    t.file_modified_at = 1700000000000;
    t.quick_hash = hash_of('a');
    t.full_hash = hash_of('b');
    t.title = std::move(title);
    t.duration_ms = 180000;
    t.lyrics_hash = hash_of('c');
    return t;
}

class CatalogTest : public ::testing::Test {
protected:
    CatalogTest() : db_(make_database(dir_.path() / "tarnwick.db")), rules_(PidRules::of(db_)) {
        auto connection = db_.acquire();
        connection->exec("INSERT INTO account (id, username, password_hash, role, created_at, "
                         "updated_at) VALUES ('00000000-0000-4000-8000-000000000001', 'ann', "
                         "'x', 'admin', 0, 0)");
        add_library(library_, "/music/one");
    }

    static storage::Database make_database(const std::filesystem::path& file,
                                           std::string_view artist_rule = default_artist_rule) {
        if (!std::filesystem::exists(file)) {
            storage::testing::copy_migrated_template(file);
        }
        auto options = storage::testing::pool_options(file);
        options.max_connections = 4;
        storage::Database db(std::make_shared<storage::Pool>(options),
                             config::PidSpec::parse(default_album_rule, false),
                             config::PidSpec::parse(default_track_rule, true),
                             config::PidSpec::parse(artist_rule, false));
        db.migrate();
        return db;
    }

    void add_library(const util::Uuid& id, const std::string& root) {
        auto connection = db_.acquire();
        connection
            ->cached("INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                     "created_at, updated_at) VALUES (?, "
                     "'00000000-0000-4000-8000-000000000001', ?, ?, 'private', 0, 0)")
            .bind(1, id.to_string())
            .bind(2, root)
            .bind(3, root)
            .run();
        connection
            ->cached("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES "
                     "(?, '00000000-0000-4000-8000-000000000001', 'owner', 0)")
            .bind(1, id.to_string())
            .run();
    }

    // Applies the items in one transaction under the write lock, as a scan chunk does.
    std::vector<ApplyOutcome> apply(const std::vector<ApplyItem>& items, std::int64_t now = 1000) {
        return apply_in(library_, items, now);
    }

    std::vector<ApplyOutcome> apply_in(const util::Uuid& library,
                                       const std::vector<ApplyItem>& items,
                                       std::int64_t now = 1000) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        const auto decisions = load_credit_decisions(*tx, library);
        std::vector<ApplyOutcome> out;
        for (const auto& item : items) {
            out.push_back(apply_catalog_track_in_transaction(*tx, {.library_id = library,
                                                                   .rules = rules_,
                                                                   .decisions = decisions,
                                                                   .now = now,
                                                                   .item = item}));
        }
        tx.commit();
        return out;
    }

    ApplyOutcome apply_one(ExtractedTrack track, std::optional<util::Uuid> matched = {},
                           bool moved = false, std::int64_t now = 1000) {
        return apply({ApplyItem{std::move(track), matched, moved, std::nullopt}}, now).front();
    }

    // Runs a statement on a pooled connection (auto-commit).
    void exec(const std::string& sql) { db_.acquire()->exec(sql); }

    std::int64_t count(const std::string& sql) {
        return db_.acquire()->prepare(sql).scalar_int().value_or(-1);
    }

    std::optional<std::string> text(const std::string& sql) {
        return db_.acquire()->prepare(sql).scalar_text();
    }

    // Every row of a query, its columns joined with "|" (NULL as "-").
    std::vector<std::string> rows(const std::string& sql) {
        auto connection = db_.acquire();
        auto stmt = connection->prepare(sql);
        std::vector<std::string> out;
        for (storage::Row row : stmt.rows()) {
            std::string line;
            for (int i = 0; i < row.column_count(); ++i) {
                if (i > 0) {
                    line += '|';
                }
                line += row.is_null(i) ? std::string("-") : std::string(row.text(i));
            }
            out.push_back(line);
        }
        return out;
    }

    std::string artist_id(std::string_view name) const {
        return artist_pid(rules_, library_, name).to_string();
    }

    std::string track_id_at(const std::string& path) {
        return text("SELECT id FROM track WHERE relative_path = '" + path + "'").value_or("");
    }

    storage::testing::TempDir dir_;
    storage::Database db_;
    PidRules rules_;
    util::Uuid library_ = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");
};

} // namespace tarnwick::catalog::testing
