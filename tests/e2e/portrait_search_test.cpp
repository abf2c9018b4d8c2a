// Deezer portrait candidates and the pick through the real binary, with a stand-in Deezer on
// this machine whose previews are JPEGs made by ffmpeg.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <csignal>

#include "core/hashing.hpp"
#include "json_member.hpp"
#include "remote/stub_http.hpp"

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;

TEST(PortraitSearch, CandidatesAreFetchedStoredServedAndPicked) {
    ScratchDir work;
    const auto data = work.path() / "data";
    const auto music = work.path() / "music";
    std::filesystem::create_directories(music);
    // The song and the pictures are made once for the build (kept_fixture).
    ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
                                "-t 2 -metadata artist='The Beatles' -metadata title='Song' {out}",
                                music / "song.mp3"));
    std::vector<std::string> previews;
    for (int n = 1; n <= 3; ++n) {
        const auto file = work.path() / ("p" + std::to_string(n) + ".jpg");
        ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i color=c=0x" +
                                        std::to_string(n * 30) + "4080:s=16x16 -frames:v 1 {out}",
                                    file));
        previews.push_back(read_file(file));
    }
    test::StubHttp deezer([&](const std::string& head) -> test::StubReply {
        const auto at = head.find("GET /img/");
        if (at == 0) {
            const auto& body = previews.at(std::stoul(head.substr(9)) - 1);
            return {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
        }
        std::string data;
        for (int n = 1; n <= 3; ++n) {
            data += std::string(n > 1 ? "," : "") + R"({"id":)" + std::to_string(100 + n) +
                    R"(,"name":"Beatles )" + std::to_string(n) + R"(","picture_big":")" +
                    deezer.origin() + "/img/" + std::to_string(n) + R"(.jpg")" +
                    (n == 2 ? "" : R"(,"nb_fan":5)") + "}";
        }
        return test::http_reply(200, R"({"data":[)" + data + "]}");
    });
    prepare_data_folder(data);
    auto env = base_env(data);
    env["TARNWICK_MUSIC_DIR"] = music.string();
    env["TARNWICK_METADATA_PROVIDERS"] = "deezer";
    env["TARNWICK_METADATA_DEEZER_URL"] = deezer.origin();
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
    const std::string artist =
        testing::string_member(run_shell(curl + auth + base + "/api/v2/artists"), "id");
    ASSERT_EQ(artist.size(), 36u) << status;
    const std::string target = base + "/api/v2/artists/" + artist + "/image/";

    const std::string list = run_shell(curl + auth + "'" + target + "candidates?q=%20Beatles%20'");
    const auto candidates = boost::json::parse(list).as_array();
    ASSERT_EQ(candidates.size(), 3u) << list;
    EXPECT_EQ(candidates[0].at("deezer_id").as_int64(), 101);
    EXPECT_FALSE(candidates[1].as_object().contains("fans"));
    const std::string hash(candidates[2].at("artwork_hash").as_string());
    EXPECT_EQ(hash, core::extract::hash_bytes(previews[2]));
    EXPECT_TRUE(std::filesystem::exists(data / "artwork" / (hash + ".jpg")));
    EXPECT_EQ(run_shell(curl + "-o /dev/null -w '%{http_code}' " + auth + base +
                        "/api/v2/artwork/" + hash),
              "200");
    EXPECT_EQ(run_shell(curl + auth + "'" + target + "candidates?q=beatles'"), list);
    EXPECT_EQ(deezer.request_count(), 4u); // one search, three previews

    const std::string put = curl + "-o /dev/null -w '%{http_code}' -X PUT " + auth;
    EXPECT_EQ(run_shell(put + "-H 'Content-Type: application/json' -d '{\"deezer_id\":103}' " +
                        target + "portrait/deezer"),
              "200");
    EXPECT_EQ(run_shell(put + "-H 'Content-Type: application/json' -d '{\"deezer_id\":999}' " +
                        target + "portrait/deezer"),
              "422");
    EXPECT_EQ(run_shell(put + "-H 'Content-Type: text/plain' -d '{\"deezer_id\":103}' " + target +
                        "portrait/deezer"),
              "415");
    EXPECT_EQ(run_shell(curl + "-o /dev/null -w '%{http_code}' " + base + "/api/v2/artists/" +
                        artist + "/image/candidates"),
              "400");
    const std::string page = run_shell(curl + auth + base + "/api/v2/artists/" + artist);
    EXPECT_EQ(testing::string_member(page, "artwork_hash"), hash) << page;

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(60s), 0) << server.out();
}

} // namespace
} // namespace tarnwick::e2e
