// The Last.fm and TheAudioDB questions, the engine's answers per provider and their caching,
// against one stand-in for the three providers and their image hosts on this machine.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "remote/enrichment/enrichment_engine.hpp"
#include "remote/stub_http.hpp"
#include "storage/database_test_support.hpp"
#include "util/log_capture.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Kind = remote::enrichment::PortraitLookupError::Kind;

std::string jpeg(char tag) {
    return std::string("\xff\xd8\xff", 3) + std::string(32, tag);
}

test::StubReply typed(int status, const std::string& type, const std::string& body) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body};
}

class Engine : public ::testing::Test {
protected:
    Engine() {
        db.emplace(storage::testing::migrated_database(dir.path() / "t.db", 2));
        config::MetadataSettings settings;
        settings.providers = {config::MetadataProvider::LastFm, config::MetadataProvider::Deezer,
                              config::MetadataProvider::TheAudioDb};
        settings.lastfm_key = "lfk-7Q";
        settings.theaudiodb_key = "adb-7Q";
        settings.lastfm_url = stub.origin() + "/2.0/";
        settings.deezer_url = stub.origin();
        settings.theaudiodb_url = stub.origin() + "/api/v1/json";
        settings.rate_per_sec = 1000;
        settings.request_timeout = config::Duration::from_secs(5);
        providers = remote::enrichment::metadata_providers_from_config(*db, settings, dir.path());
    }

    // The reply to a request head, by the start of its path.
    void answer(const std::string& prefix, test::StubReply reply) {
        std::lock_guard lock(mutex);
        replies[prefix] = std::move(reply);
    }

    test::StubReply route(const std::string& head) {
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        std::lock_guard lock(mutex);
        for (const auto& [prefix, reply] : replies) {
            if (path.starts_with(prefix)) {
                return reply;
            }
        }
        return test::http_reply(404, "{}");
    }

    std::optional<std::string> scalar(const std::string& sql) {
        auto conn = db->acquire();
        return conn->prepare(sql).scalar_text();
    }

    void exec(const std::string& sql) {
        auto conn = db->acquire();
        conn->prepare(sql).run();
    }

    // TheAudioDB's own gate allows one request in 2 s; the tests ask through a copy of its
    // client on a fast gate.
    remote::enrichment::LookupOutcome ask(storage::metadata::Provider provider,
                                          const std::string& name) {
        auto& configured = *providers->find(provider);
        if (provider != storage::metadata::Provider::TheAudioDb) {
            return remote::enrichment::ask_client(*providers, configured, name);
        }
        remote::enrichment::ProviderClient fast(provider, std::chrono::milliseconds(1));
        fast.base = configured.base;
        fast.key = configured.key;
        fast.client = configured.client;
        fast.image_hosts = configured.image_hosts;
        return remote::enrichment::ask_client(*providers, fast, name);
    }

    static std::optional<Kind> failure(const remote::enrichment::LookupOutcome& outcome) {
        if (const auto* error = std::get_if<remote::enrichment::PortraitLookupError>(&outcome)) {
            return error->kind;
        }
        return std::nullopt;
    }

    std::mutex mutex;
    std::map<std::string, test::StubReply> replies;
    test::StubHttp stub{[this](const std::string& head) { return route(head); }};
    storage::testing::TempDir dir;
    std::optional<storage::Database> db;
    std::shared_ptr<remote::enrichment::MetadataProviders> providers;
};

constexpr const char* kInfo = "/2.0/?method=artist.getinfo";
constexpr const char* kSimilar = "/2.0/?method=artist.getsimilar";

TEST_F(Engine, LastfmAsksBothQuestionsAndJudgesEachAnswer) {
    answer(kInfo, test::http_reply(200, R"({"artist":{"name":"AC/DC","bio":{"summary":)"
                                        R"("Rock <a href=\"x\">Read more</a>\n band","content":)"
                                        R"("<a href=\"y\">only a link</a>"}}})"));
    answer(kSimilar, test::http_reply(200, R"({"similarartists":{"artist":[{"name":"Razav",)"
                                           R"("match":"0.5"},{"name":"ac/dc & CO"},{"name":"!!"},)"
                                           R"({"name":"Nova","match":"x"}]}})"));
    const auto outcome = ask(storage::metadata::Provider::LastFm, "AC/DC & Co");
    ASSERT_FALSE(failure(outcome));
    const auto& answer = std::get<remote::enrichment::ArtistAnswer>(outcome);
    EXPECT_EQ(answer.bio_summary, "Rock band");
    EXPECT_EQ(answer.bio_full, std::nullopt);
    ASSERT_EQ(answer.similar.size(), 2u);
    EXPECT_EQ(answer.similar[0].canonical, "razav");
    EXPECT_EQ(answer.similar[0].score, 0.5);
    EXPECT_EQ(answer.similar[1].name, "Nova");
    EXPECT_EQ(answer.similar[1].score, 0.0);
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("GET /2.0/?method=artist.getinfo&artist=AC%2FDC+%26+Co&"
                                        "api_key=lfk-7Q&format=json&autocorrect=1 "))
        << requests[0];
    EXPECT_TRUE(requests[1].starts_with("GET /2.0/?method=artist.getsimilar&artist=AC%2FDC+%26+Co"
                                        "&api_key=lfk-7Q&format=json&autocorrect=1&limit=50 "))
        << requests[1];
}

