#include "app/boot.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/tw-boot-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

storage::Database open_db(const std::filesystem::path& dir) {
    storage::DatabaseOptions options;
    options.data_dir = dir;
    options.pool.path = dir / "tarnwick.db";
    return storage::open(options);
}

std::string start_error(const std::function<void()>& call) {
    try {
        call();
    } catch (const util::StartError& e) {
        return e.report();
    }
    return "<no error>";
}

TEST(BootSteps, KeyBindingFirstBindsThenCompares) {
    TempDir dir;
    const auto db = open_db(dir.path);
    migrate(db, std::nullopt);
    std::array<std::uint8_t, 32> fingerprint{};
    fingerprint.fill(0xAB);
    bind_instance_key(db, fingerprint);
    bind_instance_key(db, fingerprint); // later boots compare equal

    const std::string refusal = "Error: instance.key does not match tarnwick.db; restore the "
                                "database and key from the same backup bundle\n";
    auto other = fingerprint;
    other[31] ^= 1;
    EXPECT_EQ(start_error([&] { bind_instance_key(db, other); }), refusal);

    EXPECT_EQ(count_accounts(db), 0);
}

TEST(BootSteps, OnlyMigrationFailuresWithACopyCarryTheWayBack) {
    TempDir dir;
    const auto db = open_db(dir.path);
    migrate(db, std::nullopt);
    {
        auto connection = db.acquire();
        connection->exec("UPDATE _schema_migrations SET checksum = x'00' WHERE version = "
                         "(SELECT MIN(version) FROM _schema_migrations)");
    }
    const auto plain = start_error([&] { migrate(db, std::nullopt); });
    ASSERT_NE(plain, "<no error>");
    EXPECT_EQ(plain.find("to go back"), std::string::npos);

    const auto copy = dir.path / "pre-migration-1700000000000";
    const auto wrapped = start_error([&] { migrate(db, copy); });
    EXPECT_TRUE(wrapped.starts_with(
        "Error: the database and key as they stood before this upgrade are in " + copy.string() +
        "; to go back, run `tarnwick-server database restore --input " + copy.string() +
        "` and start the previous release\n\nCaused by:\n"))
        << wrapped;
    // The original failure follows as the cause.
    EXPECT_NE(wrapped.find(plain.substr(7, plain.find('\n') - 7)), std::string::npos) << wrapped;
}

// Beside another process a command never migrates: a schema that is not this build's is that
// process's to bring up.
TEST(BootSteps, BesideAnotherProcessOnlyTheCurrentSchemaIsAccepted) {
    TempDir dir;
    const auto db = open_db(dir.path);
    const auto path = dir.path / "tarnwick.db";
    EXPECT_EQ(start_error([&] { require_current_schema(db, path); }),
              "Error: " + path.string() +
                  " is open in another process; stop the server before running this\n");
    migrate(db, std::nullopt);
    EXPECT_EQ(start_error([&] { require_current_schema(db, path); }), "<no error>");
}

// A command holds the boot part and, when it is free, the server part: then no server starts
// until it ends, and a second command runs beside it.
TEST(DataDirLock, ACommandOwnsTheFolderOnlyWhenTheServerPartIsFree) {
    TempDir dir;
    {
        auto server = DataDirLock::serving(dir.path);
        EXPECT_FALSE(DataDirLock::for_command(dir.path).owns_data_folder);
    }
    auto first = DataDirLock::for_command(dir.path);
    EXPECT_TRUE(first.owns_data_folder);
    EXPECT_FALSE(DataDirLock::for_command(dir.path).owns_data_folder);
    EXPECT_THROW((void)DataDirLock::serving(dir.path), util::StartError);
    EXPECT_EQ(DataDirLock::try_exclusive(dir.path), nullptr);
    first.lock.reset();
    EXPECT_NE(DataDirLock::serving(dir.path), nullptr);
}

TEST(DataDirLock, SharedHoldersExcludeAnExclusiveOne) {
    TempDir dir;
    {
        auto first = DataDirLock::shared(dir.path);
        auto second = DataDirLock::shared(dir.path);
        EXPECT_EQ(DataDirLock::try_exclusive(dir.path), nullptr);
    }
    auto exclusive = DataDirLock::try_exclusive(dir.path);
    EXPECT_NE(exclusive, nullptr);
}

// One server per folder; commands that only boot run beside it; restore and the key commands
// run beside nobody. The parts are per open file, so one process can hold them against itself.
TEST(DataDirLock, OneServerPerFolder) {
    TempDir dir;
    auto server = DataDirLock::serving(dir.path);
    try {
        (void)DataDirLock::serving(dir.path);
        ADD_FAILURE() << "a second server took the folder";
    } catch (const util::StartError& error) {
        EXPECT_NE(error.message().find(dir.path.string()), std::string::npos) << error.message();
    }
    EXPECT_NE(DataDirLock::shared(dir.path), nullptr);
    EXPECT_EQ(DataDirLock::try_exclusive(dir.path), nullptr);
    server.reset();
    auto maintenance = DataDirLock::try_exclusive(dir.path);
    ASSERT_NE(maintenance, nullptr);
    EXPECT_THROW((void)DataDirLock::serving(dir.path), util::StartError);
    maintenance.reset();
    EXPECT_NE(DataDirLock::serving(dir.path), nullptr);
}

} // namespace
} // namespace tarnwick::app
