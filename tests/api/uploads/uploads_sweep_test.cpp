// The sweep of expired upload sessions and of staging files no session names.
#include "uploads_fixture.hpp"

#include "library/uploads/uploads_sweep.hpp"

#include "util/clock.hpp"

#include <fstream>
#include <thread>

namespace tarnwick {
namespace {

class UploadSweep : public UploadRoutes {
protected:
    void SetUp() override {
        UploadRoutes::SetUp();
        library_id = open_library();
        admin();
        std::filesystem::create_directories(managed());
    }

    // A session of the administrator; answers its id.
    std::string add_session(const std::string& hash, std::int64_t expires_at,
                            std::string_view extension = "flac") {
        const auto id = util::Uuid::v4().to_string();
        sql("INSERT INTO upload_session (id, library_id, user_id, declared_hash, declared_size, "
            "extension, created_at, expires_at) SELECT '" +
            id + "', '" + library_id + "', id, '" + hash + "', 10, '" + std::string(extension) +
            "', 1, " + std::to_string(expires_at) + " FROM account WHERE username = 'root'");
        return id;
    }
    void write(const std::string& name, std::string_view text = "bytes") {
        std::ofstream(managed() / name, std::ios::binary) << text;
    }
    bool has_session(const std::string& id) {
        return count("SELECT COUNT(*) FROM upload_session WHERE id = '" + id + "'") == 1;
    }

    std::string library_id;
    static constexpr std::int64_t now = 1000000;
};

TEST_F(UploadSweep, ExpiredSessionsGoWithTheirFilesUnlessSomethingClaimsThem) {
    const auto at_now = add_session(hash_of('a'), now);
    const auto later = add_session(hash_of('b'), now + 1);
    const auto tracked = add_session(hash_of('c'), now - 5);
    const auto shared = add_session(hash_of('d'), now - 5);
    const auto unclaimed = add_session(hash_of('e'), now - 5, "mp3");
    // Another account's open session declares the hash of `shared`.
    sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-0000000000b0', 'bea', 'x', 'user', 0, 0)");
    sql("INSERT INTO upload_session (id, library_id, user_id, declared_hash, declared_size, "
        "extension, created_at, expires_at) VALUES ('" +
        util::Uuid::v4().to_string() + "', '" + library_id +
        "', '00000000-0000-4000-8000-0000000000b0', '" + hash_of('d') + "', 10, 'flac', 1, " +
        std::to_string(now + 100) + ")");
    sql("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
        "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) VALUES "
        "('" +
        util::Uuid::v4().to_string() + "', '" + library_id + "', '.tarnwick-managed/" +
        hash_of('c') + ".flac', 5, 1, '" + hash_of('c') + "', '" + hash_of('c') +
        "', 'T', 1, 1, 1, 1)");
    for (const auto& id : {at_now, later, tracked, shared, unclaimed}) {
        write(id + ".part");
    }
    write(hash_of('c') + ".flac");
    write(hash_of('d') + ".flac");
    write(hash_of('e') + ".mp3");
    write(hash_of('a') + ".flac");

    test::LogCapture log;
    library::uploads::sweep_expired_sessions(state, now);
    EXPECT_FALSE(has_session(at_now));
    EXPECT_TRUE(has_session(later));
    EXPECT_FALSE(has_session(tracked));
    EXPECT_FALSE(has_session(shared));
    EXPECT_FALSE(has_session(unclaimed));
    std::vector<std::string> kept{later + ".part", hash_of('c') + ".flac", hash_of('d') + ".flac"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(managed_names(), kept);
    EXPECT_EQ(log.count("keeping the session"), 0u);
    EXPECT_EQ(state.services->upload_locks->size(), 0u);
}

TEST_F(UploadSweep, ASessionWhoseFileCannotBeRemovedIsKeptAndStillResumed) {
    const auto kept = add_session(hash_of('a'), now);
    // A non-empty folder where the staging file would be cannot be unlinked.
    std::filesystem::create_directories(managed() / (kept + ".part") / "inner");
    test::LogCapture log;
    library::uploads::sweep_expired_sessions(state, now);
    EXPECT_TRUE(has_session(kept));
    EXPECT_EQ(log.count("cannot remove a staging file; keeping the session so the sweep retries"),
              1u);
    const auto answer = negotiate(library_id, batch({offer(hash_of('a'), 10)}), admin());
    EXPECT_NE(answer.body.find(kept), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(R"("expires_at":1000000)"), std::string::npos);
}

TEST_F(UploadSweep, TheSweepWaitsForTheSessionsHolderAndJudgesTheRowAfterwards) {
    const auto waiting = add_session(hash_of('a'), now);
    const auto moved = add_session(hash_of('b'), now);
    write(waiting + ".part");
    const auto lease = library::uploads::session_lock(state, *util::Uuid::parse(waiting));
    auto guard = lease.mutex().lock();
    std::thread sweep([&] { library::uploads::sweep_expired_sessions(state, now); });
    while (lease.mutex().waiting() < 2) {
        std::this_thread::yield();
    }
    // While the sweep waits, the holder is still at work: its file and row stay.
    EXPECT_TRUE(has_session(waiting));
    EXPECT_TRUE(std::filesystem::exists(managed() / (waiting + ".part")));
    // The other row leaves the expired set meanwhile: the delete checks the expiry again.
    sql("UPDATE upload_session SET expires_at = " + std::to_string(now + 10) + " WHERE id = '" +
        moved + "'");
    guard.unlock();
    sweep.join();
    EXPECT_FALSE(has_session(waiting));
    EXPECT_FALSE(std::filesystem::exists(managed() / (waiting + ".part")));
    EXPECT_TRUE(has_session(moved)) << "a row no longer expired stays";
}

TEST_F(UploadSweep, OnlyOldUnrowedWellNamedStagingFilesAreOrphans) {
    const auto rowed = add_session(hash_of('a'), now + 1000000000000);
    const auto orphan = util::Uuid::v4().to_string();
    const auto young = util::Uuid::v4().to_string();
    std::string upper = util::Uuid::v4().to_string();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const auto linked = util::Uuid::v4().to_string();
    for (const auto& name : {rowed + ".part", orphan + ".part", young + ".part", upper + ".part",
                             std::string("other.part"), orphan + ".flac"}) {
        write(name);
    }
    std::filesystem::create_symlink(dir / "elsewhere", managed() / (linked + ".part"));
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& name : {rowed + ".part", orphan + ".part", upper + ".part",
                             std::string("other.part"), orphan + ".flac"}) {
        std::filesystem::last_write_time(managed() / name, old);
    }
    library::uploads::remove_orphaned_staging_files(state, util::now_millis(), 3600000);
    auto expected =
        std::vector<std::string>{rowed + ".part",           young + ".part",  upper + ".part",
                                 std::string("other.part"), orphan + ".flac", linked + ".part"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(managed_names(), expected);
}

} // namespace
} // namespace tarnwick
