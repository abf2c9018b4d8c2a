#include "storage/change_counters.hpp"

#include "database_test_support.hpp"

#include "storage/sqlite.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

// A migrated database with two tables of its own added later (as a later migration would add
// them): `parent`, and `child` whose rows go with their parent.
class ChangeCounters : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<Database>(testing::migrated_database(file));
        db->acquire()->exec("CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT);"
                            "CREATE TABLE child (id INTEGER PRIMARY KEY, "
                            "parent_id INTEGER NOT NULL REFERENCES parent (id) ON DELETE CASCADE);"
                            "CREATE TABLE other (id INTEGER PRIMARY KEY)");
        db->migrate(); // the runner gives the new tables their counters
        db->acquire()->exec("INSERT INTO parent VALUES (1, 'a'), (2, 'b');"
                            "INSERT INTO child VALUES (10, 1), (11, 1), (20, 2)");
    }

    std::map<std::string, std::int64_t> counters() const {
        std::map<std::string, std::int64_t> out;
        auto conn = db->acquire();
        auto stmt = conn->prepare(
            "SELECT name, serial FROM table_change WHERE name IN ('parent', 'child', 'other')");
        for (Row row : stmt.rows()) {
            out.emplace(std::string(row.text(0)), row.integer(1));
        }
        return out;
    }

    // The tables whose counters a change moved.
    std::set<std::string> moved_by(const std::function<void()>& change) const {
        const auto before = counters();
        change();
        const auto after = counters();
        std::set<std::string> moved;
        for (const auto& [name, serial] : after) {
            if (before.at(name) != serial) {
                moved.insert(name);
            }
        }
        return moved;
    }

    TempDir dir;
    std::filesystem::path file = dir / "tarnwick.db";
    std::unique_ptr<Database> db;
};

