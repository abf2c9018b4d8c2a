#include "cli/database.hpp"

#include "sealed_folder.hpp"

#include "storage/pool.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick::cli {
namespace {

using testing::SealedFolder;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

struct Booted {
    SealedFolder folder;
    state::AppState state;
    Booted() {
        storage::PoolOptions options;
        options.path = folder.config.database_path;
        state.db = std::make_shared<storage::Database>(
            std::make_shared<storage::Pool>(std::move(options)));
        state.instance_key_path = folder.config.instance_key_path;
    }
};

struct DatabaseOutcome {
    std::string out;
    std::string error;
};

DatabaseOutcome command(const std::function<void(std::ostream&)>& run) {
    std::ostringstream out;
    DatabaseOutcome outcome;
    try {
        run(out);
    } catch (const util::StartError& error) {
        outcome.error = error.message();
    }
    outcome.out = out.str();
    return outcome;
}

TEST(DatabaseCommands, CheckAndRescanFull) {
    Booted booted;
    const auto& state = booted.state;
    EXPECT_EQ(command([&](auto& out) { run_database_check(state, out); }).out,
              "SQLite integrity: ok\n");

    const auto owner = booted.folder.account.to_string();
    auto library = [&](const std::string& name, const char* requested) {
        state.db->acquire()->exec(
            "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at, full_scan_requested_at) VALUES ('" +
            util::Uuid::v4().to_string() + "', '" + owner + "', '" + name + "', '/m/" + name +
            "', 'private', 1, 1, " + requested + ")");
    };
    auto rescan = [&] {
        return command([&](auto& out) { run_database_rescan_full(state, out); }).out;
    };
    EXPECT_EQ(rescan(), "The next scan of 0 libraries will read every file.\n");
    library("one", "NULL");
    library("waiting", "42"); // already asked: keeps its first time, not counted
    EXPECT_EQ(rescan(), "The next scan of 1 library will read every file.\n");
    EXPECT_EQ(rescan(), "The next scan of 0 libraries will read every file.\n");
    EXPECT_EQ(booted.folder.integer("SELECT full_scan_requested_at FROM library WHERE name = "
                                    "'waiting'"),
              42);
    library("two", "NULL");
    library("three", "NULL");
    EXPECT_EQ(rescan(), "The next scan of 2 libraries will read every file.\n");
    EXPECT_EQ(booted.folder.integer("SELECT COUNT(*) FROM library WHERE full_scan_requested_at = "
                                    "updated_at OR name = 'waiting'"),
              4);
}

TEST(DatabaseCommands, BackupWritesAVerifiedPrivateBundle) {
    Booted booted;
    const auto& state = booted.state;
    const auto output = booted.folder.scratch.path / "backups" / "a" / "b";
    const auto backup = [&] {
        return command([&](auto& out) { run_database_backup(BackupArgs{output}, state, out); });
    };
    const auto made = backup();
    ASSERT_EQ(made.error, "");
    EXPECT_EQ(made.out, "Backup created at " + output.string() + "\n");
    EXPECT_EQ(testing::listing(output), (std::vector<std::string>{"instance.key", "tarnwick.db"}));
    EXPECT_EQ(mode_of(output), 0700u);
    EXPECT_EQ(mode_of(output.parent_path()), 0700u);
    EXPECT_EQ(mode_of(output / "tarnwick.db"), 0600u);
    EXPECT_EQ(mode_of(output / "instance.key"), 0600u);
    EXPECT_EQ(testing::read_bytes(output / "instance.key"), booted.folder.key);
    EXPECT_TRUE(storage::keys::read_bound_fingerprint(
        output / "tarnwick.db", storage::keys::fingerprint_of(booted.folder.key)));

    EXPECT_EQ(backup().error, "backup output already exists: " + output.string());

    // A key beside the database that is not its own: the bundle is written, then refused.
    testing::write_bytes(booted.folder.config.instance_key_path, testing::random_key());
    const auto other = booted.folder.scratch.path / "other";
    const auto refused =
        command([&](auto& out) { run_database_backup(BackupArgs{other}, state, out); });
    EXPECT_EQ(refused.error, "created backup database and instance.key do not match");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(testing::listing(other), (std::vector<std::string>{"instance.key", "tarnwick.db"}));
}

} // namespace
} // namespace tarnwick::cli