TEST_F(Engine, LastfmDecisionOrder) {
    const std::string html = "<html>oops</html>";
    const struct {
        test::StubReply info;
        test::StubReply similar;
        std::optional<Kind> kind;
        std::uint16_t status = 0;
        std::int64_t code = 0;
    } cases[] = {
        // Not found to both calls: an answer with nothing, not a failure.
        {test::http_reply(200, R"({"error":6})"), test::http_reply(200, R"({"error":6})"),
         std::nullopt},
        {test::http_reply(200, R"({"artist":null})"), test::http_reply(200, "{}"), std::nullopt},
        // The error object decides before the status.
        {test::http_reply(403, R"({"error":10,"message":"key"})"), test::http_reply(200, "{}"),
         Kind::Refused, 0, 10},
        {typed(500, "text/html", html), test::http_reply(200, "{}"), Kind::Status, 500},
        {typed(200, "text/html", html), test::http_reply(200, "{}"), Kind::Unparsable},
        {test::http_reply(503, R"({"artist":null})"), test::http_reply(200, "{}"), Kind::Status,
         503},
        {test::http_reply(200, R"({"artist":{"bio":null}})"), test::http_reply(200, "{}"),
         Kind::Unparsable},
        // A failed second call fails the lookup; the biography goes with it.
        {test::http_reply(200, R"({"artist":{"name":"A","bio":{"summary":"s"}}})"),
         test::http_reply(200, R"({"similarartists":{"artist":[{"name":"B","match":1}]}})"),
         Kind::Unparsable},
        {test::http_reply(200, R"({"artist":null})"),
         test::http_reply(200, std::string(2097153, ' ')), Kind::TooLarge},
    };
    for (const auto& c : cases) {
        answer(kInfo, c.info);
        answer(kSimilar, c.similar);
        const auto outcome = ask(storage::metadata::Provider::LastFm, "A");
        EXPECT_EQ(failure(outcome), c.kind) << c.info.bytes;
        if (const auto* error = std::get_if<remote::enrichment::PortraitLookupError>(&outcome)) {
            EXPECT_EQ(error->status, c.status) << c.info.bytes;
            EXPECT_EQ(error->code, c.code) << c.info.bytes;
        } else {
            EXPECT_TRUE(std::get<remote::enrichment::ArtistAnswer>(outcome).empty());
        }
    }
}

