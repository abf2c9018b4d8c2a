// The artist page's enrichment through the real binary, with Last.fm, Deezer and TheAudioDB
// stood in for by one server on this machine.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/hashing.hpp"
#include "json_member.hpp"
#include "remote/stub_http.hpp"

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;

test::StubReply typed(const std::string& type, const std::string& body,
                      std::chrono::milliseconds delay = {}) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            delay};
}

TEST(ArtistEnrichment, ThreeProvidersFillTheArtistPage) {
    ScratchDir work;
    const auto data = work.path() / "data";
    const auto music = work.path() / "music";
    std::filesystem::create_directories(music);
    // The songs and pictures are made once for the build (kept_fixture).
    for (const std::string artist : {"Razav", "Nova", "Kel"}) {
        ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i "
                                    "sine=frequency=440:sample_rate=8000 -t 1 -metadata artist='" +
                                        artist + "' -metadata title='Song' {out}",
                                    music / (artist + ".mp3")));
    }
    std::vector<std::string> pictures;
    for (int n = 1; n <= 2; ++n) {
        const auto file = work.path() / ("p" + std::to_string(n) + ".jpg");
        ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i color=c=0x" +
                                        std::to_string(n * 30) + "4080:s=16x16 -frames:v 1 {out}",
                                    file));
        pictures.push_back(read_file(file));
    }
    std::string origin; // the fake's own address, which its answers name
    test::StubHttp fake([&](const std::string& head) -> test::StubReply {
        if (head.starts_with("GET /2.0/?method=artist.getinfo")) {
            return test::http_reply(
                200, R"({"artist":{"name":"Razav","bio":{"summary":"Razav sings. )"
                     R"(<a href=\"https://last.fm/x\">Read more on Last.fm</a>"}}})");
        }
        if (head.starts_with("GET /2.0/?method=artist.getsimilar")) {
            return test::http_reply(200, R"({"similarartists":{"artist":[{"name":"Kel",)"
                                         R"("match":"0.9"},{"name":"Unknown"},)"
                                         R"({"name":"Nova","match":"0.4"}]}})");
        }
        if (head.starts_with("GET /search/artist?q=Razav ")) {
            return test::http_reply(200, R"({"data":[{"id":1,"name":"Razav","picture_xl":")" +
                                             origin + R"(/img/portrait"}]})");
        }
        if (head.starts_with("GET /api/v1/json/adb-7Q/search.php?s=Razav ")) {
            return test::http_reply(200, R"({"artists":[{"strArtist":"Razav",)"
                                         R"("strArtistFanart":")" +
                                             origin + R"(/img/fanart1","strArtistFanart2":")" +
                                             origin + R"(/img/fanart2"}]})");
        }
        if (head.starts_with("GET /img/portrait")) {
            return typed("image/jpeg", pictures[0]);
        }
        if (head.starts_with("GET /img/fanart1")) {
            return typed("text/html", "<html></html>");
        }
        if (head.starts_with("GET /img/fanart2")) {
            return typed("image/jpeg", pictures[1]);
        }
        if (head.starts_with("GET /search/artist")) {
            return test::http_reply(200, R"({"data":[]})");
        }
        if (head.starts_with("GET /api/v1/json/")) {
            return test::http_reply(200, R"({"artists":null})");
        }
        return test::http_reply(200, R"({"error":6})");
    });
    origin = fake.origin();
    prepare_data_folder(data);
    auto env = base_env(data);
    env["TARNWICK_MUSIC_DIR"] = music.string();
    env["TARNWICK_LOG"] = "debug";
    env["TARNWICK_METADATA_PROVIDERS"] = "lastfm,deezer,theaudiodb";
    env["TARNWICK_METADATA_LASTFM_KEY"] = "lfk-7Q";
    env["TARNWICK_METADATA_THEAUDIODB_KEY"] = "adb-7Q";
    env["TARNWICK_METADATA_LASTFM_URL"] = origin + "/2.0/";
    env["TARNWICK_METADATA_DEEZER_URL"] = origin;
    env["TARNWICK_METADATA_THEAUDIODB_URL"] = origin + "/api/v1/json";
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;
    const std::string curl = "curl -s --max-time 60 ";
    const std::string scan = testing::string_member(setup_root(base, data), "scan_id");
    const std::string auth = root_bearer(base);
    std::string status;
    for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
        status = run_shell(curl + auth + base + "/api/v2/scans/" + scan);
    }
    const auto artists = boost::json::parse(run_shell(curl + auth + base + "/api/v2/artists"));
    std::map<std::string, std::string> ids;
    for (const auto& item : artists.as_array()) {
        ids[std::string(item.at("name").as_string())] = std::string(item.at("id").as_string());
    }
    ASSERT_EQ(ids.size(), 3u) << status;
    const std::string page_url = curl + auth + base + "/api/v2/artists/" + ids["Razav"];

    auto page = boost::json::parse(run_shell(page_url));
    EXPECT_EQ(page.at("enrichment").at("state").as_string(), "pending");
    // Polled until every provider has answered (TheAudioDB's gate spaces its three requests).
    for (int i = 0; i < 300; ++i) {
        const auto& e = page.at("enrichment");
        if (e.at("state") == "ready" && !e.at("bio").is_null() && !e.at("image").is_null() &&
            !e.at("banner").is_null()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
        page = boost::json::parse(run_shell(page_url));
    }
    const auto& e = page.at("enrichment");
    ASSERT_EQ(e.at("state").as_string(), "ready") << page;
    EXPECT_EQ(e.at("bio").at("summary").as_string(), "Razav sings.");
    EXPECT_EQ(e.at("bio").at("source").at("provider").as_string(), "lastfm");
    EXPECT_EQ(e.at("image").at("artwork_hash").as_string(), core::extract::hash_bytes(pictures[0]));
    EXPECT_EQ(e.at("banner").at("artwork_hash").as_string(),
              core::extract::hash_bytes(pictures[1]));
    EXPECT_EQ(e.at("banner").at("source").at("provider").as_string(), "theaudiodb");
    ASSERT_EQ(e.at("similar").at("artists").as_array().size(), 2u) << page;
    EXPECT_EQ(e.at("similar").at("artists").at(0).at("id").as_string(), ids["Kel"]);
    EXPECT_EQ(e.at("similar").at("artists").at(1).at("id").as_string(), ids["Nova"]);
    EXPECT_EQ(page.at("artwork_hash").as_string(), core::extract::hash_bytes(pictures[0]));
    EXPECT_EQ(page.at("banner_hash").as_string(), core::extract::hash_bytes(pictures[1]));

    // The same enrichment answers the Subsonic notes and similar songs.
    const std::string key = testing::string_member(
        run_shell(curl + auth +
                  "-X PUT -H 'content-type: application/json' -d '{\"password\":\"twelve "
                  "bytes\"}' " +
                  base + "/api/v2/admin/users/root/subsonic-credential"),
        "api_key");
    const auto subsonic = [&](const std::string& method, const std::string& query) {
        return boost::json::parse(run_shell(curl + "'" + base + "/rest/" + method +
                                            "?f=json&apiKey=" + key + "&" + query + "'"))
            .at("subsonic-response");
    };
    const auto notes = subsonic("getArtistInfo2", "count=500&id=" + ids["Razav"]);
    ASSERT_EQ(notes.at("status").as_string(), "ok") << notes;
    EXPECT_EQ(notes.at("artistInfo2").at("biography").as_string(), "Razav sings.");
    const auto& similar = notes.at("artistInfo2").at("similarArtist").as_array();
    ASSERT_EQ(similar.size(), 2u) << notes;
    EXPECT_EQ(similar.at(0).at("id").as_string(), ids["Kel"]);
    EXPECT_EQ(similar.at(1).at("id").as_string(), ids["Nova"]);
    const auto songs = subsonic("getSimilarSongs2", "count=5&id=" + ids["Razav"]);
    const auto size = songs.at("similarSongs2").at("song").as_array().size();
    EXPECT_TRUE(size >= 1 && size <= 5) << songs;

    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(60s), 0) << server.out();
    const std::string log = server.out() + server.err();
    EXPECT_NE(log.find("artist fanart refused; trying the next"), std::string::npos);
    EXPECT_EQ(log.find("lfk-7Q"), std::string::npos);
    EXPECT_EQ(log.find("adb-7Q"), std::string::npos);
}

