#include "storage/log_writes.hpp"
#include "storage/sqlite.hpp"

#include "full_disk.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarnwick::storage {
namespace {

namespace fs = std::filesystem;

// A log database whose checkpoints are left to the test: the log keeps every frame written.
std::unique_ptr<Connection> open_log_database(const fs::path& file) {
    auto connection = std::make_unique<Connection>(file.string());
    connection->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                     "PRAGMA wal_autocheckpoint = 0");
    return connection;
}

std::int64_t scalar(Connection& connection, const std::string& sql) {
    return connection.prepare(sql).scalar_int().value_or(-1);
}

// The database and its log as they are in the files right now, copied into `into` without the
// shared index, as a machine that stopped at this moment leaves them: opening the copy reads the
// commits back from the log file alone.
fs::path copy_as_left(const fs::path& file, const fs::path& into) {
    fs::create_directories(into);
    fs::copy_file(file, into / "copy.db");
    fs::copy_file(fs::path(file.string() + "-wal"), into / "copy.db-wal");
    return into / "copy.db";
}

struct Pattern {
    const char* name;
    int cache_pages;  // the writer's page cache: small ones spill to the log mid-transaction
    int rows;         // rows of 200 bytes inserted by the transaction
    bool rolled_back; // the transaction is rolled back, then one row committed
    int commits = 1;  // the rows go in this many commits
};

// Every commit's frames are in the log file once the commit returns (another connection and a
// copy of the files find all of its rows and none of a transaction rolled back), whatever the
// writes were: many frames gathered, a transaction that spilled pages to the log and read and
// changed them again before its commit, one rolled back after it spilled, many small commits,
// commits of one page (one frame).
TEST(LogWritesTest, EveryCommitIsInTheLogFileWhenItReturns) {
    const Pattern patterns[] = {
        {"one large commit", 2000, 20000, false},
        {"spilled, read back and changed again", 8, 6000, false},
        {"spilled, then rolled back", 8, 6000, true},
        {"many small commits", 2000, 200, false, 200},
        {"one page a commit", 2000, 10, false, 10},
    };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        const ::tarnwick::testing::TempDir dir;
        const fs::path file = dir.path / "log.db";
        auto writer = open_log_database(file);
        writer->exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB NOT NULL, w INTEGER)");
        writer->exec("PRAGMA cache_size = " + std::to_string(pattern.cache_pages));
        const auto before = log_write_counts();
        const int per_commit = pattern.rows / pattern.commits;
        for (int commit = 0; commit < pattern.commits; ++commit) {
            writer->exec("BEGIN");
            writer->exec("WITH RECURSIVE s(n) AS (SELECT " + std::to_string(commit * per_commit) +
                         " UNION ALL SELECT n + 1 FROM s WHERE n < " +
                         std::to_string((commit + 1) * per_commit - 1) +
                         ") INSERT INTO t (n, v, w) SELECT n, randomblob(200), n FROM s");
            // Read back and changed again: pages that went to the log mid-transaction.
            EXPECT_EQ(scalar(*writer, "SELECT COUNT(*) FROM t"), (commit + 1) * per_commit);
            writer->exec("UPDATE t SET w = w + 1");
            if (pattern.rolled_back) {
                writer->exec("ROLLBACK");
                writer->exec("INSERT INTO t (n, v, w) VALUES (-1, x'00', 0)");
            } else {
                writer->exec("COMMIT");
            }
        }
        const std::int64_t rows = pattern.rolled_back ? 1 : pattern.rows;
        // Rows 0..n-1 were raised once per commit that came after theirs, and once by their own.
        std::int64_t sum = 0;
        for (int commit = 0; commit < pattern.commits && !pattern.rolled_back; ++commit) {
            for (int n = commit * per_commit; n < (commit + 1) * per_commit; ++n) {
                sum += n + (pattern.commits - commit);
            }
        }
        Connection reader(file.string());
        EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM t"), rows);
        EXPECT_EQ(scalar(reader, "SELECT COALESCE(SUM(w), 0) FROM t"), sum);

        Connection copy(copy_as_left(file, dir.path / "left").string());
        EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM t"), rows);
        EXPECT_EQ(scalar(copy, "SELECT COALESCE(SUM(w), 0) FROM t"), sum);
        EXPECT_EQ(copy.prepare("PRAGMA integrity_check").scalar_text().value_or(""), "ok");

        const auto after = log_write_counts();
        if (std::string_view(pattern.name) == "one large commit") {
            // Two writes a frame given, some thirty frames a write handed on.
            EXPECT_GT(after.given - before.given, 1000u);
            EXPECT_LT(after.handed - before.handed, (after.given - before.given) / 20);
        }
    }
}

