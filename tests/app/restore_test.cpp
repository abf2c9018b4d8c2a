#include "app/restore.hpp"

#include "sealed_folder.hpp"

#include "app/data_dir_lock.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick::app {
namespace {

using testing::SealedFolder;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A bundle as `database backup` writes it, of `source`.
std::filesystem::path make_bundle(const SealedFolder& source, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    source.open()->exec("VACUUM INTO '" + (at / "tarnwick.db").string() + "'");
    std::filesystem::copy_file(source.config.instance_key_path, at / "instance.key");
    return at;
}

// The bundle's database rewritten as SQLite's backup API writes it into a database in WAL mode,
// which a restore must read without leaving a write-ahead log or index anywhere.
void make_wal_bundle(const std::filesystem::path& bundle) {
    const auto file = bundle / "tarnwick.db";
    const auto plain = bundle / "plain.db";
    std::filesystem::rename(file, plain);
    {
        storage::Connection source(plain.string(), {.create = false});
        storage::Connection target(file.string());
        // The backup API copies into a database in WAL mode only at the source's page size.
        target.exec("PRAGMA page_size = " +
                    std::to_string(source.prepare("PRAGMA page_size").scalar_int().value_or(0)));
        target.exec("PRAGMA journal_mode = WAL");
        sqlite3_backup* backup =
            sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    }
    std::filesystem::remove(plain);
    char header[20] = {};
    std::ifstream(file, std::ios::binary).read(header, sizeof header);
    EXPECT_EQ(header[18], 2); // WAL mode, as the file stores it
    EXPECT_EQ(header[19], 2);
    ASSERT_EQ(testing::listing(bundle), (std::vector<std::string>{"instance.key", "tarnwick.db"}));
}

// A database whose two indexes point at each other's pages: it opens, and the integrity check
// reports rows missing from them.
void write_corrupt_database(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    storage::Connection conn(path.string());
    conn.exec("CREATE TABLE t (a); CREATE INDEX i ON t (a); CREATE TABLE u (a); "
              "CREATE INDEX j ON u (a); INSERT INTO t VALUES (1), (2), (3); "
              "INSERT INTO u VALUES (7), (8), (9);");
    const auto i = conn.prepare("SELECT rootpage FROM sqlite_schema WHERE name='i'").scalar_int();
    const auto j = conn.prepare("SELECT rootpage FROM sqlite_schema WHERE name='j'").scalar_int();
    conn.exec(
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = " + std::to_string(*j) +
        " WHERE name = 'i'; UPDATE sqlite_schema SET rootpage = " + std::to_string(*i) +
        " WHERE name = 'j'; PRAGMA writable_schema = OFF;");
}

// The live folder as a killed server leaves it: the last commit (account "late") only in
// `tarnwick.db-wal`, with its `-shm` beside it.
void leave_uncheckpointed_wal(const SealedFolder& live) {
    const auto side = live.scratch.path / "side";
    std::filesystem::create_directories(side);
    {
        auto conn = live.open();
        conn->exec("PRAGMA wal_autocheckpoint = 0");
        conn->exec("INSERT INTO account (id, username, password_hash, role, created_at, "
                   "updated_at) VALUES ('" +
                   util::Uuid::v4().to_string() + "', 'late', 'x', 'user', 1, 1)");
        for (const char* name : {"tarnwick.db", "tarnwick.db-wal", "tarnwick.db-shm"}) {
            std::filesystem::copy_file(live.data / name, side / name);
        }
    }
    for (const char* name : {"tarnwick.db", "tarnwick.db-wal", "tarnwick.db-shm"}) {
        std::filesystem::copy_file(side / name, live.data / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

std::int64_t late_accounts(const std::filesystem::path& database_file) {
    storage::Connection conn(database_file.string(), {.create = false});
    return conn.prepare("SELECT COUNT(*) FROM account WHERE username = 'late'")
        .scalar_int()
        .value_or(-1);
}

struct Outcome {
    std::string out;
    std::string error;
};

Outcome restore_into(const config::Config& config, const std::filesystem::path& bundle) {
    std::ostringstream out;
    Outcome outcome;
    try {
        restore_backup(config, bundle, out);
    } catch (const util::StartError& error) {
        outcome.error = error.message();
    }
    outcome.out = out.str();
    return outcome;
}

// Bundles the command refuses leave the live folder exactly as it was; the ones it takes end
// with the bundle's pair in place and the replaced files in the printed folder.
TEST(Restore, BundlesAndWhatStaysOnDisk) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& bundle)> spoil_bundle;
        std::function<void(const SealedFolder& live)> prepare_live;
        bool missing_data_folder = false;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a 31-byte key",
         [](const auto& bundle) {
             testing::write_bytes(bundle / "instance.key", testing::random_key(31));
         },
         {},
         false,
         "backup instance.key must contain exactly 32 bytes"},
        {"another key",
         [](const auto& bundle) {
             testing::write_bytes(bundle / "instance.key", testing::random_key());
         },
         {},
         false,
         "backup database and instance.key do not match"},
        {"no fingerprint",
         [](const auto& bundle) {
             storage::Connection((bundle / "tarnwick.db").string(), {.create = false})
                 .exec("DELETE FROM instance_metadata");
         },
         {},
         false,
         "backup database and instance.key do not match"},
        {"a corrupt database",
         [](const auto& bundle) { write_corrupt_database(bundle / "tarnwick.db"); },
         {},
         false,
         "backup SQLite integrity check failed"},
        {"a missing data folder", {}, {}, true, ""},
        {"a killed server's write-ahead log", {}, leave_uncheckpointed_wal, false, ""},
        {"a bundle in WAL mode", make_wal_bundle, leave_uncheckpointed_wal, false, ""},
        {"a bundle in WAL mode with another key",
         [](const auto& bundle) {
             make_wal_bundle(bundle);
             testing::write_bytes(bundle / "instance.key", testing::random_key());
         },
         {},
         false,
         "backup database and instance.key do not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealedFolder source;
        SealedFolder live(false);
        const auto bundle = make_bundle(source, source.scratch.path / "bundle");
        if (c.spoil_bundle) {
            c.spoil_bundle(bundle);
        }
        if (c.prepare_live) {
            c.prepare_live(live);
        }
        config::Config config = live.config;
        if (c.missing_data_folder) {
            config = SealedFolder::config_for(live.scratch.path / "new" / "data");
        }
        const auto before = testing::listing(live.data);
        const auto live_key = testing::read_bytes(live.config.instance_key_path);
        const auto bundle_before = testing::listing(bundle);

        const auto outcome = restore_into(config, bundle);
        EXPECT_EQ(outcome.error, c.error);
        // The bundle is only read: not a file is added to its folder, whatever the outcome.
        EXPECT_EQ(testing::listing(bundle), bundle_before);
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(testing::listing(live.data), before);
            EXPECT_EQ(testing::read_bytes(live.config.instance_key_path), live_key);
            continue;
        }
        const auto data = config.data_dir;
        std::vector<std::string> aside;
        for (const auto& name : testing::listing(data)) {
            EXPECT_FALSE(name.starts_with(".restore-")) << name;
            if (name.starts_with("pre-restore-")) {
                aside.push_back(name.substr(0, name.size() - 1));
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        const auto aside_dir = data / aside[0];
        EXPECT_EQ(outcome.out, "Backup restored; previous files are recoverable from " +
                                   aside_dir.string() + "\n");
        EXPECT_EQ(mode_of(aside_dir), 0700u);
        // The bundle's pair in place, private, and nothing of the old database beside it.
        EXPECT_EQ(testing::read_bytes(config.instance_key_path), source.key);
        EXPECT_EQ(mode_of(config.database_path), 0600u);
        EXPECT_EQ(mode_of(config.instance_key_path), 0600u);
        // Looked at before the fingerprint is read: a read-only look at a database in WAL mode
        // makes its side files.
        EXPECT_FALSE(std::filesystem::exists(data / "tarnwick.db-wal"));
        EXPECT_FALSE(std::filesystem::exists(data / "tarnwick.db-shm"));
        EXPECT_TRUE(storage::keys::read_bound_fingerprint(
            config.database_path, storage::keys::fingerprint_of(source.key)));
        if (c.missing_data_folder) {
            EXPECT_EQ(mode_of(data), 0700u);
            EXPECT_TRUE(testing::listing(aside_dir).empty());
            continue;
        }
        EXPECT_EQ(testing::read_bytes(aside_dir / "instance.key"), live_key);
        EXPECT_EQ(testing::listing(aside_dir),
                  (std::vector<std::string>{"instance.key", "tarnwick.db", "tarnwick.db-shm",
                                            "tarnwick.db-wal"}));
        // The restored file is the one read; the old set still opens with its last commit.
        EXPECT_EQ(late_accounts(config.database_path), 0);
        EXPECT_EQ(late_accounts(aside_dir / "tarnwick.db"), 1);
    }
}

TEST(Restore, RefusedWhileAnotherProcessHoldsTheFolder) {
    SealedFolder source;
    SealedFolder live(false);
    const auto bundle = make_bundle(source, source.scratch.path / "bundle");
    const auto server = app::DataDirLock::serving(live.data);
    const auto before = testing::listing(live.data);
    const auto outcome = restore_into(live.config, bundle);
    EXPECT_EQ(outcome.error, "database restore cannot run while a Tarnwick Server or another "
                             "command uses the data folder " +
                                 live.data.string() + "; stop it first");
    EXPECT_EQ(testing::listing(live.data), before); // nothing staged, nothing moved
}

} // namespace
} // namespace tarnwick::app
