// The podcast channel services against feeds a local server answers: subscribing, the listing,
// refreshes that keep deleted episodes deleted and failed ones that keep the episodes, the cover,
// removal with the downloaded files, and the refresh task's stop during a stalled fetch.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/hashing.hpp"
#include "remote/podcasts/podcast_channels.hpp"
#include "remote/stub_http.hpp"
#include "state/app_state.hpp"
#include "storage/database_test_support.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::podcasts {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "cover";
const util::Uuid kAdmin = *util::Uuid::parse("5f0c6a4e-8d9b-4c1e-a1f2-3b4c5d6e7f80");

StubReply reply(int status, const std::string& type, const std::string& body) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body};
}

std::string item(const std::string& guid, const std::string& date) {
    return "<item><guid>" + guid + "</guid><title>" + guid + "</title><pubDate>" + date +
           "</pubDate><enclosure url=\"/media/" + guid + ".mp3\"/></item>";
}

class Channels : public ::testing::Test {
protected:
    Channels()
        : db_(storage::testing::migrated_database(dir_ / "tarnwick.db")),
          stub_([this](const std::string& head) { return answer(head); }) {
        state_.db = std::make_shared<storage::Database>(db_);
        state_.services = std::make_shared<services::DomainServices>();
        state_.services->podcasts = std::make_shared<services::PodcastState>();
        state_.services->podcasts->settings.enabled = true;
        state_.services->podcasts->settings.folder = dir_ / "podcasts";
        state_.services->podcasts->settings.feed_timeout = config::Duration::from_secs(30);
        state_.services->remote_artwork.allow_loopback = true;
        state_.artwork_dir = dir_ / "artwork";
        std::filesystem::create_directories(dir_ / "podcasts");
        seams_.allow_loopback = true;
        db_.acquire()->exec("INSERT INTO account (id, username, password_hash, role, disabled, "
                            "created_at, updated_at) VALUES ('" +
                            kAdmin.to_string() + "', 'admin', 'x', 'admin', 0, 1, 1)");
        set_feed(item("a", "Mon, 01 Jan 2024 00:00:00 GMT") +
                 item("b", "Tue, 02 Jan 2024 00:00:00 GMT"));
    }

    StubReply answer(const std::string& head) {
        std::lock_guard guard(lock_);
        if (head.starts_with("GET /cover.png")) {
            return reply(200, "image/png", kPng);
        }
        if (head.starts_with("GET /stall")) {
            return StubReply{reply(200, "application/rss+xml", feed_).bytes, 60s};
        }
        return reply(status_, "application/rss+xml", feed_);
    }

    void set_feed(const std::string& items, int status = 200) {
        std::lock_guard guard(lock_);
        status_ = status;
        feed_ = "<rss><channel><title>Show</title><image><url>/cover.png</url></image>" + items +
                "</channel></rss>";
    }

    config::Url address(const std::string& path = "/feed.xml") const {
        return config::parse_url(stub_.origin() + path);
    }

    storage::rows::PodcastChannelItem subscribed(const std::string& path = "/feed.xml") {
        auto outcome = subscribe(state_, address(path), kAdmin, seams_);
        EXPECT_TRUE(std::holds_alternative<storage::rows::PodcastChannelItem>(outcome));
        return std::get<storage::rows::PodcastChannelItem>(outcome);
    }

    storage::rows::PodcastChannelItem read(const util::Uuid& id) {
        return list_channels(db_, kAdmin, id, true, true).front();
    }

    std::string scalar(const std::string& sql) {
        auto conn = db_.acquire();
        auto stmt = conn->cached(sql);
        return stmt.step() && !stmt.row().is_null(0) ? std::string(stmt.row().text(0)) : "NULL";
    }

    storage::testing::TempDir dir_;
    storage::Database db_;
    state::AppState state_;
    FetchSeams seams_;
    std::mutex lock_;
    std::string feed_;
    int status_ = 200;
    StubHttp stub_;
};

TEST_F(Channels, SubscribeStoresTheFeedOnceAndAsksForTheCover) {
    const auto channel = subscribed();
    EXPECT_EQ(channel.url, stub_.origin() + "/feed.xml");
    EXPECT_EQ(channel.title, "Show");
    EXPECT_EQ(channel.status, "completed");
    EXPECT_EQ(channel.episode_count, 2);
    ASSERT_TRUE(channel.episodes);
    ASSERT_EQ(channel.episodes->size(), 2u);
    EXPECT_EQ(channel.episodes->front().title, "b");
    EXPECT_EQ(channel.episodes->front().status, "new");
    EXPECT_FALSE(channel.artwork_hash); // left to the refresh task
    {
        auto& requests = state_.services->podcasts->refresh_requests;
        std::lock_guard guard(requests.lock);
        EXPECT_EQ(requests.channels, std::vector<util::Uuid>{channel.id});
    }
    // The same address in another spelling is the same subscription.
    const std::string port = stub_.origin().substr(stub_.origin().rfind(':') + 1);
    try {
        subscribe(state_, config::parse_url(" HTTP://127.0.0.1:" + port + "/feed.xml "), kAdmin,
                  seams_);
        ADD_FAILURE() << "subscribed twice";
    } catch (const util::ServiceError& error) {
        EXPECT_EQ(error.kind(), util::ServiceError::Kind::Conflict);
    }
    // A feed that cannot be read leaves nothing behind.
    set_feed("", 404);
    auto refused = subscribe(state_, address("/other.xml"), kAdmin, seams_);
    ASSERT_TRUE(std::holds_alternative<FeedRefusal>(refused));
    EXPECT_EQ(std::get<FeedRefusal>(refused).code, "http_404");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcast_channel"), "1");
    // Readers see the origin only.
    const auto read = list_channels(db_, kAdmin, std::nullopt, false, false);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].url);
    EXPECT_FALSE(read[0].image_url);
    EXPECT_FALSE(read[0].episodes);
    EXPECT_EQ(read[0].feed_origin, stub_.origin() + "/");
}

