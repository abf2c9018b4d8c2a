// The podcast episode services against a local episode host: downloads named by their sniffed
// suffix, the refusals by content, size and quota, a delete that races the completion, a stop in
// the middle of a transfer and the boot step after it, and the reads.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "remote/podcasts/podcast_episodes.hpp"
#include "remote/stub_http.hpp"
#include "state/app_state.hpp"
#include "storage/database_test_support.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::podcasts::episodes_test {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;

const util::Uuid kAdmin = *util::Uuid::parse("7b2c0d2e-8d9b-4c1e-a1f2-3b4c5d6e7f81");
const util::Uuid kListener = *util::Uuid::parse("7b2c0d2e-8d9b-4c1e-a1f2-3b4c5d6e7f82");
const util::Uuid kChannel = *util::Uuid::parse("7b2c0d2e-8d9b-4c1e-a1f2-3b4c5d6e7f90");

const std::string kMp3 = std::string("ID3\x04\0\0\0\0\0\0", 10) + std::string(3000, 'a');
const std::string kFlac = "fLaC" + std::string(500, 'f');

StubReply body_reply(int status, const std::string& body, std::chrono::milliseconds delay = {}) {
    return {"HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            delay};
}

class Episodes : public ::testing::Test {
protected:
    Episodes()
        : db_(storage::testing::migrated_database(dir_ / "tarnwick.db")),
          stub_([this](const std::string& head) { return answer(head); }) {
        state_.db = std::make_shared<storage::Database>(db_);
        state_.services = std::make_shared<services::DomainServices>();
        state_.services->podcasts = std::make_shared<services::PodcastState>();
        auto& settings = state_.services->podcasts->settings;
        settings.enabled = true;
        settings.folder = folder();
        seams_.allow_loopback = true;
        auto conn = db_.acquire();
        for (const auto& [id, name, role] :
             {std::tuple{kAdmin, "admin", "admin"}, std::tuple{kListener, "dora", "user"}}) {
            conn->exec("INSERT INTO account (id, username, password_hash, role, disabled, "
                       "created_at, updated_at) VALUES ('" +
                       id.to_string() + "', '" + name + "', 'x', '" + role + "', 0, 1, 1)");
        }
        conn->exec("INSERT INTO podcast_channel (id, feed_url, title, status, created_by, "
                   "created_at, updated_at) VALUES ('" +
                   kChannel.to_string() + "', 'http://feed/', 'Show', 'completed', '" +
                   kAdmin.to_string() + "', 1, 1)");
    }

    std::filesystem::path folder() const { return dir_ / "podcasts"; }

    StubReply answer(const std::string& head) {
        std::function<void()> during;
        {
            std::lock_guard guard(lock_);
            during = during_;
        }
        if (during) {
            during();
        }
        if (head.starts_with("GET /ep.mp3")) {
            return body_reply(200, kMp3);
        }
        if (head.starts_with("GET /ep.flac")) {
            return body_reply(200, kFlac);
        }
        if (head.starts_with("GET /ep.txt")) {
            return body_reply(200, "just some text, not audio at all");
        }
        if (head.starts_with("GET /stall")) {
            return body_reply(200, kMp3, 60s);
        }
        if (head.starts_with("GET /hop")) {
            return {"HTTP/1.1 302 X\r\nLocation: http://10.0.0.1/ep.mp3\r\nContent-Length: "
                    "0\r\nConnection: close\r\n\r\n"};
        }
        return body_reply(404, "gone");
    }

    util::Uuid episode(const std::string& path, std::int64_t published = 1,
                       const std::string& status = "new") {
        const util::Uuid id = util::Uuid::v4();
        auto stmt = db_.acquire()->cached(
            "INSERT INTO podcast_episode (id, channel_id, guid, title, published_at, "
            "enclosure_url, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 1)");
        stmt.bind(1, id.to_string())
            .bind(2, kChannel.to_string())
            .bind(3, id.to_string())
            .bind(4, "E " + path)
            .bind(5, published)
            .bind(6, stub_.origin() + path)
            .bind(7, status);
        stmt.run();
        return id;
    }

    std::string column(const util::Uuid& id, const std::string& name) {
        auto stmt = db_.acquire()->cached("SELECT " + name + " FROM podcast_episode WHERE id=?");
        stmt.bind(1, id.to_string());
        return stmt.step() && !stmt.row().is_null(0) ? std::string(stmt.row().text(0)) : "NULL";
    }

    // Asks for the download and runs the worker's step for it.
    void download(const util::Uuid& id) {
        request_download(state_, id);
        {
            auto& queue = state_.services->podcasts->downloads;
            std::lock_guard guard(queue.lock);
            queue.pending.clear();
        }
        download_episode(state_, id, nullptr, seams_);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (std::filesystem::exists(folder())) {
            for (const auto& entry : std::filesystem::directory_iterator(folder())) {
                out.push_back(entry.path().filename().string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    storage::testing::TempDir dir_;
    storage::Database db_;
    state::AppState state_;
    DownloadSeams seams_;
    std::mutex lock_;
    std::function<void()> during_;
    StubHttp stub_;
};

TEST_F(Episodes, DownloadsAreNamedByWhatTheyAre) {
    const struct {
        const char* path;
        std::string body;
        const char* suffix;
    } cases[] = {{"/ep.mp3", kMp3, "mp3"}, {"/ep.flac", kFlac, "flac"}};
    for (const auto& c : cases) {
        const util::Uuid id = episode(c.path);
        download(id);
        const std::string name = id.to_string() + "." + c.suffix;
        EXPECT_EQ(column(id, "status"), "completed") << c.path;
        EXPECT_EQ(column(id, "file_name"), name);
        EXPECT_EQ(column(id, "suffix"), c.suffix);
        EXPECT_EQ(column(id, "file_size"), std::to_string(c.body.size()));
        EXPECT_EQ(column(id, "content_hash"), core::extract::hash_bytes(c.body));
        EXPECT_EQ(core::read_whole_file(folder() / name, 1 << 20), c.body);
        const auto read = get_episode(db_, kListener, id);
        EXPECT_EQ(read.content_type, c.suffix == std::string("mp3") ? "audio/mpeg" : "audio/flac");
    }
    EXPECT_EQ(files().size(), 2u); // no ".part" left
}

TEST_F(Episodes, RefusedDownloadsLeaveNoFile) {
    // One completed episode takes 3010 bytes of the quota.
    download(episode("/ep.mp3"));
    const struct {
        const char* label;
        const char* path;
        std::uint64_t max_bytes;
        std::uint64_t quota;
        const char* code;
    } cases[] = {
        {"text", "/ep.txt", 1 << 20, 1 << 30, "not_audio"},
        {"over the episode limit", "/ep.mp3", 1024, 1 << 30, "too_large"},
        {"over the quota", "/ep.mp3", 1 << 20, 3010 + 1000, "too_large"},
        {"quota spent", "/ep.mp3", 1 << 20, 3010, "too_large"},
        {"missing", "/nothing.mp3", 1 << 20, 1 << 30, "http_404"},
        {"redirect inward", "/hop", 1 << 20, 1 << 30, "address_refused"},
    };
    auto& settings = state_.services->podcasts->settings;
    for (const auto& c : cases) {
        settings.max_episode_bytes = c.max_bytes;
        settings.quota_bytes = c.quota;
        const util::Uuid id = episode(c.path);
        download(id);
        EXPECT_EQ(column(id, "status"), "error") << c.label;
        EXPECT_EQ(column(id, "error_code"), c.code) << c.label;
        EXPECT_EQ(column(id, "file_name"), "NULL") << c.label;
        EXPECT_EQ(get_episode(db_, kAdmin, id).error, c.code) << c.label;
    }
    EXPECT_EQ(files().size(), 1u);
    // An episode in error may be asked for again.
    settings.max_episode_bytes = 1 << 20;
    settings.quota_bytes = 1 << 30;
    const util::Uuid retried = episode("/ep.txt");
    download(retried);
    db_.acquire()->exec("UPDATE podcast_episode SET enclosure_url='" + stub_.origin() +
                        "/ep.mp3' WHERE id='" + retried.to_string() + "'");
    download(retried);
    EXPECT_EQ(column(retried, "status"), "completed");
    EXPECT_EQ(column(retried, "error_code"), "NULL");
}

TEST_F(Episodes, RequestsQueueOnlyWhatIsNotThereOrUnderWay) {
    const util::Uuid fresh = episode("/ep.mp3");
    const util::Uuid done = episode("/ep.mp3");
    download(done);
    const util::Uuid busy = episode("/ep.mp3", 1, "downloading");
    for (const auto& id : {fresh, done, busy, fresh}) {
        request_download(state_, id);
    }
    {
        auto& queue = state_.services->podcasts->downloads;
        std::lock_guard guard(queue.lock);
        EXPECT_EQ(std::vector<util::Uuid>(queue.pending.begin(), queue.pending.end()),
                  std::vector<util::Uuid>{fresh});
    }
    EXPECT_EQ(column(fresh, "status"), "downloading");
    EXPECT_EQ(column(done, "status"), "completed");
    try {
        request_download(state_, util::Uuid::v4());
        ADD_FAILURE() << "an unknown episode was queued";
    } catch (const util::ServiceError& error) {
        EXPECT_EQ(error.kind(), util::ServiceError::Kind::NotFound);
    }
}

TEST_F(Episodes, DeleteClearsTheRowAndTheFileAndWinsARace) {
    const util::Uuid id = episode("/ep.mp3");
    download(id);
    ASSERT_EQ(files().size(), 1u);
    delete_episode(state_, id);
    EXPECT_EQ(column(id, "status"), "deleted");
    for (const char* name : {"file_name", "file_size", "content_hash", "suffix", "error_code"}) {
        EXPECT_EQ(column(id, name), "NULL") << name;
    }
    EXPECT_TRUE(files().empty());

    // Deleted while its body is on the way: the finished file does not stay.
    const util::Uuid racing = episode("/ep.mp3");
    {
        std::lock_guard guard(lock_);
        during_ = [&] { delete_episode(state_, racing); };
    }
    download(racing);
    EXPECT_EQ(column(racing, "status"), "deleted");
    EXPECT_EQ(column(racing, "file_name"), "NULL");
    EXPECT_TRUE(files().empty());

    try {
        delete_episode(state_, util::Uuid::v4());
        ADD_FAILURE() << "an unknown episode was deleted";
    } catch (const util::ServiceError& error) {
        EXPECT_EQ(error.kind(), util::ServiceError::Kind::NotFound);
    }
}

TEST_F(Episodes, AStopCutsTheTransferAndBootPutsTheEpisodeBack) {
    const util::Uuid stalled = episode("/stall");
    const util::Uuid queued = episode("/ep.mp3");
    request_download(state_, stalled);
    request_download(state_, queued);
    {
        std::jthread worker(
            [this](std::stop_token stop) { run_download_task(std::move(stop), state_, seams_); });
        // The stalled transfer has its ".part" open.
        const auto part = folder() / (stalled.to_string() + ".part");
        for (int i = 0; i < 3000 && !std::filesystem::exists(part); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(std::filesystem::exists(part));
        const auto asked = std::chrono::steady_clock::now();
        worker.request_stop();
        worker.join();
        // Well short of the stalled answer's minute, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
    }
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(column(stalled, "status"), "downloading");
    EXPECT_EQ(column(queued, "status"), "downloading");

    std::ofstream(folder() / "left.part") << "x";
    std::ofstream(folder() / "kept.mp3") << "x";
    const auto before = util::now_millis();
    recover_downloads(db_, folder());
    EXPECT_EQ(column(stalled, "status"), "new");
    EXPECT_EQ(column(queued, "status"), "new");
    // The reset is dated, so readers of the episode see when it went back to 'new'.
    EXPECT_GE(std::stoll(column(stalled, "updated_at")), before);
    EXPECT_EQ(files(), std::vector<std::string>{"kept.mp3"});
}

TEST_F(Episodes, NewestAreClampedNewestFirstWithTheReadersPosition) {
    const util::Uuid old = episode("/a", 100);
    const util::Uuid undated = episode("/b", 0);
    db_.acquire()->exec("UPDATE podcast_episode SET published_at=NULL WHERE id='" +
                        undated.to_string() + "'");
    const util::Uuid latest = episode("/c", 300);
    const util::Uuid gone = episode("/d", 400, "deleted");
    db_.acquire()->exec("INSERT INTO podcast_bookmark (user_id, episode_id, position_ms, "
                        "created_at, updated_at) VALUES ('" +
                        kListener.to_string() + "', '" + latest.to_string() + "', 4321, 1, 1)");

    const auto newest = newest_episodes(db_, kListener, 20);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].id, latest);
    EXPECT_EQ(newest[0].position_ms, 4321);
    EXPECT_EQ(newest[1].id, old);
    EXPECT_EQ(newest[2].id, undated);
    EXPECT_FALSE(newest_episodes(db_, kAdmin, 20)[0].position_ms);
    for (const std::int64_t count : {0, -5}) {
        EXPECT_TRUE(newest_episodes(db_, kListener, count).empty()) << count;
    }
    EXPECT_EQ(newest_episodes(db_, kListener, 1).size(), 1u);

    // A deleted episode is still read one by one; a missing one is not found.
    EXPECT_EQ(get_episode(db_, kListener, gone).status, "deleted");
    try {
        get_episode(db_, kListener, util::Uuid::v4());
        ADD_FAILURE() << "read an episode that does not exist";
    } catch (const util::ServiceError& error) {
        EXPECT_EQ(error.kind(), util::ServiceError::Kind::NotFound);
    }

    db_.acquire()->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, status, "
        "created_at, updated_at) SELECT lower(hex(randomblob(4))) || '-0000-4000-8000-' || "
        "printf('%012d', i), '" +
        kChannel.to_string() + "', 'g' || i, 't', 'http://x/', 'new', 1, 1 FROM n");
    EXPECT_EQ(newest_episodes(db_, kListener, 1000).size(), 500u);
}

} // namespace
} // namespace tarnwick::remote::podcasts::episodes_test
