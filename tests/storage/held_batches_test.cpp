// A run of deletion batches on one kept connection: its writes move each table's change counter
// once a batch instead of once a row, the schema's triggers and foreign-key actions run or not as
// the run says (each on its own), and once the run is over the connection it gives back counts,
// fires and cascades as every other does.

#include "storage/batch_pause.hpp"

#include "database_test_support.hpp"

#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "storage/sqlite.hpp"
#include "util/step_pacer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

TEST(HeldBatches, CountOnceABatchAndSetOffTriggersAndActionsOnlyAsTheRunSays) {
    const struct {
        const char* name;
        BatchEffects effects;
        std::int64_t seen; // the rows the schema's trigger noted
        std::int64_t kept; // the rows referencing a deleted row that its cascade left
    } cases[] = {{"all", BatchEffects::All, 10, 0},
                 {"acted keys", BatchEffects::ActedKeys, 10, 2},
                 {"rows only", BatchEffects::RowsOnly, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Database db = testing::migrated_database(dir / "tarnwick.db");
        db.acquire()->exec("CREATE TABLE item (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE seen (id INTEGER);"
                           "CREATE TRIGGER item_gone AFTER DELETE ON item BEGIN "
                           "INSERT INTO seen VALUES (old.id); END;"
                           "CREATE TABLE part (item_id INTEGER REFERENCES item (id) ON DELETE "
                           "CASCADE)");
        db.migrate(); // the runner gives the new tables their counters
        db.acquire()->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 10) INSERT INTO item SELECT i FROM n;"
                           "INSERT INTO part VALUES (1), (10)");
        const auto scalar = [&](const std::string& sql) {
            return db.acquire()->prepare(sql).scalar_int().value_or(-1);
        };
        const auto serial = [&](const char* table) {
            return scalar(std::string("SELECT serial FROM table_change WHERE name = '") + table +
                          "'");
        };
        const std::int64_t items_before = serial("item");
        const std::int64_t seen_before = serial("seen");
        std::set<const Connection*> connections;
        util::StepPacer pacer(3, std::chrono::hours(1));
        const bool finished = delete_in_held_batches(
            db, pacer, std::chrono::steady_clock::time_point::max(),
            [&](Connection& tx, std::int64_t limit) {
                connections.insert(&tx);
                return tx
                    .cached(
                        "DELETE FROM item WHERE id IN (SELECT id FROM item ORDER BY id LIMIT ?)")
                    .bind(1, limit)
                    .run();
            },
            3, c.effects);
        EXPECT_TRUE(finished);
        EXPECT_EQ(connections.size(), 1u);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM item"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM seen"), c.seen);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM part"), c.kept);
        // Batches of 3, 3, 3 and 1: one move each, not one for every row deleted.
        EXPECT_EQ(serial("item") - items_before, 4);
        EXPECT_EQ(serial("seen") - seen_before, c.seen > 0 ? 4 : 0);
        // The connection the run gave back (the one a writer gets next) fires the trigger,
        // cascades and counts each row again.
        {
            auto guard = write_lock(db);
            auto tx = begin_immediate(db);
            EXPECT_TRUE(connections.contains(&*tx));
            tx->exec("DELETE FROM part; INSERT INTO item VALUES (11), (12); INSERT INTO part "
                     "VALUES (11); DELETE FROM item");
            tx.commit();
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM seen"), c.seen + 2);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM part"), 0);
        EXPECT_EQ(serial("item") - items_before, 4 + 4);
    }
}

// A step that fails rolls its batch back and gives the connection back with its triggers and
// foreign keys on.
TEST(HeldBatches, AFailedStepLeavesItsBatchUndoneAndTheTriggersOn) {
    TempDir dir;
    Database db = testing::migrated_database(dir / "tarnwick.db");
    db.acquire()->exec("CREATE TABLE item (id INTEGER PRIMARY KEY); CREATE TABLE seen (id INTEGER);"
                       "CREATE TRIGGER item_gone AFTER DELETE ON item BEGIN "
                       "INSERT INTO seen VALUES (old.id); END;"
                       "INSERT INTO item VALUES (1), (2)");
    util::StepPacer pacer(1, std::chrono::hours(1));
    EXPECT_THROW(delete_in_held_batches(
                     db, pacer, std::chrono::steady_clock::time_point::max(),
                     [&](Connection& tx, std::int64_t) -> std::int64_t {
                         tx.exec("DELETE FROM item WHERE id = 1");
                         throw Error("a step that fails");
                     },
                     1, BatchEffects::RowsOnly),
                 Error);
    const auto scalar = [&](const std::string& sql) {
        return db.acquire()->prepare(sql).scalar_int().value_or(-1);
    };
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM item"), 2);
    {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("DELETE FROM item");
        tx.commit();
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM seen"), 2);
    EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
}

} // namespace
} // namespace tarnwick::storage