TEST_F(Engine, TheAudioDbChoosesTheRecordAndTriesFanartsInOrder) {
    const std::vector<core::theaudiodb::TheAudioDbArtist> records = [] {
        std::vector<core::theaudiodb::TheAudioDbArtist> out(4);
        out[0].strArtist = "Razav feat. Nova";
        out[1].strArtist = std::nullopt;
        out[2].strArtist = "RAZAV!";
        out[3].strArtist = "Razav Orchestra";
        return out;
    }();
    EXPECT_EQ(remote::enrichment::choose_theaudiodb_artist(records, "razav")->strArtist, "RAZAV!");
    EXPECT_EQ(
        remote::enrichment::choose_theaudiodb_artist({records[0], records[3]}, "Razav")->strArtist,
        "Razav feat. Nova");
    EXPECT_FALSE(remote::enrichment::choose_theaudiodb_artist({records[3]}, "Razav"));
    EXPECT_FALSE(remote::enrichment::choose_theaudiodb_artist(records, "?!"));

    const std::string origin = stub.origin();
    answer("/api/v1/json/adb-7Q/search.php?s=Razav",
           test::http_reply(200, R"({"artists":[{"strArtist":"Razav","strArtistFanart":")" +
                                     origin + R"(/img/f1","strArtistFanart2":")" + origin +
                                     R"(/img/f2"}]})"));
    answer("/img/f1", typed(200, "text/html", "<html></html>"));
    answer("/img/f2", typed(200, "image/jpeg", jpeg('2')));
    test::LogCapture log;
    const auto outcome = ask(storage::metadata::Provider::TheAudioDb, "Razav");
    ASSERT_FALSE(failure(outcome));
    const auto& fanart = std::get<remote::enrichment::ArtistAnswer>(outcome).fanart;
    ASSERT_TRUE(fanart);
    EXPECT_EQ(fanart->format, "jpg");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / (fanart->hash + ".jpg")));
    EXPECT_EQ(log.count("artist fanart refused; trying the next"), 1u);

    // An unreachable image host stops the search: nothing later is tried.
    answer("/img/f1", typed(404, "text/plain", "gone"));
    const auto stopped = ask(storage::metadata::Provider::TheAudioDb, "Razav");
    ASSERT_EQ(failure(stopped), Kind::Image);
    EXPECT_EQ(std::get<remote::enrichment::PortraitLookupError>(stopped).text(),
              "image host answered HTTP 404");

    answer("/api/v1/json/adb-7Q/search.php", typed(404, "text/html", "<html></html>"));
    EXPECT_EQ(failure(ask(storage::metadata::Provider::TheAudioDb, "Razav")), Kind::Status);
    answer("/api/v1/json/adb-7Q/search.php", test::http_reply(200, R"({"artists":null})"));
    const auto none = ask(storage::metadata::Provider::TheAudioDb, "A b");
    EXPECT_TRUE(std::get<remote::enrichment::ArtistAnswer>(none).empty());
    EXPECT_TRUE(stub.requests().back().starts_with("GET /api/v1/json/adb-7Q/search.php?s=A+b "));
}

TEST_F(Engine, DeezerPortraitOutcomes) {
    const std::string origin = stub.origin();
    answer("/search/artist",
           test::http_reply(200, R"({"data":[{"id":1,"name":"Razav ft. Nova","picture_xl":")" +
                                     origin + R"(/img/p1"},{"id":2,"name":"razav","picture_xl":")" +
                                     origin + R"(/img/p2"}]})"));
    answer("/img/p2", typed(200, "image/jpeg", jpeg('p')));
    const auto found = ask(storage::metadata::Provider::Deezer, "Razav");
    ASSERT_FALSE(failure(found));
    ASSERT_TRUE(std::get<remote::enrichment::ArtistAnswer>(found).image);
    EXPECT_EQ(stub.requests().back().substr(0, 12), "GET /img/p2 ");

    test::LogCapture log;
    answer("/img/p2", typed(200, "text/html", "<html></html>"));
    const auto refused = ask(storage::metadata::Provider::Deezer, "Razav");
    EXPECT_TRUE(std::get<remote::enrichment::ArtistAnswer>(refused).empty());
    EXPECT_EQ(log.count("artist portrait refused; cached as a miss"), 1u);

    answer("/search/artist", test::http_reply(500, "{}"));
    const auto unreached = ask(storage::metadata::Provider::Deezer, "Razav");
    ASSERT_EQ(failure(unreached), Kind::Status);
}

