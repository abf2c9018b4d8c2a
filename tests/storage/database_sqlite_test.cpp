#include "storage/batch_pause.hpp"
#include "storage/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace tarnwick::storage {
namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tw-sqlite-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string db_path() const { return (dir_ / "test.db").string(); }

    std::filesystem::path dir_;
};

TEST_F(SqliteTest, BindsAndReadsEveryStorageClassByIndexAndName) {
    Connection conn(db_path());
    conn.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    auto insert = conn.prepare("INSERT INTO t VALUES (:i, :r, :s, :b, :n)");
    std::vector<uint8_t> bytes{0, 1, 2, 255};
    insert.bind(":i", int64_t{1} << 40)
        .bind(":r", 2.5)
        .bind(":s", std::string("h\xC3\xA9llo"))
        .bind(":b", bytes)
        .bind(":n", std::optional<std::string>());
    EXPECT_EQ(insert.run(), 1);

    auto select = conn.prepare("SELECT i, r, s, b, n FROM t");
    ASSERT_TRUE(select.step());
    Row row = select.row();
    EXPECT_EQ(row.storage_class("i"), StorageClass::Integer);
    EXPECT_EQ(row.storage_class("r"), StorageClass::Real);
    EXPECT_EQ(row.storage_class("s"), StorageClass::Text);
    EXPECT_EQ(row.storage_class("b"), StorageClass::Blob);
    EXPECT_EQ(row.storage_class("n"), StorageClass::Null);
    EXPECT_EQ(row.integer("i"), int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(row.real(1), 2.5);
    EXPECT_EQ(row.text("s"), "h\xC3\xA9llo");
    EXPECT_EQ(row.blob_bytes(3), bytes);
    EXPECT_EQ(row.column_name(4), "n");
    EXPECT_FALSE(row.find_column("missing").has_value());
    EXPECT_THROW(row.column_index("missing"), Error);
    EXPECT_FALSE(select.step());
}

// Columns found by name belong to the statement asked, whichever statement was asked before on
// the thread, one freed in between (its memory may hold the next) or one prepared again after a
// schema change.
TEST_F(SqliteTest, ColumnsByNameFollowTheStatementAsked) {
    Connection conn(db_path());
    conn.exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    auto ab = conn.prepare("SELECT 1 AS a, 2 AS b, 3 AS a");
    auto ba = conn.prepare("SELECT 1 AS b, 2 AS a");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ab.find_column("a"), 0);
        EXPECT_EQ(ba.find_column("a"), 1);
        EXPECT_EQ(ab.find_column("b"), 1);
        EXPECT_EQ(ba.find_column("b"), 0);
        EXPECT_FALSE(ba.find_column("c").has_value());
    }
    for (int round = 0; round < 20; ++round) {
        {
            auto first = conn.prepare("SELECT 1 AS x, 2 AS y");
            EXPECT_EQ(first.find_column("y"), 1);
        }
        auto second = conn.prepare("SELECT 1 AS y, 2 AS x");
        EXPECT_EQ(second.find_column("y"), 0);
        EXPECT_EQ(second.find_column("x"), 1);
    }
    auto all = conn.prepare("SELECT * FROM t");
    EXPECT_FALSE(all.step());
    EXPECT_FALSE(all.find_column("c").has_value());
    all.reset();
    conn.exec("ALTER TABLE t ADD COLUMN c INTEGER");
    conn.exec("INSERT INTO t VALUES (1, 2, 3)");
    ASSERT_TRUE(all.step());
    EXPECT_EQ(all.find_column("c"), 2);
    EXPECT_EQ(all.row().integer("c"), 3);
}

TEST_F(SqliteTest, EmptyBlobBindsAsBlobNotNull) {
    Connection conn(db_path());
    auto stmt = conn.prepare("SELECT typeof(?1)");
    stmt.bind(1, std::vector<uint8_t>{});
    EXPECT_EQ(stmt.scalar_text(), "blob");
}