TEST_F(Channels, RefreshKeepsDeletedEpisodesAndFailuresKeepEpisodes) {
    const auto channel = subscribed();
    refresh_channel(state_, channel.id, nullptr, seams_);
    const auto covered = read(channel.id);
    EXPECT_EQ(covered.artwork_hash, core::extract::hash_bytes(kPng));
    const auto refreshed_at = covered.refreshed_at;

    db_.acquire()->exec("UPDATE podcast_episode SET status='deleted' WHERE guid='a'");
    set_feed(item("a", "Mon, 01 Jan 2024 00:00:00 GMT") +
             item("b", "Tue, 02 Jan 2024 00:00:00 GMT") +
             item("c", "Wed, 03 Jan 2024 00:00:00 GMT"));
    refresh_channel(state_, channel.id, nullptr, seams_);
    EXPECT_EQ(scalar("SELECT status FROM podcast_episode WHERE guid='a'"), "deleted");
    EXPECT_EQ(scalar("SELECT status FROM podcast_episode WHERE guid='c'"), "new");
    const auto after = read(channel.id);
    EXPECT_EQ(after.episode_count, 2);
    ASSERT_EQ(after.episodes->size(), 2u);
    EXPECT_EQ(after.episodes->front().title, "c");

    set_feed("", 503);
    refresh_channel(state_, channel.id, nullptr, seams_);
    const auto failed = read(channel.id);
    EXPECT_EQ(failed.status, "error");
    EXPECT_EQ(failed.error, "http_503");
    EXPECT_EQ(failed.episode_count, 2);
    EXPECT_GE(failed.refreshed_at, refreshed_at);
    EXPECT_EQ(failed.refreshed_at, after.refreshed_at);
    EXPECT_EQ(failed.artwork_hash, core::extract::hash_bytes(kPng));

    set_feed("<item><guid>d</guid><enclosure url=\"/d.mp3\"/></item>");
    refresh_channel(state_, channel.id, nullptr, seams_);
    EXPECT_EQ(read(channel.id).status, "completed");
    EXPECT_EQ(read(channel.id).error, std::nullopt);
}

TEST_F(Channels, RemovalTakesTheDownloadedFiles) {
    const auto channel = subscribed();
    const std::string episode = scalar("SELECT id FROM podcast_episode WHERE guid='a'");
    db_.acquire()->exec("UPDATE podcast_episode SET status='completed', file_name='" + episode +
                        ".mp3', file_size=3 WHERE guid='a'");
    const auto file = dir_ / "podcasts" / (episode + ".mp3");
    { std::ofstream(file) << "mp3"; }
    remove_channel(state_, channel.id);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcast_episode"), "0");
    try {
        remove_channel(state_, channel.id);
        ADD_FAILURE() << "removed twice";
    } catch (const util::ServiceError& error) {
        EXPECT_EQ(error.kind(), util::ServiceError::Kind::NotFound);
    }
}

TEST_F(Channels, TheTaskTakesRequestsAndStopsDuringAStalledFetch) {
    const auto channel = subscribed();
    std::atomic<bool> ended = false;
    std::jthread task([&](std::stop_token stop) {
        run_refresh_task(std::move(stop), state_, seams_);
        ended = true;
    });
    // The subscription's own request fetches the cover.
    for (int i = 0; i < 1200 && !read(channel.id).artwork_hash; ++i) {
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(read(channel.id).artwork_hash);

    db_.acquire()->exec("UPDATE podcast_channel SET feed_url='" + stub_.origin() +
                        "/stall' WHERE id='" + channel.id.to_string() + "'");
    const auto asked = stub_.request_count();
    refresh_all(state_);
    for (int i = 0; i < 1200 && stub_.request_count() == asked; ++i) {
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_GT(stub_.request_count(), asked);
    const auto stopping = std::chrono::steady_clock::now();
    task.request_stop();
    task.join();
    EXPECT_TRUE(ended);
    // Well short of the stalled answer's minute, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 30s);
    // A cut fetch says nothing about the feed.
    EXPECT_EQ(read(channel.id).status, "completed");
}

} // namespace
} // namespace tarnwick::remote::podcasts