TEST(ArtistEnrichment, SigintEndsTheServerWhileAPortraitFetchWaits) {
    // The portrait's server takes the request and never answers within the fetch's time-out; the
    // stop request must cut the fetch short.
    ScratchDir work;
    const auto data = work.path() / "data";
    const auto music = work.path() / "music";
    std::filesystem::create_directories(music);
    ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
                                "-t 1 -metadata artist='Razav' -metadata title='Song' {out}",
                                music / "Razav.mp3"));
    std::string origin;
    std::atomic<bool> asked{false};
    test::StubHttp fake([&](const std::string& head) -> test::StubReply {
        if (head.starts_with("GET /search/artist?q=Razav ")) {
            return test::http_reply(200, R"({"data":[{"id":1,"name":"Razav","picture_xl":")" +
                                             origin + R"(/img/portrait"}]})");
        }
        if (head.starts_with("GET /img/portrait")) {
            asked = true;
            return typed("image/jpeg", "never sent", 600s);
        }
        return test::http_reply(200, R"({"data":[]})");
    });
    origin = fake.origin();
    prepare_data_folder(data);
    auto env = base_env(data);
    env["TARNWICK_MUSIC_DIR"] = music.string();
    env["TARNWICK_METADATA_PROVIDERS"] = "deezer";
    env["TARNWICK_METADATA_DEEZER_URL"] = origin;
    env["TARNWICK_METADATA_REQUEST_TIMEOUT_SECS"] = "600";
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;
    const std::string curl = "curl -s --max-time 60 ";
    const std::string scan = testing::string_member(setup_root(base, data), "scan_id");
    const std::string auth = root_bearer(base);
    std::string status;
    for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
        status = run_shell(curl + auth + base + "/api/v2/scans/" + scan);
    }
    const auto artists = boost::json::parse(run_shell(curl + auth + base + "/api/v2/artists"));
    ASSERT_EQ(artists.as_array().size(), 1u) << status;
    const std::string id(artists.as_array()[0].at("id").as_string());
    run_shell(curl + auth + base + "/api/v2/artists/" + id);
    for (int i = 0; i < 300 && !asked; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(asked) << server.out();

    // Without the stop reaching the fetch, the process would wait out the ten-minute time-out.
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(10s), 0) << server.out();
}

} // namespace
} // namespace tarnwick::e2e