TEST_F(SqliteTest, ErrorsCarrySqliteMessage) {
    Connection conn(db_path());
    conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    try {
        conn.exec("INSERT INTO t (id) VALUES (1)");
        FAIL() << "expected a constraint failure";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "NOT NULL constraint failed: t.v");
        EXPECT_TRUE(error.is_constraint());
    }
    try {
        conn.prepare("SELEC 1");
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "near \"SELEC\": syntax error");
    }
    EXPECT_THROW(Connection((dir_ / "missing.db").string(), {.create = false}), Error);
}

// A call that fails without recording its failure on the connection (here: on a statement that
// was moved away) is reported by its own code and that code's text, never by whatever the
// connection last recorded: "not an error" after a success, an older failure's message after one.
TEST_F(SqliteTest, AFailureTheConnectionDidNotRecordCarriesItsOwnCodeAndMessage) {
    Connection conn(db_path());
    conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    const struct {
        const char* before;
        bool fails;
    } cases[] = {{"INSERT INTO t (id, v) VALUES (1, 'a')", false},
                 {"INSERT INTO t (id) VALUES (2)", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        if (c.fails) {
            EXPECT_THROW(conn.exec(c.before), Error);
        } else {
            conn.exec(c.before);
        }
        auto held = conn.prepare("SELECT v FROM t WHERE id = ?");
        Statement gone = std::move(held);
        const auto expect_misuse = [](const auto& call) {
            try {
                call();
                FAIL() << "expected a misuse";
            } catch (const Error& error) {
                EXPECT_EQ(error.code(), SQLITE_MISUSE);
                EXPECT_EQ(error.extended_code(), SQLITE_MISUSE);
                EXPECT_STREQ(error.what(), sqlite3_errstr(SQLITE_MISUSE));
            }
        };
        expect_misuse([&] { held.bind(1, std::int64_t{1}); });
        expect_misuse([&] { held.step(); });
        // The connection goes on as before.
        EXPECT_EQ(gone.bind(1, std::int64_t{1}).scalar_text(), "a");
    }
}

TEST_F(SqliteTest, SqliteKeepsNoMemoryStatistics) {
    // Kept statistics would make every allocation of every connection take one process-wide
    // lock; they are off from the first connection on, so the count never moves.
    Connection conn(db_path());
    conn.exec("CREATE TABLE t (v TEXT)");
    auto insert = conn.prepare("INSERT INTO t VALUES (?1)");
    insert.bind(1, std::string(100000, 'x')).run();
    EXPECT_EQ(conn.prepare("SELECT length(v) FROM t").scalar_int(), 100000);
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(SqliteTest, CachedStatementsAreReusedAndServeNestedUse) {
    Connection conn(db_path());
    conn.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)");
    const std::string sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    {
        auto outer = conn.cached(sql);
        outer.bind(1, 2);
        std::vector<int64_t> seen;
        for (Row row : outer.rows()) {
            // The same text while the first one is live gets its own statement.
            auto inner = conn.cached(sql);
            inner.bind(1, row.integer(0));
            seen.push_back(*inner.scalar_int());
        }
        EXPECT_EQ(seen, (std::vector<int64_t>{2, 3}));
    }
    EXPECT_EQ(conn.cached_statement_count(), 1u);
    auto again = conn.cached(sql);
    EXPECT_EQ(conn.cached_statement_count(), 0u);
    // A returned statement comes back reset with no bindings left.
    EXPECT_EQ(again.scalar_int(), std::nullopt);
}

TEST_F(SqliteTest, TransactionStateIsVisible) {
    Connection conn(db_path());
    EXPECT_FALSE(conn.in_transaction());
    conn.exec("BEGIN IMMEDIATE");
    EXPECT_TRUE(conn.in_transaction());
    conn.exec("ROLLBACK");
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(SqliteTest, ABatchCacheHoldsItsSizeAndPutsThePriorOneBack) {
    // A writer's larger cache must not stay with the connection once it goes back to the pool.
    Connection conn(db_path());
    conn.exec("PRAGMA cache_size = -3000");
    const auto cache_size = [&] { return conn.prepare("PRAGMA cache_size").scalar_int(); };
    {
        const BatchCache cache(conn);
        EXPECT_EQ(cache_size(), -BatchCache::cache_kib);
    }
    EXPECT_EQ(cache_size(), -3000);
}

} // namespace
} // namespace tarnwick::storage
