#include "database_test_support.hpp"

#include "storage/backup.hpp"
#include "storage/keys/instance_key_store.hpp"
#include "storage/migrations.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::start_error_text;
using testing::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The copy is taken beside a writer that holds the write lock with its transaction open: it
// waits for neither and holds what was committed, not the open transaction's row. (A copy that
// took the write lock would wait here for ever.)
TEST(VacuumInto, CopiesTheCommittedStateWhileAWriterHoldsTheLock) {
    TempDir dir;
    Database db = testing::open_database(dir / "tarnwick.db");
    db.acquire()->exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')");
    std::promise<void> written;
    std::promise<void> copied;
    std::thread writer([&] {
        auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("INSERT INTO t VALUES ('open')");
        written.set_value();
        copied.get_future().wait();
        tx.commit();
    });
    written.get_future().wait();
    const auto target = dir / "copy.db";
    vacuum_into(db, target);
    copied.set_value();
    writer.join();
    EXPECT_EQ(Connection(target.string()).prepare("SELECT group_concat(v) FROM t").scalar_text(),
              "kept");
    EXPECT_EQ(db.acquire()->prepare("SELECT group_concat(v) FROM t").scalar_text(), "kept,open");
}

TEST(VacuumInto, WritesAPrivateConsistentCopyAndRefusesAnExistingTarget) {
    TempDir dir;
    Database db = testing::open_database(dir / "tarnwick.db");
    db.acquire()->exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')");
    auto target = dir / "copies" / "nested" / "copy.db";
    vacuum_into(db, target);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "copies"), 0700u);
    EXPECT_EQ(Connection(target.string()).prepare("SELECT v FROM t").scalar_text(), "kept");
    EXPECT_TRUE(check_integrity(target));

    write_bytes(dir / "taken.db", {1, 2, 3});
    EXPECT_EQ(start_error_text([&] { vacuum_into(db, dir / "taken.db"); }),
              "backup database already exists: " + (dir / "taken.db").string());
    EXPECT_EQ(std::filesystem::file_size(dir / "taken.db"), 3u);
    EXPECT_EQ(start_error_text([&] { vacuum_into(db, dir / "bad\xFF.db"); }),
              "backup path is not valid UTF-8");
}

// The page size databases were made with before the server's present one: an older database
// keeps it, and must go on working in it.
constexpr int kOlderPageSize = 1024;

// A new database is made with the server's page size; one made before with the older pages
// keeps them (its log goes on in them), and its backup is written in the server's, so that a
// restore brings it over.
TEST(VacuumInto, NewDatabasesAndBackupsHaveTheServersPageSizeAndAnOlderOneKeepsItsOwn) {
    TempDir dir;
    auto page_size_of = [](const std::filesystem::path& path) {
        return Connection(path.string()).prepare("PRAGMA page_size").scalar_int();
    };
    {
        Database made = testing::open_database(dir / "new.db");
        made.acquire()->exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('new')");
    }
    EXPECT_EQ(page_size_of(dir / "new.db"), page_size);
    {
        Connection older((dir / "older.db").string(), OpenOptions{true});
        older.exec("PRAGMA page_size = " + std::to_string(kOlderPageSize));
        older.exec("PRAGMA journal_mode = WAL");
        older.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('older')");
    }
    Database db = testing::open_database(dir / "older.db");
    db.acquire()->exec("INSERT INTO t VALUES ('after')");
    EXPECT_EQ(page_size_of(dir / "older.db"), kOlderPageSize);
    vacuum_into(db, dir / "copy.db");
    EXPECT_EQ(page_size_of(dir / "copy.db"), page_size);
    EXPECT_EQ(Connection((dir / "copy.db").string())
                  .prepare("SELECT group_concat(v) FROM t")
                  .scalar_text(),
              "older,after");
    EXPECT_TRUE(check_integrity(dir / "copy.db"));
}

