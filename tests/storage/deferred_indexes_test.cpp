// Indexes dropped for a bulk write and built again: what was dropped is recorded with the drop,
// so a writer killed before it built them back leaves a file whose next start (the migration
// runner) makes its schema that of a fresh database again.

#include "database_test_support.hpp"

#include "storage/deferred_indexes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

using SchemaEntry = std::tuple<std::string, std::string, std::string, std::string>;

// Every object of the schema with its statement; the order of sqlite_schema's rows (and the
// pages of the objects) is not the schema.
std::set<SchemaEntry> schema_of(const Database& db) {
    auto conn = db.acquire();
    auto stmt = conn->prepare("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_schema");
    std::set<SchemaEntry> entries;
    while (stmt.step()) {
        const auto row = stmt.row();
        entries.emplace(row.text(0), row.text(1), row.text(2), row.text(3));
    }
    return entries;
}

std::int64_t records(const Database& db) {
    return db.acquire()->cached("SELECT COUNT(*) FROM deferred_index").scalar_int().value_or(-1);
}

bool has_index(const Database& db, std::string_view name) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?");
    stmt.bind(1, name);
    return stmt.step();
}

constexpr std::array<std::string_view, 3> names = {"track_library_title_idx",
                                                   "track_song_artist_page_idx", "no_such_idx"};

std::size_t defer(const Database& db) {
    auto guard = write_lock(db);
    auto tx = begin_immediate(db);
    const auto dropped = defer_indexes(*tx, names);
    tx.commit();
    return dropped;
}

TEST(DeferredIndexes, AWriterKilledBeforeTheirBuildLeavesThemToTheNextStart) {
    TempDir dir;
    const auto file = dir / "tarnwick.db";
    std::set<SchemaEntry> fresh;
    {
        const auto db = testing::migrated_database(file);
        fresh = schema_of(db);
        EXPECT_EQ(defer(db), 2u);
        EXPECT_FALSE(has_index(db, names[0]));
        EXPECT_FALSE(has_index(db, names[1]));
        EXPECT_EQ(records(db), 2);
        // The process dies here: nothing builds them back.
    }
    const auto again = testing::migrated_database(file);
    EXPECT_EQ(schema_of(again), fresh);
    EXPECT_EQ(records(again), 0);
}

TEST(DeferredIndexes, TheWriterBuildsThemBackAndARolledBackDropKeepsThem) {
    TempDir dir;
    const auto db = testing::migrated_database(dir / "tarnwick.db");
    const auto fresh = schema_of(db);
    {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        EXPECT_EQ(defer_indexes(*tx, names), 2u);
        // Dropped by the transaction, which ends without its commit.
    }
    EXPECT_EQ(schema_of(db), fresh);
    EXPECT_EQ(build_deferred_indexes(db), 0u);

    EXPECT_EQ(defer(db), 2u);
    // A second writer finds them gone and records nothing over the first one's records.
    EXPECT_EQ(defer(db), 0u);
    EXPECT_EQ(records(db), 2);
    EXPECT_EQ(build_deferred_indexes(db), 2u);
    EXPECT_EQ(schema_of(db), fresh);
    EXPECT_EQ(records(db), 0);
    EXPECT_EQ(build_deferred_indexes(db), 0u);
}

// A reader's statement loses the INDEXED BY clause of a deferred index only, so that it can be
// prepared while that index is gone, and keeps every other (it plans as it did once they are
// back): each case a statement, the text it must take while the indexes are deferred, and
// whether it prepares then.
TEST(DeferredIndexes, AStatementNamingOneLeavesOutOnlyItsClauseWhileItIsGone) {
    TempDir dir;
    const auto db = testing::migrated_database(dir / "tarnwick.db");
    const struct {
        std::string_view sql;
        std::string_view deferred;
    } cases[] = {
        {"SELECT id FROM track INDEXED BY track_library_title_idx WHERE library_id = ?",
         "SELECT id FROM track WHERE library_id = ?"},
        // Two clauses, one of an index that stands; a clause at the very end.
        {"SELECT t.id FROM track t INDEXED BY track_song_artist_page_idx JOIN track u INDEXED BY "
         "track_library_hash_idx ON u.id = t.id UNION ALL SELECT id FROM track INDEXED BY "
         "track_library_title_idx",
         "SELECT t.id FROM track t JOIN track u INDEXED BY track_library_hash_idx ON u.id = t.id "
         "UNION ALL SELECT id FROM track"},
        // An index whose name starts with a deferred one's is not that one.
        {"SELECT id FROM track INDEXED BY track_library_title_idx_other",
         "SELECT id FROM track INDEXED BY track_library_title_idx_other"},
    };
    {
        auto conn = db.acquire();
        for (const auto& c : cases) {
            EXPECT_EQ(without_deferred_indexes(*conn, c.sql), c.sql) << "nothing deferred";
        }
    }
    EXPECT_EQ(defer(db), 2u);
    auto conn = db.acquire();
    for (const auto& c : cases) {
        EXPECT_EQ(without_deferred_indexes(*conn, c.sql), c.deferred) << c.sql;
    }
    EXPECT_NO_THROW(conn->prepare(without_deferred_indexes(*conn, cases[0].sql)));
    EXPECT_NO_THROW(conn->prepare(without_deferred_indexes(*conn, cases[1].sql)));
    EXPECT_THROW(conn->prepare(cases[0].sql), Error);
    EXPECT_EQ(build_deferred_indexes(db), 2u);
    EXPECT_EQ(without_deferred_indexes(*conn, cases[0].sql), cases[0].sql);
}

// A read whose check falls before a drop and whose statement runs after it is refused; it runs
// again, once, and the second check leaves the clause out. Any other failure is not run again.
TEST(DeferredIndexes, AReadThatMeetsAnIndexDroppedAfterItsCheckRunsAgainWithoutIt) {
    TempDir dir;
    const auto db = testing::migrated_database(dir / "tarnwick.db");
    constexpr std::string_view named =
        "SELECT COUNT(*) FROM track INDEXED BY track_library_title_idx WHERE library_id = 'x'";
    int runs = 0;
    const auto count = read_past_index_drops([&] {
        ++runs;
        auto conn = db.acquire();
        const auto text = without_deferred_indexes(*conn, named);
        if (runs == 1) {
            EXPECT_EQ(text, named);
            EXPECT_EQ(defer(db), 2u); // the drop lands between the check and the run
        }
        return conn->cached(text).scalar_int();
    });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(count, 0);

    runs = 0;
    EXPECT_THROW(read_past_index_drops([&] {
                     ++runs;
                     return db.acquire()->cached("SELECT COUNT(*) FROM no_such_table").scalar_int();
                 }),
                 Error);
    EXPECT_EQ(runs, 1);
    // Refused a second time (an index named that no drop explains): the caller's failure.
    runs = 0;
    EXPECT_THROW(
        read_past_index_drops([&] {
            ++runs;
            return db.acquire()->cached("SELECT id FROM track INDEXED BY no_such_idx").step();
        }),
        Error);
    EXPECT_EQ(runs, 2);
}

} // namespace
} // namespace tarnwick::storage
