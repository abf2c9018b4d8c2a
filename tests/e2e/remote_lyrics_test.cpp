// Remote lyrics through the real binary: a track without lyrics of its own gets the sheet of a
// stub LRCLIB service configured by address, cached once for later requests; a stop while the
// service holds a lookup ends the server promptly.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include "json_member.hpp"
#include "remote/stub_http.hpp"

#include <csignal>
#include <thread>

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;

void make_song(const std::filesystem::path& file, const std::string& artist,
               const std::string& title) {
    std::filesystem::create_directories(file.parent_path());
    // Made once for the build (kept_fixture).
    ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
                                "-t 3 -metadata artist='" +
                                    artist + "' -metadata title='" + title + "' {out}",
                                file));
}

TEST(RemoteLyrics, TheServiceSheetIsServedAndCachedAndAStopCutsAHeldLookup) {
    test::StubHttp lrclib([](const std::string& head) {
        if (head.find("track_name=Hold") != std::string::npos) {
            return test::http_reply(200, "{}", 120s);
        }
        return test::http_reply(200, R"({"instrumental":false,"plainLyrics":"la la",)"
                                     R"("syncedLyrics":"[00:01.00]la la","duration":3.0})");
    });
    ScratchDir work;
    const auto data = work.path() / "data";
    const auto music = work.path() / "music";
    make_song(music / "tune.mp3", "The Band", "Tune");
    make_song(music / "hold.mp3", "The Band", "Hold");
    prepare_data_folder(data);
    auto env = base_env(data);
    env["TARNWICK_MUSIC_DIR"] = music.string();
    env["TARNWICK_LYRICS_PROVIDERS"] = "lrclib";
    env["TARNWICK_LYRICS_LRCLIB_URL"] = lrclib.origin() + "/";
    env["TARNWICK_LYRICS_REQUEST_TIMEOUT_SECS"] = "600";
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;
    const std::string curl = "curl -s --max-time 60 ";

    const std::string scan = testing::string_member(setup_root(base, data), "scan_id");
    ASSERT_FALSE(scan.empty()) << server.out();
    const std::string auth = root_bearer(base);
    std::string status;
    for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
        status = run_shell(curl + auth + base + "/api/v2/scans/" + scan);
    }
    const std::string db = (data / "tarnwick.db").string();
    const auto track_id = [&](const std::string& title) {
        std::string id = run_shell("sqlite3 -cmd '.timeout 10000' '" + db +
                                   "' \"SELECT id FROM track WHERE title = '" + title + "'\"");
        id.erase(id.find_last_not_of("\r\n") + 1);
        return id;
    };
    const std::string tune = track_id("Tune");
    ASSERT_EQ(tune.size(), 36u) << status;

    const std::string first = run_shell(curl + auth + base + "/api/v2/tracks/" + tune + "/lyrics");
    EXPECT_NE(first.find(R"("displayArtist":"The Band","displayTitle":"Tune","lang":"xxx",)"
                         R"("synced":true,"line":[{"start":1000,"value":"la la"}],)"
                         R"("source":"lrclib"})"),
              std::string::npos)
        << first;
    ASSERT_EQ(lrclib.request_count(), 1u);
    EXPECT_EQ(lrclib.requests()[0].rfind(
                  "GET /api/get?artist_name=The+Band&track_name=Tune&duration=3 HTTP/1.1", 0),
              0u)
        << lrclib.requests()[0];
    EXPECT_EQ(run_shell("sqlite3 -cmd '.timeout 10000' '" + db +
                        "' 'SELECT provider, outcome FROM lyrics_lookup'"),
              "lrclib|hit\n");
    EXPECT_EQ(run_shell(curl + auth + base + "/api/v2/tracks/" + tune + "/lyrics"), first);
    EXPECT_EQ(lrclib.request_count(), 1u);

    // The held lookup: the request gives up after its wait; the stop cuts the exchange, which
    // would otherwise run for minutes.
    EXPECT_EQ(run_shell(curl + auth + base + "/api/v2/tracks/" + track_id("Hold") + "/lyrics"),
              R"({"trackId":")" + track_id("Hold") + R"(","structuredLyrics":[]})");
    ASSERT_TRUE(lrclib.wait_requests(2, 30s));
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(60s), 0) << server.out();
    EXPECT_NE(server.out().find("lyrics lookup unreached; nothing cached"), std::string::npos);
}

// A service that answers 503 is not a miss: nothing is cached, the lyrics answer is empty, and
// the warning names the status the service gave.
TEST(RemoteLyrics, AServiceAnswering503IsWarnedWithItsStatusAndNothingIsCached) {
    FakeHttpServer lrclib("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n");
    ScratchDir work;
    const auto data = work.path() / "data";
    const auto music = work.path() / "music";
    make_song(music / "tune.mp3", "The Band", "Tune");
    prepare_data_folder(data);
    auto env = base_env(data);
    env["TARNWICK_MUSIC_DIR"] = music.string();
    env["TARNWICK_LYRICS_PROVIDERS"] = "lrclib";
    env["TARNWICK_LYRICS_LRCLIB_URL"] = "http://127.0.0.1:" + std::to_string(lrclib.port());
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;
    const std::string curl = "curl -s --max-time 60 ";

    const std::string scan = testing::string_member(setup_root(base, data), "scan_id");
    ASSERT_FALSE(scan.empty()) << server.out();
    const std::string auth = root_bearer(base);
    std::string status;
    for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
        status = run_shell(curl + auth + base + "/api/v2/scans/" + scan);
    }
    const std::string db = (data / "tarnwick.db").string();
    std::string tune = run_shell("sqlite3 -cmd '.timeout 10000' '" + db +
                                 "' \"SELECT id FROM track WHERE title = 'Tune'\"");
    tune.erase(tune.find_last_not_of("\r\n") + 1);
    ASSERT_EQ(tune.size(), 36u) << status;

    EXPECT_EQ(run_shell(curl + auth + base + "/api/v2/tracks/" + tune + "/lyrics"),
              R"({"trackId":")" + tune + R"(","structuredLyrics":[]})");
    const std::string warning = "lyrics lookup unreached; nothing cached";
    std::string log = server.out();
    for (int i = 0; i < 600 && log.find(warning) == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        log = server.out();
    }
    const auto at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    const auto begin = log.rfind('\n', at) + 1; // npos + 1 is 0: the first line
    const std::string line = log.substr(begin, log.find('\n', at) - begin);
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find("answered HTTP 503"), std::string::npos) << line;
    EXPECT_NE(line.find("lrclib"), std::string::npos) << line;
    EXPECT_EQ(run_shell("sqlite3 -cmd '.timeout 10000' '" + db +
                        "' 'SELECT count(*) FROM lyrics_lookup'"),
              "0\n");
}

} // namespace
} // namespace tarnwick::e2e