TEST(IntegrityCheck, MissingFileIsAnErrorAndDamageAnswersFalse) {
    TempDir dir;
    EXPECT_THROW(check_integrity(dir / "missing.db"), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));

    auto damaged = dir / "damaged.db";
    {
        Connection conn(damaged.string());
        conn.exec("CREATE TABLE t (a INTEGER, b INTEGER); CREATE INDEX t_a ON t (a);"
                  "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30);"
                  "PRAGMA writable_schema = ON;"
                  "UPDATE sqlite_master SET sql = 'CREATE INDEX t_a ON t (b)' WHERE name = 't_a'");
    }
    EXPECT_FALSE(check_integrity(damaged));

    Database db = testing::open_database(dir / "tarnwick.db");
    EXPECT_EQ(quick_check(db), "ok");
}

// A database made with the older pages part way through the schema's history: the server opens
// it, brings its schema up to date and writes and reads in it (rows longer than one of its pages
// among them), all in its own pages, and it stays whole.
TEST(PageSize, AnOlderDatabaseMigratesAndWorksInItsOwnPages) {
    TempDir dir;
    const auto file = dir / "tarnwick.db";
    {
        Connection older(file.string(), OpenOptions{true});
        older.exec("PRAGMA page_size = " + std::to_string(kOlderPageSize));
        older.exec("PRAGMA journal_mode = WAL");
    }
    {
        auto conn = testing::quick_connection(file);
        run_migrations(*conn, testing::first_steps(60));
    }
    Database db = testing::open_database(file);
    db.migrate();
    EXPECT_EQ(migration_status(*db.acquire()).state, MigrationStatus::State::Current);
    const std::string long_text(3 * kOlderPageSize, 'x');
    {
        const auto guard = write_lock(db);
        auto tx = begin_immediate(db);
        tx->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                 "INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
                 "updated_at) SELECT printf('e0000000-0000-4000-8000-%012d', i), 'user ' || i, "
                 "CASE i WHEN 7 THEN '" +
                 long_text + "' ELSE 'x' END, 'user', 0, i, i FROM n");
        tx.commit();
    }
    auto conn = db.acquire();
    EXPECT_EQ(conn->prepare("SELECT COUNT(*) FROM account").scalar_int(), 2000);
    EXPECT_EQ(
        conn->prepare("SELECT password_hash FROM account WHERE username = 'user 7'").scalar_text(),
        long_text);
    EXPECT_EQ(conn->prepare("PRAGMA page_size").scalar_int(), kOlderPageSize);
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(quick_check(db), "ok");
    EXPECT_TRUE(check_integrity(file));
}

class MigrationBackupTest : public ::testing::Test {
protected:
    // A database that has applied all but the last three steps, bound to `key_`.
    Database pending_database(bool bind = true) {
        {
            auto conn = testing::quick_connection(db_path_);
            run_migrations(*conn, testing::first_steps(60));
            if (bind) {
                auto fingerprint = keys::fingerprint_of(key_);
                auto insert = conn->prepare("INSERT INTO instance_metadata VALUES (1, ?1, 1)");
                insert.bind(1, fingerprint).run();
            }
        }
        return testing::open_database(db_path_);
    }

    MigrationBackupOptions options(std::uint64_t keep = 3) {
        return {keep, dir_.path(), db_path_, key_path_};
    }

