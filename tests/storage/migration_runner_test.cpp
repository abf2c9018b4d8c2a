#include "database_test_support.hpp"

#include "storage/migrations.hpp"
#include "util/logging.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

namespace tarnwick::storage {
namespace {

using testing::start_error_text;
using testing::TempDir;

// Every later change adds steps, so only the fixed early ones are named here.
TEST(MigrationList, StepsAreInVersionOrderWithTheirDescriptions) {
    auto steps = embedded_migrations();
    ASSERT_GE(steps.size(), 65u);
    EXPECT_EQ(steps.front().version, 20260802000000);
    EXPECT_EQ(steps.front().description, "foundations");
    EXPECT_EQ(steps[10].description, "track album available idx");
    EXPECT_EQ(steps[54].version, 20261027030001);
    EXPECT_EQ(steps[62].version, 20261201000001);
    EXPECT_EQ(steps[62].description, "audit event kind index");
    EXPECT_EQ(steps[63].version, 20261217000000);
    EXPECT_EQ(steps[63].description, "rescan multi valued tags");
    std::set<std::int64_t> versions;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        versions.insert(steps[i].version);
        if (i > 0) {
            EXPECT_LT(steps[i - 1].version, steps[i].version);
        }
        // Embedded byte for byte with LF endings; the checksum is over exactly that text.
        EXPECT_EQ(steps[i].sql.find('\r'), std::string_view::npos) << steps[i].version;
        EXPECT_EQ(steps[i].checksum, sha384(steps[i].sql));
    }
    EXPECT_EQ(versions.size(), steps.size());
}

class MigrationRunnerTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "tarnwick.db";
};

TEST_F(MigrationRunnerTest, FreshDatabaseGetsEveryStepRecorded) {
    auto quick = testing::quick_connection(file_);
    Connection& conn = *quick;
    EXPECT_EQ(migration_status(conn).state, MigrationStatus::State::Fresh);
    run_migrations(conn);
    auto rows = conn.prepare("SELECT COUNT(*), SUM(success = TRUE), MIN(execution_time) >= 0, "
                             "SUM(length(checksum) = 48) FROM _schema_migrations");
    ASSERT_TRUE(rows.step());
    const auto total = static_cast<std::int64_t>(embedded_migrations().size());
    EXPECT_EQ(rows.row().integer(0), total);
    EXPECT_EQ(rows.row().integer(1), total);
    EXPECT_EQ(rows.row().integer(2), 1);
    EXPECT_EQ(rows.row().integer(3), total);
    rows.reset();
    EXPECT_EQ(migration_status(conn).state, MigrationStatus::State::Current);
    // A second run applies nothing and still succeeds.
    conn.exec("UPDATE _schema_migrations SET execution_time = 7");
    run_migrations(conn);
    EXPECT_EQ(conn.prepare("SELECT COUNT(*) FROM _schema_migrations WHERE execution_time = 7")
                  .scalar_int(),
              total);
}

TEST_F(MigrationRunnerTest, StatusCountsPendingStepsAndIgnoresUnknownRows) {
    auto quick = testing::quick_connection(file_);
    Connection& conn = *quick;
    run_migrations(conn, testing::first_steps(60));
    auto status = migration_status(conn);
    EXPECT_EQ(status.state, MigrationStatus::State::Pending);
    const auto pending = embedded_migrations().size() - 60;
    EXPECT_EQ(status.pending, pending);
    conn.exec("INSERT INTO _schema_migrations (version, description, success, checksum, "
              "execution_time) VALUES (99990101000000, 'later', TRUE, x'00', 1)");
    EXPECT_EQ(migration_status(conn).pending, pending);
}

TEST_F(MigrationRunnerTest, LaterStepsApplyOnTopOfAnEarlierRun) {
    {
        auto quick = testing::quick_connection(file_);
        Connection& conn = *quick;
        run_migrations(conn, testing::first_steps(20));
    }
    Database db = testing::open_database(file_);
    db.migrate();
    auto conn = db.acquire();
    EXPECT_EQ(migration_status(*conn).state, MigrationStatus::State::Current);
    // Pooled connections keep foreign keys on: only the migration connection had them off.
    EXPECT_EQ(conn->prepare("PRAGMA foreign_keys").scalar_int(), 1);
}

