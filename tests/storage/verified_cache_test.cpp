#include "storage/verified_cache.hpp"

#include "storage/database_test_support.hpp"
#include "storage/readers.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

CredentialDigest digest_of(std::uint8_t seed) {
    CredentialDigest digest{};
    digest.fill(seed);
    return digest;
}

std::shared_ptr<const void> value(int number) {
    return std::make_shared<const int>(number);
}

int number_of(const std::shared_ptr<const void>& found) {
    return found ? *std::static_pointer_cast<const int>(found) : -1;
}

class VerifiedCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<Database>(testing::open_database(file));
        db->acquire()->exec("CREATE TABLE credential (id INTEGER PRIMARY KEY, revoked INTEGER)");
        cache = verified_cache(*db);
        ASSERT_NE(cache, nullptr);
    }

    // Remembers `number` for the digest of `seed` under the current mark.
    void remember(std::uint8_t seed, int number, std::int64_t expires_at = never) {
        const auto before = cache->mark();
        ASSERT_TRUE(before);
        cache->remember(*before, VerifiedKind::Bearer, digest_of(seed), value(number), expires_at);
    }
    int find(std::uint8_t seed, std::int64_t now = 0) const {
        return number_of(cache->find(VerifiedKind::Bearer, digest_of(seed), now));
    }

    TempDir dir;
    std::filesystem::path file = dir / "tarnwick.db";
    std::unique_ptr<Database> db;
    VerifiedCache* cache = nullptr;
};

TEST_F(VerifiedCacheTest, RemembersUntilTheExpiryAndApartByKind) {
    remember(1, 10, 5000);
    remember(2, 20);
    EXPECT_EQ(find(1, 4999), 10);
    EXPECT_EQ(find(1, 5000), -1); // the expiry is exclusive
    EXPECT_EQ(find(2, 5000), 20);
    EXPECT_EQ(find(3), -1);
    EXPECT_EQ(cache->find(VerifiedKind::SubsonicKey, digest_of(2), 0), nullptr);
    EXPECT_EQ(cache->size(), 2u);
}