TEST_F(Engine, LookupCachesHitsMissesAndNothingWhenUnreached) {
    test::LogCapture log;
    answer("/search/artist", test::http_reply(500, "{}"));
    remote::enrichment::lookup_artist(*providers, 1, "Razav", "razav");
    EXPECT_EQ(log.count("artist lookup unreached; nothing cached"), 1u);
    EXPECT_EQ(log.count("answered HTTP 500"), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM metadata_artist"), "0");

    answer(kInfo, test::http_reply(200, R"({"error":6})"));
    answer(kSimilar, test::http_reply(200, R"({"error":6})"));
    remote::enrichment::lookup_artist(*providers, 0, "Razav", "razav");
    EXPECT_EQ(scalar("SELECT outcome || ':' || (expires_at - fetched_at) FROM metadata_artist "
                     "WHERE provider = 'lastfm'"),
              "miss:604800000");
    answer(kInfo, test::http_reply(200, R"({"artist":{"name":"R","bio":{"summary":"s"}}})"));
    answer(kSimilar, test::http_reply(200, R"({"similarartists":{"artist":[{"name":"B",)"
                                           R"("match":"0.5"},{"name":"C"}]}})"));
    remote::enrichment::lookup_artist(*providers, 0, "Razav", "razav");
    EXPECT_EQ(scalar("SELECT outcome || ':' || bio_summary || ':' || (expires_at - fetched_at) "
                     "FROM metadata_artist WHERE provider = 'lastfm'"),
              "hit:s:2592000000");
    EXPECT_EQ(scalar("SELECT group_concat(rank || similar_canonical || score, ',') FROM (SELECT * "
                     "FROM metadata_artist_similar ORDER BY rank)"),
              "0b0.5,1c0.0");
    EXPECT_EQ(log.count("artist lookup cached"), 2u);
    // The log never carries a key.
    for (const auto& line : log.all()) {
        EXPECT_EQ(line.find("lfk-7Q"), std::string::npos) << line;
        EXPECT_EQ(line.find("adb-7Q"), std::string::npos) << line;
    }
}

TEST_F(Engine, CachingLinksImagesAndClearsAnOldFanart) {
    const std::string lib = "00000000-0000-4000-8000-00000000000a";
    exec("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
         "updated_at) VALUES ('00000000-0000-4000-8000-0000000000ff', 'o', 'x', 'user', 0, 1, 1)");
    exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
         "updated_at) VALUES ('" +
         lib + "', '00000000-0000-4000-8000-0000000000ff', 'L', '/m', 'private', 1, 1)");
    const auto artist = [&](const std::string& id, const std::string& name) {
        exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
             "VALUES ('" +
             id + "', '" + lib + "', '" + name + "', 'razav', 1, 1)");
    };
    artist("00000000-0000-4000-8000-000000000001", "Razav");
    artist("00000000-0000-4000-8000-000000000002", "RAZAV");
    const std::string f1(64, '1');
    const std::string other(64, '9');
    remote::enrichment::ArtistAnswer with_fanart;
    with_fanart.fanart = remote::enrichment::StoredImage{f1, "jpg", 10};
    remote::enrichment::cache_answer(*db, storage::metadata::Provider::TheAudioDb, "razav",
                                     with_fanart, 1000, 50, 20);
    EXPECT_EQ(scalar("SELECT source || format || byte_size FROM artwork"), "theaudiodbjpg10");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM artist WHERE fanart_hash = '" + f1 + "'"), "2");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM library_event WHERE entity_type = 'artist'"), "2");
    EXPECT_EQ(scalar("SELECT outcome || expires_at FROM metadata_artist"), "hit1050");

    // One artist shows another banner meanwhile; the next answer has no fanart: the other
    // artist keeps its banner, the first loses the old one.
    exec("INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES ('" + other +
         "', 'jpg', 'upload', 1, 1)");
    exec("UPDATE artist SET fanart_hash = '" + other +
         "' WHERE id = '00000000-0000-4000-8000-000000000002'");
    remote::enrichment::cache_answer(*db, storage::metadata::Provider::TheAudioDb, "razav", {},
                                     2000, 50, 20);
    EXPECT_EQ(scalar("SELECT group_concat(COALESCE(fanart_hash, '-'), ',') FROM (SELECT * FROM "
                     "artist ORDER BY id)"),
              "-," + other);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM library_event WHERE entity_type = 'artist'"), "3");
    EXPECT_EQ(scalar("SELECT outcome || expires_at || COALESCE(fanart_hash, '-') FROM "
                     "metadata_artist"),
              "miss2020-");
}

TEST(LookupLanes, OnePerKeyAtMostSixtyFourAndDroppedAtStop) {
    std::mutex m;
    std::condition_variable_any cv;
    bool release = false;
    std::atomic<int> ran{0};
    remote::enrichment::LookupLanes lanes(
        2, [&](const remote::enrichment::LookupJob&, const std::stop_token& s) {
            ran.fetch_add(1);
            std::unique_lock lock(m);
            cv.wait(lock, s, [&] { return release; });
        });
    EXPECT_TRUE(lanes.start({0, "A", "a"}));
    EXPECT_FALSE(lanes.start({0, "a!", "a"})); // the same provider and name
    EXPECT_TRUE(lanes.start({1, "A", "a"}));   // another provider
    EXPECT_FALSE(lanes.start({2, "A", "a"}));  // no such lane
    for (int i = 0; i < 62; ++i) {
        EXPECT_TRUE(lanes.start({0, "n", "n" + std::to_string(i)}));
    }
    EXPECT_EQ(lanes.running(), 64u);
    EXPECT_FALSE(lanes.start({1, "z", "z"}));
    {
        std::jthread runner([&](std::stop_token stop) { lanes.run(stop); });
        while (ran.load() < 2) {
            std::this_thread::sleep_for(1ms);
        }
        runner.request_stop();
    }
    // Both running lookups were cut, the queued ones dropped; every slot and key is back.
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(lanes.running(), 0u);
    EXPECT_FALSE(lanes.start({0, "A", "a"})); // stopped
}

} // namespace
} // namespace tarnwick