TEST_F(MigrationRunnerTest, LegacyCrlfChecksumsAreRepairedAndOtherMismatchesRefused) {
    auto steps = embedded_migrations();
    {
        auto quick = testing::quick_connection(file_);
        Connection& conn = *quick;
        run_migrations(conn);
        std::string crlf;
        for (char c : steps[2].sql) {
            if (c == '\n') {
                crlf += '\r';
            }
            crlf += c;
        }
        auto legacy = sha384(crlf);
        auto update =
            conn.prepare("UPDATE _schema_migrations SET checksum = ?1 WHERE version = ?2");
        update.bind(1, std::vector<std::uint8_t>(legacy.begin(), legacy.end()))
            .bind(2, steps[2].version)
            .run();
        std::vector<std::string> lines;
        util::install_logging(
            {"warn", true, false},
            [](std::string_view line, void* context) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(line);
            },
            &lines);
        run_migrations(conn);
        run_migrations(conn); // nothing left to repair: no second warning
        util::install_logging({});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("normalized legacy Windows CRLF migration checksums"),
                  std::string::npos);
        EXPECT_NE(lines[0].find("\"normalized\":1"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("tarnwick_server::storage::database"), std::string::npos);
        auto check = conn.prepare("SELECT checksum FROM _schema_migrations WHERE version = ?1");
        check.bind(1, steps[2].version);
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.row().blob_bytes(0),
                  std::vector<std::uint8_t>(steps[2].checksum.begin(), steps[2].checksum.end()));
    }
    {
        auto quick = testing::quick_connection(file_);
        Connection& conn = *quick;
        conn.exec(
            "UPDATE _schema_migrations SET checksum = x'0102' WHERE version = 20260806000000");
        EXPECT_EQ(start_error_text([&] { run_migrations(conn); }),
                  "v2 migration failed: migration 20260806000000 was previously applied but has "
                  "been modified");
    }
}

TEST_F(MigrationRunnerTest, FailedRowBlocksAndUnknownVersionIsMissing) {
    auto quick = testing::quick_connection(file_);
    Connection& conn = *quick;
    run_migrations(conn);
    conn.exec("UPDATE _schema_migrations SET success = FALSE WHERE version IN "
              "(20260809000000, 20260806000000)");
    EXPECT_EQ(start_error_text([&] { run_migrations(conn); }),
              "v2 migration failed: migration 20260806000000 is partially applied; fix and "
              "remove row from `_schema_migrations` table");
    conn.exec("UPDATE _schema_migrations SET success = TRUE");
    conn.exec("INSERT INTO _schema_migrations (version, description, success, checksum, "
              "execution_time) VALUES (99990101000000, 'later', TRUE, x'00', 1)");
    EXPECT_EQ(start_error_text([&] { run_migrations(conn); }),
              "v2 migration failed: migration 99990101000000 was previously applied but is "
              "missing in the resolved migrations");
}

TEST_F(MigrationRunnerTest, FailingScriptKeepsEarlierStepsAndRollsItselfBack) {
    std::vector<EmbeddedMigration> steps(embedded_migrations().begin(),
                                         embedded_migrations().begin() + 3);
    EmbeddedMigration broken;
    broken.version = 20260806000000;
    broken.description = "broken";
    broken.sql = "CREATE TABLE half_done (x INTEGER);\nINSERT INTO missing_table VALUES (1);\n";
    broken.checksum = sha384(broken.sql);
    steps.push_back(broken);
    auto quick = testing::quick_connection(file_);
    Connection& conn = *quick;
    EXPECT_EQ(start_error_text([&] { run_migrations(conn, steps); }),
              "v2 migration failed: while executing migration 20260806000000: no such table: "
              "missing_table");
    EXPECT_EQ(conn.prepare("SELECT COUNT(*) FROM _schema_migrations").scalar_int(), 3);
    EXPECT_EQ(
        conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'").scalar_int(),
        0);
}

TEST_F(MigrationRunnerTest, BrokenForeignKeysAfterTheRunAreCounted) {
    std::vector<EmbeddedMigration> steps(embedded_migrations().begin(),
                                         embedded_migrations().begin() + 1);
    EmbeddedMigration orphan;
    orphan.version = 20260802000001;
    orphan.description = "orphan";
    orphan.sql = "INSERT INTO device VALUES ('d1', 'nobody', 'phone', 1, 1, NULL);\n"
                 "INSERT INTO device VALUES ('d2', 'nobody', 'tablet', 1, 1, NULL);\n";
    orphan.checksum = sha384(orphan.sql);
    steps.push_back(orphan);
    auto quick = testing::quick_connection(file_);
    Connection& conn = *quick;
    EXPECT_EQ(start_error_text([&] { run_migrations(conn, steps); }),
              "v2 migration left 2 broken foreign key reference(s); the database has not been "
              "changed further and needs restoring from backup");
    // Nothing is rolled back.
    EXPECT_EQ(conn.prepare("SELECT COUNT(*) FROM device").scalar_int(), 2);
}

TEST_F(MigrationRunnerTest, SqliteToolSeesAnIntactDatabase) {
    { Database db = testing::migrated_database(file_); }
    std::string command = "sqlite3 '" + file_.string() +
                          "' 'PRAGMA integrity_check; PRAGMA foreign_key_check;' > '" +
                          (dir_ / "out.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir_ / "out.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "ok\n");
}

} // namespace
} // namespace tarnwick::storage