// A transaction that spilled pages to the log and was rolled back leaves nothing behind that
// could reach the file later: another connection's commits written over the same stretch of the
// log afterwards are what every reader, and a copy of the files, find.
TEST(LogWritesTest, ARolledBackSpillNeverLandsOverALaterCommit) {
    const ::tarnwick::testing::TempDir dir;
    const fs::path file = dir.path / "log.db";
    auto first = open_log_database(file);
    first->exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB NOT NULL, w INTEGER)");
    auto second = open_log_database(file);
    // Every page in the database file: the rollback finds none of them in the log.
    first->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    first->exec("PRAGMA cache_size = 8");
    first->exec("BEGIN");
    first->exec("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 5999) "
                "INSERT INTO t (n, v, w) SELECT n, randomblob(200), 1 FROM s");
    first->exec("ROLLBACK");
    // The other connection's commit covers the frames the rolled-back one had written.
    second->exec("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 11999) "
                 "INSERT INTO t (n, v, w) SELECT n, randomblob(200), 2 FROM s");
    EXPECT_EQ(scalar(*first, "SELECT COALESCE(SUM(w), 0) FROM t"), 24000);
    first->exec("INSERT INTO t (n, v, w) VALUES (-1, x'00', 0)");
    EXPECT_EQ(scalar(*second, "SELECT COALESCE(SUM(w), 0) FROM t"), 24000);
    EXPECT_EQ(scalar(*second, "SELECT COUNT(*) FROM t"), 12001);
    Connection copy(copy_as_left(file, dir.path / "left").string());
    EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM t"), 12001);
    EXPECT_EQ(copy.prepare("PRAGMA integrity_check").scalar_text().value_or(""), "ok");
}

// A gathered write that the system refuses (the disk full) fails the commit it belongs to: the
// transaction is not there for any reader, and the next commit, with room again, is.
TEST(LogWritesTest, AWriteRefusedAtTheCommitFailsThatCommit) {
    const ::tarnwick::testing::TempDir dir;
    const fs::path file = dir.path / "log.db";
    auto writer = open_log_database(file);
    writer->exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB NOT NULL)");
    writer->exec("INSERT INTO t (n, v) VALUES (-1, x'00')");
    const auto log_size = fs::file_size(file.string() + "-wal");
    {
        const test::FullDisk full(log_size + 64 * 1024);
        writer->exec("BEGIN");
        writer->exec("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < "
                     "4999) INSERT INTO t (n, v) SELECT n, randomblob(200) FROM s");
        EXPECT_THROW(writer->exec("COMMIT"), Error);
        if (writer->in_transaction()) {
            writer->exec("ROLLBACK");
        }
    }
    Connection reader(file.string());
    EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM t"), 1);
    writer->exec("INSERT INTO t (n, v) VALUES (-2, x'00')");
    EXPECT_EQ(scalar(reader, "SELECT COUNT(*) FROM t"), 2);
    Connection copy(copy_as_left(file, dir.path / "left").string());
    EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM t"), 2);
    EXPECT_EQ(copy.prepare("PRAGMA integrity_check").scalar_text().value_or(""), "ok");
}

// Once a megabyte or so has been written to the log, and to the database file by a copy back,
// the kernel is asked to start writing it to the disk, well before the sync that waits for it:
// the layer found the system's descriptor of both files.
TEST(LogWritesTest, LargeWritesStartTheirWritebackBeforeTheSync) {
    const ::tarnwick::testing::TempDir dir;
    const fs::path file = dir.path / "log.db";
    auto writer = open_log_database(file);
    writer->exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB NOT NULL)");
    const auto before = log_write_counts().writebacks_started;
    // Some 8 MB of rows in one commit: the log alone.
    writer->exec("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 1999) "
                 "INSERT INTO t (n, v) SELECT n, randomblob(4000) FROM s");
    const auto logged = log_write_counts().writebacks_started;
    EXPECT_GE(logged - before, 6u);
    // The copy back writes the same pages to the database file.
    writer->exec("PRAGMA wal_checkpoint(PASSIVE)");
    EXPECT_GE(log_write_counts().writebacks_started - logged, 6u);
    EXPECT_EQ(scalar(*writer, "SELECT COUNT(*) FROM t"), 2000);
    Connection reader(file.string());
    EXPECT_EQ(reader.prepare("PRAGMA integrity_check").scalar_text().value_or(""), "ok");
}

} // namespace
} // namespace tarnwick::storage
