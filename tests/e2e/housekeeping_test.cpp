// Boot's repairs through the real binary: rows an interrupted or older run left behind, written
// straight into a stopped server's database, are settled by the next start before it serves.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "config/config.hpp"
#include "storage/database_test_support.hpp"
#include "util/uuid.hpp"

namespace tarnwick::e2e {
namespace {

void exec(const storage::Database& db, const std::string& sql,
          const std::vector<std::string>& args = {}) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    for (std::size_t i = 0; i < args.size(); ++i) {
        stmt.bind(static_cast<int>(i + 1), args[i]);
    }
    stmt.run();
}

std::optional<std::string> text(const storage::Database& db, const std::string& sql,
                                const std::string& arg) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    stmt.bind(1, arg);
    return stmt.scalar_text();
}

TEST(Housekeeping, BootSettlesWhatAStoppedRunLeft) {
    ScratchDir work;
    const auto data = work.path() / "data";
    auto env = with_quality_analysis(base_env(data));
    env["TARNWICK_SCROBBLE_ALLOW_PLAINTEXT"] = "true";
    env["TARNWICK_SCROBBLE_LISTENBRAINZ_URL"] = "home=http://127.0.0.1:9/lb";
    {
        ServerProcess first(work.path(), {}, env);
        const auto address = first.wait_ready();
        ASSERT_TRUE(address && answering(*address)) << first.err();
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(), 0) << first.err();
    }

    const std::string account = util::Uuid::v4().to_string();
    const std::string library = util::Uuid::v4().to_string();
    const std::string artist = util::Uuid::v4().to_string();
    const std::string track = util::Uuid::v4().to_string();
    const std::string channel = util::Uuid::v4().to_string();
    const std::string episode = util::Uuid::v4().to_string();
    const std::string adopted = util::Uuid::v4().to_string();
    const std::string orphaned = util::Uuid::v4().to_string();
    const std::string pending = util::Uuid::v4().to_string();
    {
        const auto db = storage::testing::open_database(data / "tarnwick.db", 1);
        exec(db,
             "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
             "VALUES (?, 'owner', 'x', 'admin', 1, 1)",
             {account});
        exec(db,
             "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
             "updated_at) VALUES (?, ?, 'Music', ?, 'private', 1, 1)",
             {library, account, (work.path() / "music").string()});
        exec(db,
             "INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
             "VALUES (?, ?, 'A', 'a', 1, 1)",
             {artist, library});
        // A portrait search the previous process never finished, and one it did.
        exec(db,
             "INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, "
             "searched_at, complete) VALUES ('unfinished', ?, 'q', ?, 1, 0)",
             {artist, account});
        exec(db,
             "INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, "
             "searched_at, expires_at, complete) VALUES ('finished', ?, 'q', ?, 1, "
             "9000000000000000, 1)",
             {artist, account});
        // Links made before destinations had names: listenbrainz has one declared, maloja none.
        for (const auto& [id, provider] :
             {std::pair{adopted, "listenbrainz"}, std::pair{orphaned, "maloja"}}) {
            exec(db,
                 "INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce, "
                 "credential_ciphertext, created_at, updated_at) VALUES (?, ?, ?, 'active', "
                 "zeroblob(12), x'00', 1, 1)",
                 {id, account, provider});
        }
        exec(db,
             "INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
             "state, next_attempt_at, created_at, updated_at) VALUES (?, ?, 1, 'T', '[\"A\"]', "
             "'pending', 1, 1, 1)",
             {pending, orphaned});
        // A download the previous process was in the middle of.
        exec(db,
             "INSERT INTO podcast_channel (id, feed_url, title, status, created_at, updated_at) "
             "VALUES (?, 'https://feeds.example/x', 'X', 'completed', 1, 1)",
             {channel});
        exec(db,
             "INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, status, "
             "created_at, updated_at) VALUES (?, ?, 'g', 'E', 'https://feeds.example/e.mp3', "
             "'downloading', 1, 1)",
             {episode, channel});
        // A measurement by another FFmpeg build.
        exec(db,
             "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "VALUES (?, ?, 'a.flac', 1, 1, ?, ?, 'T', 1, 1, 1, 1)",
             {track, library, std::string(64, 'a'), std::string(64, 'b')});
        exec(db,
             "INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
             "failure, analyzed_at) VALUES (?, ?, 1, ?, 'unreadable', 'decode', 1)",
             {track, std::string(64, 'b'), std::string(64, 'f')});
    }
    const auto podcasts = data / "podcasts";
    std::filesystem::create_directories(podcasts);
    for (const char* name : {"x.part", ".part", "kept.mp3"}) {
        std::ofstream(podcasts / name) << "bytes";
    }

    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(), 0) << server.err();

    const auto db = storage::testing::open_database(data / "tarnwick.db", 1);
    EXPECT_EQ(
        text(db, "SELECT group_concat(id) FROM artist_image_search WHERE artist_id = ?", artist),
        "finished");
    const std::string declared = config::ScrobbleDestination::fingerprint_of(
        config::ScrobbleDestination::check_url("http://127.0.0.1:9/lb", true));
    EXPECT_EQ(text(db,
                   "SELECT destination || ' ' || destination_fingerprint || ' ' || status FROM "
                   "scrobble_link WHERE id = ?",
                   adopted),
              "home " + declared + " active");
    EXPECT_EQ(text(db,
                   "SELECT destination || ' ' || status || ' ' || last_failure FROM scrobble_link "
                   "WHERE id = ?",
                   orphaned),
              "default broken destination_gone");
    EXPECT_EQ(text(db,
                   "SELECT state || ' ' || last_failure FROM scrobble_outbox WHERE public_id = ?",
                   pending),
              "cancelled destination_gone");
    EXPECT_EQ(text(db, "SELECT status FROM podcast_episode WHERE id = ?", episode), "new");
    EXPECT_FALSE(std::filesystem::exists(podcasts / "x.part"));
    EXPECT_TRUE(std::filesystem::exists(podcasts / ".part"));
    EXPECT_TRUE(std::filesystem::exists(podcasts / "kept.mp3"));
    EXPECT_EQ(
        text(db, "SELECT COUNT(*) FROM track_quality WHERE decoder = ?", std::string(64, 'f')),
        "0");
    const std::string out = server.out();
    EXPECT_EQ(occurrences(out, "quality measurements from another analyser or FFmpeg will be "
                               "taken again"),
              1u)
        << out;
    EXPECT_NE(out.find("removed=1"), std::string::npos) << out;
    // Reconciliation says nothing.
    EXPECT_EQ(out.find("destination_gone"), std::string::npos) << out;

    // Two declared listenbrainz destinations leave a legacy link nothing to choose: boot ends.
    exec(db,
         "INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce, "
         "credential_ciphertext, created_at, updated_at) VALUES (?, ?, 'listenbrainz', "
         "'active', zeroblob(12), x'00', 1, 1)",
         {util::Uuid::v4().to_string(), account});
    env["TARNWICK_SCROBBLE_LISTENBRAINZ_URL"] =
        "home=http://127.0.0.1:9/lb,away=http://127.0.0.1:9/a";
    const auto refused = run_binary(work.path(), {}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: conflict\n");
}

} // namespace
} // namespace tarnwick::e2e