// Every commit moves the mark, whoever makes it: a connection of the pool, a connection of its
// own in this process, another process. An uncommitted write moves nothing.
TEST_F(VerifiedCacheTest, AnyCommitByAnyWriterForgetsEverything) {
    const std::string path = file.string();
    const struct {
        const char* writer;
        std::function<void()> write;
    } cases[] = {
        {"pool", [&] { db->acquire()->exec("INSERT INTO credential (revoked) VALUES (0)"); }},
        {"own connection",
         [&] { Connection(path).exec("UPDATE credential SET revoked = revoked + 1"); }},
        {"another process",
         [&] {
             const std::string command =
                 "sqlite3 '" + path + "' 'UPDATE credential SET revoked = revoked + 1'";
             ASSERT_EQ(std::system(command.c_str()), 0);
         }},
        {"pool, in a transaction",
         [&] {
             auto conn = db->acquire();
             conn->exec("BEGIN IMMEDIATE; DELETE FROM credential; COMMIT");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        remember(1, 10);
        remember(2, 20);
        ASSERT_EQ(find(1), 10);
        c.write();
        EXPECT_EQ(find(1), -1);
        EXPECT_EQ(find(2), -1);
        EXPECT_EQ(cache->size(), 0u);
        remember(1, 11); // verified again under the new mark
        EXPECT_EQ(find(1), 11);
    }

    auto writer = db->acquire();
    writer->exec("BEGIN IMMEDIATE; INSERT INTO credential (revoked) VALUES (1)");
    remember(3, 30);
    EXPECT_EQ(find(3), 30); // readers still see the state it was verified in
    writer->exec("COMMIT");
    EXPECT_EQ(find(3), -1);
}

TEST_F(VerifiedCacheTest, AVerificationOvertakenByACommitIsNotRemembered) {
    const auto before = cache->mark();
    ASSERT_TRUE(before);
    db->acquire()->exec("INSERT INTO credential (revoked) VALUES (1)");
    cache->remember(*before, VerifiedKind::Bearer, digest_of(1), value(10), never);
    EXPECT_EQ(find(1), -1);
    EXPECT_EQ(cache->size(), 0u);
}

TEST_F(VerifiedCacheTest, ForgetsEverythingWhenFull) {
    for (std::size_t i = 0; i < VerifiedCache::capacity; ++i) {
        const auto before = cache->mark();
        CredentialDigest digest{};
        std::memcpy(digest.data(), &i, sizeof(i));
        cache->remember(*before, VerifiedKind::Bearer, digest, value(1), never);
    }
    EXPECT_EQ(cache->size(), VerifiedCache::capacity);
    remember(200, 2);
    EXPECT_EQ(cache->size(), 1u);
    EXPECT_EQ(find(200), 2);
}

TEST_F(VerifiedCacheTest, KeepsFewWholeListsOfAKindAndForgetsOnlyThatKindsWhenFull) {
    remember(200, 2); // a credential beside the lists
    const auto remember_list = [&](VerifiedKind kind, std::size_t i) {
        CredentialDigest digest{};
        std::memcpy(digest.data(), &i, sizeof(i));
        cache->remember(*cache->mark(), kind, digest, value(static_cast<int>(i)), never);
    };
    const auto find_list = [&](VerifiedKind kind, std::size_t i) {
        CredentialDigest digest{};
        std::memcpy(digest.data(), &i, sizeof(i));
        return number_of(cache->find(kind, digest, 0));
    };
    for (std::size_t i = 0; i < VerifiedCache::list_capacity; ++i) {
        remember_list(VerifiedKind::AlbumArtists, i);
        remember_list(VerifiedKind::Starred, i);
    }
    EXPECT_EQ(cache->size(), 2 * VerifiedCache::list_capacity + 1);
    // The same list again replaces itself without forgetting the others.
    remember_list(VerifiedKind::AlbumArtists, 0);
    EXPECT_EQ(find_list(VerifiedKind::AlbumArtists, 1), 1);

    remember_list(VerifiedKind::AlbumArtists, 1000);
    EXPECT_EQ(find_list(VerifiedKind::AlbumArtists, 1000), 1000);
    EXPECT_EQ(find_list(VerifiedKind::AlbumArtists, 1), -1);
    EXPECT_EQ(find_list(VerifiedKind::Starred, 1), 1);
    EXPECT_EQ(find(200), 2);
    EXPECT_EQ(cache->size(), VerifiedCache::list_capacity + 2);
}

// Watching the commits must leave SQLite's locks on the index alone. Had the cache opened and
// closed the `-shm` file itself, the process would have lost every lock on it, and the next
// process to open the database would take the index for abandoned and truncate it under the
// server's mapping (a SIGBUS at the next credential check) and under its readers.
TEST_F(VerifiedCacheTest, AnotherProcessStillFindsTheIndexInUse) {
    ASSERT_TRUE(cache->mark());
    const std::string shm = file.string() + "-shm";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The byte a process locks exclusively when it believes it is the index's only user.
        constexpr off_t in_use_byte = 128;
        const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = in_use_byte;
        probe.l_len = 1;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "another process could take the index for its own";
    EXPECT_TRUE(cache->mark());
}

TEST(VerifiedCacheOpen, OnlyADatabaseFileInWalModeIsWatched) {
    TempDir dir;
    auto in_memory = testing::pool_options(":memory:");
    in_memory.max_connections = 1;
    EXPECT_EQ(verified_cache(Database(std::make_shared<Pool>(in_memory))), nullptr);

    auto rollback_journal = testing::pool_options(dir / "journal.db");
    rollback_journal.wal = false;
    EXPECT_EQ(verified_cache(Database(std::make_shared<Pool>(rollback_journal))), nullptr);
    EXPECT_EQ(VerifiedCache::open((dir / "journal.db").string()), nullptr);
    EXPECT_EQ(VerifiedCache::open((dir / "missing.db").string()), nullptr);
}

} // namespace
} // namespace tarnwick::storage
