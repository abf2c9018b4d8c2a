// Where a statement's journal lives: in memory, where SQLite's own setting sent one past 64 KiB
// (one track's insert, with a page of each of the track table's indexes, journals more) to a
// temporary file. Seen through a VFS that counts the statement journal files SQLite opens.
#include "database_test_support.hpp"

#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

int statement_journal_files = 0;
sqlite3_vfs counting_vfs{};

int counting_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    if ((flags & SQLITE_OPEN_SUBJOURNAL) != 0) {
        ++statement_journal_files;
    }
    auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return real->xOpen(real, name, file, flags, out);
}

// The counting VFS is the default one while it lives, so that connections opened the usual way
// go through it.
class CountingVfs {
public:
    CountingVfs() : real_(sqlite3_vfs_find(nullptr)) {
        counting_vfs = *real_;
        counting_vfs.zName = "tw-counting";
        counting_vfs.pAppData = real_;
        counting_vfs.xOpen = &counting_open;
        counting_vfs.pNext = nullptr;
        sqlite3_vfs_register(&counting_vfs, 1);
    }
    ~CountingVfs() {
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&counting_vfs);
    }
    CountingVfs(const CountingVfs&) = delete;
    CountingVfs& operator=(const CountingVfs&) = delete;

private:
    sqlite3_vfs* real_;
};

TEST(StatementJournal, StaysInMemoryAndUndoesItsStatementAlone) {
    const struct {
        int pages; // of rows that exist before the statement, about one page each
    } cases[] = {
        {40},   // 160 KiB: past SQLite's own 64 KiB
        {1000}, // 4 MB: past 128 KiB, where a bounded journal's first write to its file failed
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.pages) + " pages");
        TempDir dir;
        { Connection configured(":memory:"); } // SQLite set up before the counting starts
        CountingVfs vfs;
        Connection connection((dir.path() / "journal.db").string());
        connection.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                        "v INTEGER UNIQUE, pad BLOB)");
        connection
            .prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                     "?) INSERT INTO t (id, v, pad) SELECT i, i, zeroblob(3600) FROM n")
            .bind(1, static_cast<std::int64_t>(entry.pages))
            .run();
        statement_journal_files = 0;
        // A statement that may fail half-way, inside a transaction: SQLite keeps the pages it
        // changes as they were, to undo it alone.
        connection.exec("BEGIN; INSERT INTO t (id, v) VALUES (0, 0); "
                        "UPDATE t SET v = v + 1000000, pad = zeroblob(3601) WHERE id > 0");
        // One that fails on its last row is undone alone, from the journal
        // (the last row takes the number the first row took).
        EXPECT_THROW(
            connection.exec("UPDATE t SET v = CASE WHEN id = " + std::to_string(entry.pages) +
                            " THEN 1 ELSE v + 1 END, pad = zeroblob(3602)"),
            Error);
        connection.exec("COMMIT");
        EXPECT_EQ(statement_journal_files, 0);
        EXPECT_EQ(connection
                      .prepare("SELECT COUNT(*) FROM t WHERE v > 1000000 AND "
                               "length(pad) = 3601")
                      .scalar_int(),
                  entry.pages);
    }
}

} // namespace
} // namespace tarnwick::storage