// Run in a child process, through this storage layer as the command line would: a pool of its
// own on the same file.
void in_another_process(const std::filesystem::path& file, const std::string& sql) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            Database other = testing::open_database(file, 1);
            other.acquire()->exec(sql);
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ChangeCounters, EveryTableAWriteChangedMovesAndNoOther) {
    const struct {
        const char* write;
        std::function<void()> change;
        std::set<std::string> moved;
    } cases[] = {
        {"an automatic commit",
         [&] { db->acquire()->exec("UPDATE parent SET name = 'c' WHERE id = 2"); },
         {"parent"}},
        {"a transaction writing two tables",
         [&] {
             auto guard = write_lock(*db);
             auto tx = begin_immediate(*db);
             tx->exec("INSERT INTO other VALUES (1); INSERT INTO child VALUES (12, 2)");
             tx.commit();
         },
         {"other", "child"}},
        {"a deletion that cascades",
         [&] { db->acquire()->exec("DELETE FROM parent WHERE id = 1"); },
         {"parent", "child"}},
        {"a statement that changes no row",
         [&] { db->acquire()->exec("DELETE FROM other WHERE id = 99"); },
         {}},
        {"a rolled-back transaction",
         [&] {
             auto guard = write_lock(*db);
             auto tx = begin_immediate(*db);
             tx->exec("DELETE FROM other");
             tx.rollback();
         },
         {}},
        {"a read", [&] { db->acquire()->exec("SELECT count(*) FROM parent"); }, {}},
        {"another process",
         [&] { in_another_process(file, "INSERT INTO other VALUES (2)"); },
         {"other"}},
        {"another process, cascading",
         [&] { in_another_process(file, "PRAGMA foreign_keys = ON; DELETE FROM parent"); },
         {"parent", "child"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.write);
        EXPECT_EQ(moved_by(c.change), c.moved);
    }
}

// The counting triggers live in a connection's temporary schema, which goes away without the
// main schema changing: a change of where the connection keeps its temporary data drops it
// whole (a scan once did that on a pooled connection, and every later write on it, a playlist's
// reorder among them, then moved no counter, so an answer kept under the counters stood after
// it), and a trigger can be dropped by hand. Each of those, made on the pool's only connection
// beside the storage layer, between loans or within one before a write transaction, leaves the
// next write still moving its table's counter.
TEST_F(ChangeCounters, AWriteMovesItsCounterAfterTheConnectionLostItsTriggers) {
    Database single = testing::open_database(file, 1);
    const auto write_parent = [&] {
        auto guard = write_lock(single);
        auto tx = begin_immediate(single);
        tx->exec("UPDATE parent SET name = name || 'x' WHERE id = 2");
        tx.commit();
    };
    const struct {
        const char* how;
        std::function<void()> change;
    } cases[] = {
        {"the temporary storage changed between loans, then an automatic commit",
         [&] {
             single.acquire()->exec("PRAGMA temp_store = 2");
             single.acquire()->exec("UPDATE parent SET name = name || 'y' WHERE id = 2");
         }},
        {"the temporary storage changed back between loans, then a write transaction",
         [&] {
             single.acquire()->exec("PRAGMA temp_store = 0");
             write_parent();
         }},
        {"the temporary storage changed within the loan of the write transaction",
         [&] {
             auto guard = write_lock(single);
             auto connection = single.pool().acquire_for_writer();
             connection->exec("PRAGMA temp_store = 2");
             Transaction tx(std::move(connection));
             tx->exec("UPDATE parent SET name = name || 'z' WHERE id = 2");
             tx.commit();
         }},
        {"the counting trigger dropped by hand",
         [&] {
             single.acquire()->exec("DROP TRIGGER temp.table_change_parent_UPDATE");
             write_parent();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(moved_by(c.change), std::set<std::string>{"parent"});
    }
}

// A run that counts its own writes: every table its transaction changed moves once at the count,
// those a trigger of the schema or a foreign-key action changed too, and no other; a rolled-back
// transaction moves nothing; the connection keeps no counting trigger meanwhile, and once the
// run is over its writes move the counters by its triggers again.
TEST_F(ChangeCounters, ACountingRunMovesEveryTableItsTransactionChangedOnce) {
    db->acquire()->exec("CREATE TRIGGER other_added AFTER INSERT ON other BEGIN "
                        "UPDATE parent SET name = 'c' WHERE id = 2; END");
    auto guard = write_lock(*db);
    auto connection = db->pool().acquire_for_writer();
    const auto temp_triggers = [&] {
        return connection->prepare("SELECT COUNT(*) FROM temp.sqlite_master WHERE type = 'trigger'")
            .scalar_int();
    };
    ASSERT_GT(temp_triggers(), 0);
    {
        BatchCounting counting(*connection);
        EXPECT_EQ(temp_triggers(), 0);
        const auto batch = [&](const char* sql, bool commit) {
            connection->exec("BEGIN IMMEDIATE");
            counting.forget();
            connection->exec(sql);
            if (commit) {
                counting.count();
                connection->exec("COMMIT");
            } else {
                connection->exec("ROLLBACK");
            }
        };
        EXPECT_EQ(moved_by([&] { batch("DELETE FROM parent WHERE id = 1", true); }),
                  (std::set<std::string>{"child", "parent"}));
        EXPECT_EQ(moved_by([&] { batch("INSERT INTO other VALUES (5), (6)", true); }),
                  (std::set<std::string>{"other", "parent"}));
        EXPECT_EQ(moved_by([&] {
                      batch("INSERT INTO other VALUES (7)", false);
                      batch("SELECT 1", true);
                  }),
                  std::set<std::string>{});
        EXPECT_EQ(temp_triggers(), 0);
    }
    EXPECT_GT(temp_triggers(), 0);
    EXPECT_EQ(moved_by([&] { connection->exec("INSERT INTO child VALUES (30, 2)"); }),
              std::set<std::string>{"child"});
}

// A connection's first loan leaves every counted table's updates and deletions compiled with a
// counting trigger, those written at once into its temporary schema as well as the one made by
// CREATE TRIGGER; and after the triggers went (a change of the temporary storage) the next loan
// puts them all back. Each table is planned: a statement whose plan runs no trigger program
// would move no counter.
TEST_F(ChangeCounters, EveryCountedTableIsWatchedFromAConnectionsFirstLoan) {
    Database single = testing::open_database(file, 1);
    std::vector<std::string> tables;
    {
        auto conn = single.acquire();
        auto stmt = conn->prepare(
            "SELECT c.name FROM table_change c JOIN pragma_table_list l ON l.schema = 'main' AND "
            "l.type = 'table' AND l.name = c.name ORDER BY c.name");
        for (Row row : stmt.rows()) {
            tables.emplace_back(row.text(0));
        }
    }
    ASSERT_GT(tables.size(), 50u);
    const auto unwatched = [&] {
        std::vector<std::string> out;
        auto conn = single.acquire();
        for (const std::string& table : tables) {
            const std::string column =
                *conn->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid LIMIT 1")
                     .bind(1, table)
                     .scalar_text();
            for (const std::string& sql : {"EXPLAIN DELETE FROM main.\"" + table + "\" WHERE 0",
                                           "EXPLAIN UPDATE main.\"" + table + "\" SET \"" + column +
                                               "\" = \"" + column + "\" WHERE 0"}) {
                bool program = false;
                auto plan = conn->prepare(sql);
                for (Row row : plan.rows()) {
                    program = program || row.text(1) == "Program";
                }
                if (!program) {
                    out.push_back(sql);
                }
            }
        }
        return out;
    };
    EXPECT_EQ(unwatched(), std::vector<std::string>{});
    single.acquire()->exec("PRAGMA temp_store = 2"); // drops the temporary schema, triggers and all
    EXPECT_EQ(unwatched(), std::vector<std::string>{});
}

// The runner moves every counter, so nothing remembered before a migration counts as current,
// and forgets the counters of tables that are gone; the schema gets no counter trigger (its
// only triggers keep the listening summaries, the mixes' days, the attention counts and the
// number of the probable copies' inputs).
TEST_F(ChangeCounters, MigrationsMoveEveryCounterAndLeaveNoTriggerInTheSchema) {
    db->acquire()->exec("DROP TABLE other");
    const auto before = counters();
    db->migrate();
    const auto after = counters();
    EXPECT_EQ(after.count("other"), 0u);
    EXPECT_GT(after.at("parent"), before.at("parent"));
    EXPECT_GT(after.at("child"), before.at("child"));
    auto conn = db->acquire();
    EXPECT_EQ(conn->prepare("SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND "
                            "name NOT LIKE 'listening\\_%' ESCAPE '\\' AND name NOT LIKE "
                            "'mix\\_%' ESCAPE '\\' AND name NOT LIKE 'attention\\_%' ESCAPE '\\' "
                            "AND name NOT LIKE 'duplicate\\_inputs\\_%' ESCAPE '\\'")
                  .scalar_int(),
              0);
    // Every ordinary table has a counter; the search index's tables have none.
    EXPECT_EQ(conn->prepare("SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND "
                            "type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name "
                            "<> 'table_change' AND name NOT IN (SELECT name FROM table_change)")
                  .scalar_int(),
              0);
    EXPECT_EQ(conn->prepare("SELECT count(*) FROM table_change WHERE name LIKE 'track_fts%'")
                  .scalar_int(),
              0);
}

// The tables a statement reads, as SQLite names them: through joins, subqueries and views (the
// view named too, which has no counter), from the cache as from a fresh preparation, and passed
// on to an enclosing watch.
TEST_F(ChangeCounters, TheTablesAReadLooksAtAreNamed) {
    db->acquire()->exec("CREATE VIEW named AS SELECT p.name FROM parent p JOIN child c ON "
                        "c.parent_id = p.id");
    const struct {
        const char* sql;
        std::set<std::string> tables;
    } cases[] = {
        {"SELECT count(*) FROM other", {"other"}},
        {"SELECT id FROM parent WHERE id IN (SELECT parent_id FROM child)", {"parent", "child"}},
        {"SELECT name FROM named", {"named", "parent", "child"}},
        {"SELECT 1", {}},
        // A table-valued function is no table of the database.
        {"SELECT count(*) FROM other WHERE id IN (SELECT value FROM json_each('[1, 2]'))",
         {"other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        for (int round = 0; round < 2; ++round) { // prepared, then from the cache
            TablesRead outer;
            {
                TablesRead seen;
                auto conn = db->acquire();
                auto stmt = conn->cached(c.sql);
                stmt.step();
                EXPECT_EQ(seen.names(), c.tables);
            }
            EXPECT_EQ(outer.names(), c.tables);
        }
    }
}

} // namespace
} // namespace tarnwick::storage