    std::vector<std::string> copy_folders() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            auto name = entry.path().filename().string();
            if (name.rfind("pre-migration-", 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    std::filesystem::path db_path_ = dir_ / "tarnwick.db";
    std::filesystem::path key_path_ = dir_ / "instance.key";
    std::vector<std::uint8_t> key_ = std::vector<std::uint8_t>(32, 0x5A);
};

TEST_F(MigrationBackupTest, FreshCurrentOrDisabledTakeNoCopy) {
    Database db = testing::open_database(dir_ / "other.db");
    EXPECT_EQ(take_migration_backup(db, options()), std::nullopt);
    db.migrate();
    EXPECT_EQ(take_migration_backup(db, options()), std::nullopt);
    EXPECT_TRUE(copy_folders().empty());
    Database pending = pending_database();
    EXPECT_EQ(take_migration_backup(pending, options(0)), std::nullopt);
    EXPECT_TRUE(copy_folders().empty());
}

TEST_F(MigrationBackupTest, CopiesTheBoundPairPrivately) {
    write_bytes(key_path_, key_);
    Database db = pending_database();
    auto copy = take_migration_backup(db, options());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->parent_path(), dir_.path());
    EXPECT_EQ(mode_of(*copy), 0700u);
    EXPECT_EQ(mode_of(*copy / "tarnwick.db"), 0600u);
    EXPECT_EQ(mode_of(*copy / "instance.key"), 0600u);
    EXPECT_TRUE(keys::read_bound_fingerprint(*copy / "tarnwick.db", keys::fingerprint_of(key_)));
}

TEST_F(MigrationBackupTest, UnboundDatabaseWithoutKeyCopiesTheDatabaseOnly) {
    Database db = pending_database(false);
    auto copy = take_migration_backup(db, options());
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(std::filesystem::exists(*copy / "tarnwick.db"));
    EXPECT_FALSE(std::filesystem::exists(*copy / "instance.key"));
}

TEST_F(MigrationBackupTest, MismatchedOrMissingKeyRefusesAndLeavesNothing) {
    write_bytes(key_path_, std::vector<std::uint8_t>(32, 0x11));
    Database db = pending_database();
    EXPECT_EQ(start_error_text([&] { take_migration_backup(db, options()); }),
              "instance.key does not match tarnwick.db; nothing has been applied. Restore the "
              "database and key from the same backup bundle");
    EXPECT_TRUE(copy_folders().empty());

    std::filesystem::remove(key_path_);
    EXPECT_EQ(start_error_text([&] { take_migration_backup(db, options()); }),
              db_path_.string() + " is bound to an instance key and there is none at " +
                  key_path_.string() +
                  "; nothing has been applied. Restore the database and key from the same "
                  "backup bundle, or, if the key is gone for good, run `tarnwick-server key "
                  "adopt`");
    EXPECT_TRUE(copy_folders().empty());
}

TEST_F(MigrationBackupTest, PrunesOnlyWellFormedOlderCopies) {
    write_bytes(key_path_, key_);
    Database db = pending_database();
    for (const char* name : {"pre-migration-100", "pre-migration-200", "pre-migration-300",
                             "pre-migration-123abc", "pre-migration-99999999999999999999999"}) {
        std::filesystem::create_directory(dir_ / name);
    }
    write_bytes(dir_ / "pre-migration-5", {1});
    std::filesystem::create_directory(dir_ / "elsewhere");
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "pre-migration-7");

    auto copy = take_migration_backup(db, options(3));
    ASSERT_TRUE(copy.has_value());
    auto kept = copy_folders();
    std::vector<std::string> expected = {copy->filename().string(),
                                         "pre-migration-123abc",
                                         "pre-migration-200",
                                         "pre-migration-300",
                                         "pre-migration-5",
                                         "pre-migration-7",
                                         "pre-migration-99999999999999999999999"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);

    std::filesystem::remove_all(*copy);
    auto second = take_migration_backup(db, options(1));
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pre-migration-300"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pre-migration-200"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "pre-migration-123abc"));
}

TEST(InstanceKeyStore, AnswersForBoundUnboundAndMissingDatabases) {
    TempDir dir;
    auto file = dir / "tarnwick.db";
    Database db = testing::migrated_database(file);
    std::vector<std::uint8_t> fingerprint(32, 0xAB);
    {
        auto conn = db.acquire();
        EXPECT_EQ(keys::read_fingerprint(*conn), std::nullopt);
        auto counts = keys::count_sealed(*conn);
        EXPECT_EQ(counts.subsonic_credentials + counts.scrobble_links + counts.queued_listens +
                      counts.shares,
                  0);
    }
    EXPECT_FALSE(keys::read_bound_fingerprint(file, fingerprint));
    db.acquire()
        ->prepare("INSERT INTO instance_metadata VALUES (1, ?1, 5)")
        .bind(1, fingerprint)
        .run();
    EXPECT_EQ(keys::read_fingerprint(*db.acquire()), fingerprint);
    EXPECT_TRUE(keys::read_bound_fingerprint(file, fingerprint));
    auto last_byte = fingerprint;
    last_byte.back() ^= 1;
    EXPECT_FALSE(keys::read_bound_fingerprint(file, last_byte));
    EXPECT_FALSE(keys::read_bound_fingerprint(file, std::vector<std::uint8_t>(31, 0xAB)));
    EXPECT_THROW(keys::read_bound_fingerprint(dir / "missing.db", fingerprint), util::StartError);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

} // namespace
} // namespace tarnwick::storage
