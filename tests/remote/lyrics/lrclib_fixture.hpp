#pragma once

// A migrated catalogue, a stub LRCLIB service on 127.0.0.1 and a client pointed at it, with its
// lookup workers running until the fixture goes.

#include <gtest/gtest.h>

#include "catalog/reads_fixture.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "remote/stub_http.hpp"

#include <thread>

namespace tarnwick::lrclib_test {

using namespace std::chrono_literals;
using namespace remote::lyrics;

inline std::string answer_json(const std::string& synced, const std::string& plain,
                               double duration = 181.0) {
    return R"({"id":1,"instrumental":false,"plainLyrics":")" + plain + R"(","syncedLyrics":")" +
           synced + R"(","duration":)" + std::to_string(duration) + "}";
}

class LrclibFixture : public ::testing::Test {
protected:
    LrclibFixture()
        : stub([this](const std::string& head) {
              std::lock_guard guard(reply_lock);
              return reply(head);
          }) {}
    ~LrclibFixture() override { stop_workers(); }

    config::LyricsSettings settings(unsigned rate = 1000) const {
        config::LyricsSettings s;
        s.lrclib = true;
        s.rate_per_sec = rate;
        s.request_timeout = config::Duration::from_secs(3);
        return s;
    }
    std::shared_ptr<LrclibClient> make_client(const config::LyricsSettings& s,
                                              const std::string& suffix = "") {
        return build_client(cat.db(), s, stub.origin() + suffix);
    }
    void start_workers(std::shared_ptr<LrclibClient> c, std::size_t workers = 2) {
        runner = std::jthread([c, workers](std::stop_token stop) {
            run_lookup_workers(std::move(stop), c, workers);
        });
    }
    void stop_workers() {
        if (runner.joinable()) {
            runner.request_stop();
            runner.join();
        }
    }
    void answer_with(std::function<test::StubReply(const std::string&)> handler) {
        std::lock_guard guard(reply_lock);
        reply = std::move(handler);
    }
    std::optional<storage::metadata::LyricsLookupRow> row(const std::string& key) {
        return storage::metadata::read_lyrics_lookup(cat.db(), "lrclib", key);
    }
    // Starts the key's lookup and waits for its end (generous bound).
    void run_lookup(const std::shared_ptr<LrclibClient>& c, const LyricsQuery& query,
                    const std::string& key) {
        auto watcher = start_or_join_lookup(c, query, key);
        ASSERT_TRUE(watcher);
        while (!watcher->closed()) {
            watcher->wait_changed(std::chrono::steady_clock::now() + 20s);
        }
    }

    reads_test::Catalogue cat;
    std::mutex reply_lock;
    std::function<test::StubReply(const std::string&)> reply = [](const std::string&) {
        return test::http_reply(404, "");
    };
    test::StubHttp stub;
    std::jthread runner;
};

} // namespace tarnwick::lrclib_test
