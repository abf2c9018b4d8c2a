// The served OpenAPI document against the real binary's answers: one server is seeded (setup, a
// second account, a library scanned from generated files with a cover and a clip, a scrobble
// link to a stand-in on this machine, an uncertain scrobble, a podcast channel with episodes,
// the scripted identity provider), then openapi_contract.py sends every operation its requests
// and validates each JSON answer against the document. A crafted answer shows that the checker
// names the operation, the status and the member that breaks the contract.

#include "oidc_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "json_member.hpp"
#include "remote/stub_http.hpp"

namespace tarnwick::e2e {
namespace {

using namespace oidc_support;

const std::filesystem::path tests_dir = std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path();
const std::filesystem::path checker = tests_dir / "tools" / "openapi_check.py";
const std::filesystem::path sweep = tests_dir / "e2e" / "openapi_contract.py";

std::string shell_quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Runs a command and answers its output with the exit status on the last line.
std::string with_status(const std::string& command) {
    return run_shell(command + " 2>&1; echo \"exit $?\"");
}

// An MP3 of a fifth of a second at `frequency`, tagged by mid3v2; made once for the build
// (kept_fixture).
void song(const std::filesystem::path& file, const std::string& tags, int frequency = 440) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(copy_of_fixture(
        "ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(frequency) +
            ":sample_rate=8000 -t 0.2 -c:a libmp3lame {out} && mid3v2 " + tags + " {out}",
        file))
        << file;
}

// A one-second H.264 video of 32x32, the shape of a canvas or a music-video clip; made once for
// the build.
void video(const std::filesystem::path& file) {
    ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5 -t 1 "
                                "-pix_fmt yuv420p -c:v libx264 {out}",
                                file))
        << file;
}

// One request of the seeding whose answer the sweep judges too.
struct Recorded {
    std::string operation;
    std::string method;
    std::string target;
    int status = 0;
    std::string content_type;
    std::filesystem::path body;
};

class Seeder {
public:
    Seeder(std::filesystem::path work, std::string base) : work_(std::move(work)), base_(base) {}

    // Sends the request through curl and keeps its answer for the sweep; the body it answered.
    std::string send(const std::string& operation, const std::string& method,
                     const std::string& target, const std::string& options) {
        Recorded r{operation, method, target, 0, {}, work_ / ("seed-" + std::to_string(n_++))};
        const std::string out = run_shell("curl -s --max-time 60 -o " + shell_quoted(r.body) +
                                          " -w '%{http_code} %{content_type}' -X " + method + " " +
                                          options + " '" + base_ + target + "'");
        r.status = std::atoi(out.c_str());
        r.content_type = out.size() > 4 ? out.substr(4) : "";
        recorded_.push_back(r);
        return read_file(r.body);
    }
    std::string json(const std::string& operation, const std::string& method,
                     const std::string& target, const std::string& body,
                     const std::string& bearer = {}) {
        return send(operation, method, target,
                    "-H 'content-type: application/json' -H 'origin: " + base_ + "' " +
                        (bearer.empty() ? "" : "-H 'authorization: Bearer " + bearer + "' ") +
                        "-d '" + body + "'");
    }
    const std::vector<Recorded>& recorded() const { return recorded_; }

private:
    std::filesystem::path work_;
    std::string base_;
    std::vector<Recorded> recorded_;
    int n_ = 0;
};

// The stand-ins for Deezer, ListenBrainz and Last.fm: one server, told apart by path.
test::StubReply outside_services(const std::string& head, const std::string& origin,
                                 const std::string& jpeg) {
    if (head.starts_with("GET /img/")) {
        return {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                std::to_string(jpeg.size()) + "\r\nConnection: close\r\n\r\n" + jpeg};
    }
    if (head.find(" /deezer/") != std::string::npos) {
        return test::http_reply(200, R"({"data":[{"id":27,"name":"Alpha","picture_big":")" +
                                         origin + R"(/img/27.jpg","nb_fan":3}]})");
    }
    if (head.find(" /fm") != std::string::npos) {
        return test::http_reply(200, R"({"token":"fm-token-1"})");
    }
    return test::http_reply(200, R"({"status":"ok","code":200,"valid":true,"user_name":"u"})");
}

TEST(OpenApiContract, EveryOperationAnswersWhatTheDocumentSays) {
    const auto started = std::chrono::steady_clock::now();
    ScratchDir work;
    const auto music = work.path() / "music";
    const auto other = work.path() / "other";
    song(music / "First/a.mp3",
         "-a Alpha -A First -t 'Song One' -g Jazz -y 1990 -T 1/3 --TPE2 Alpha");
    song(music / "First/b.mp3",
         "-a Alpha -A First -t 'Song Two' -g Jazz -y 1990 -T 2/3 --TPE2 Alpha", 550);
    song(music / "First/c.mp3",
         "-a 'Alpha, Beta' -A First -t 'Song Three' -g Jazz -y 1990 -T 3/3 --TPE2 Alpha", 660);
    song(music / "Second/d.mp3", "-a Beta -A Second -t 'Song Four' -T 1", 770);
    song(other / "e.mp3", "-a Gamma -A Third -t 'Song Five' -y 2001 -T 1", 880);
    song(work.path() / "upload.mp3", "-a Delta -A Fourth -t 'Uploaded' -y 2002 -T 1", 990);
    video(music / "First/b.mp4");
    video(work.path() / "canvas.mp4");
    ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i color=c=0x3040a0:s=16x16 -frames:v 1 "
                                "{out}",
                                music / "First/cover.jpg"));

    const std::string jpeg = read_file(music / "First/cover.jpg");
    std::string stub_origin;
    test::StubHttp outside(
        [&](const std::string& head) { return outside_services(head, stub_origin, jpeg); });
    stub_origin = outside.origin();
    Helper provider(work.path(), "/usr/bin/python3", {(oidc_dir / "fake_provider.py").string()});
    ASSERT_NE(provider.port(), 0) << provider.output();

    OidcServer server(work.path(), "data", provider.origin(),
                      {{"TARNWICK_MUSIC_DIR", music.string()},
                       {quality_analysis_setting, "1"},
                       {"TARNWICK_PODCASTS", "true"},
                       {"TARNWICK_METADATA_PROVIDERS", "deezer"},
                       {"TARNWICK_METADATA_DEEZER_URL", stub_origin + "/deezer"},
                       {"TARNWICK_SCROBBLE_ALLOW_PLAINTEXT", "true"},
                       {"TARNWICK_SCROBBLE_LISTENBRAINZ_URL", "lb=" + stub_origin + "/lb"},
                       {"TARNWICK_SCROBBLE_MALOJA_URL", "mj=" + stub_origin + "/mj"},
                       {"TARNWICK_SCROBBLE_LASTFM_URL", "fm=" + stub_origin + "/fm"},
                       {"TARNWICK_SCROBBLE_LASTFM_API_KEY", "lfk-1"},
                       {"TARNWICK_SCROBBLE_LASTFM_SECRET", "lfs-1"},
                       {"TARNWICK_UPDATE_CHECK", "ask"},
                       {"TARNWICK_UPDATE_URL", stub_origin + "/update/manifest.json"}});
    ASSERT_TRUE(answering("127.0.0.1:" + std::to_string(server.port))) << server.log();
    const std::string& base = server.base;
    auto sql = [&](const std::string& statement) {
        std::string out =
            run_shell("sqlite3 -cmd '.timeout 10000' " + shell_quoted(server.data / "tarnwick.db") +
                      " \"" + statement + "\"");
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    };

    // Setup, which also makes the first library from the music folder and scans it.
    Seeder seed(work.path(), base);
    std::string setup_token = read_file(server.data / "setup-token");
    setup_token.erase(setup_token.find_last_not_of("\r\n") + 1);
    const std::string made = seed.json(
        "setup", "POST", "/api/v2/setup",
        R"({"username":"root","password":"correct horse 1","setup_token":")" + setup_token + "\"}");
    const std::string scan = testing::string_member(made, "scan_id");
    ASSERT_EQ(scan.size(), 36u) << made;
    const std::string admin = testing::string_member(
        seed.json("login", "POST", "/api/v2/auth/login",
                  R"({"username":"root","password":"correct horse 1","device_name":"seed"})"),
        "access_token");
    ASSERT_FALSE(admin.empty());
    seed.json("create_user", "POST", "/api/v2/admin/users",
              R"({"username":"listener","role":"user","web_password":"correct horse 2"})", admin);
    const std::string user = testing::string_member(
        seed.json("login", "POST", "/api/v2/auth/login",
                  R"({"username":"listener","password":"correct horse 2","device_name":"s"})"),
        "access_token");
    ASSERT_FALSE(user.empty());
    std::string status;
    for (int i = 0; i < 600 && status.find("\"completed\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = run_shell("curl -s -H 'authorization: Bearer " + admin + "' " + base +
                           "/api/v2/scans/" + scan);
    }
    ASSERT_NE(status.find("\"completed\""), std::string::npos) << status << server.log();
    const std::string library = sql("SELECT id FROM library");
    const std::string root_id = sql("SELECT id FROM account WHERE username='root'");
    const std::string user_id = sql("SELECT id FROM account WHERE username='listener'");
    // The listener hears the library.
    seed.json("set_library_member", "PUT", "/api/v2/libraries/" + library + "/members/" + user_id,
              R"({"role":"listener"})", admin);

    // A scrobble link to the stand-in, and two deliveries the drain could not settle.
    seed.json("link_scrobble", "PUT", "/api/v2/scrobble-links/listenbrainz/lb",
              R"({"secret":"lb-token-1"})", admin);
    const std::string link = sql("SELECT id FROM scrobble_link WHERE status='active'");
    ASSERT_FALSE(link.empty()) << seed.recorded().back().status;
    std::map<std::string, std::string> uncertain;
    for (const char* name : {"uncertain_retry", "uncertain_discard"}) {
        const std::string id = std::string(name) == "uncertain_retry"
                                   ? "6b0f8a52-3b7e-4c1e-9a53-0d6c1f2b7a01"
                                   : "6b0f8a52-3b7e-4c1e-9a53-0d6c1f2b7a02";
        sql("INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
            "state, next_attempt_at, attempts, created_at, updated_at) VALUES ('" +
            id + "', '" + link +
            "', 1700000000000, 'Song One', '[\\\"Alpha\\\"]', 'uncertain', "
            "0, 3, 0, 0)");
        uncertain[name] = id;
    }

    // A subscribed channel with one episode, as a refresh leaves them; the addresses are on
    // this machine, which the podcast fetcher refuses before it connects.
    const std::string seeded_feed = "http://127.0.0.1:9/seeded.xml";
    const std::string channel = "5e1c7d0a-7f0e-4e55-8d8c-2c9a4b3e6f10";
    const std::string episode = "5e1c7d0a-7f0e-4e55-8d8c-2c9a4b3e6f11";
    sql("INSERT INTO podcast_channel (id, feed_url, title, status, created_by, created_at, "
        "updated_at, refreshed_at) VALUES ('" +
        channel + "', '" + seeded_feed + "', 'Seeded', 'completed', '" + root_id +
        "', 0, 0, 0); INSERT INTO podcast_episode (id, channel_id, guid, title, published_at, "
        "duration_ms, enclosure_url, enclosure_type, status, created_at, updated_at) VALUES ('" +
        episode + "', '" + channel +
        "', 'g1', 'Episode One', 1700000000000, 60000, 'http://127.0.0.1:9/one.mp3', "
        "'audio/mpeg', 'new', 0, 0)");
    const auto seeded_in = std::chrono::steady_clock::now() - started;

    const auto document = work.path() / "openapi.json";
    run_shell("curl -s -o " + shell_quoted(document) + " " + base + "/openapi.json");
    auto track = [&](const std::string& title) {
        return sql("SELECT id FROM track WHERE title='" + title + "'");
    };
    const std::string upload = (work.path() / "upload.mp3").string();
    const std::string upload_hash =
        run_shell("b3sum --no-names " + shell_quoted(upload)).substr(0, 64);
    std::ostringstream vars;
    vars << R"({"base":")" << base << R"(","admin":")" << admin << R"(","user":")" << user
         << R"(","library":")" << library << R"(","root_id":")" << root_id << R"(","user_id":")"
         << user_id << R"(","t0":")" << track("Song One") << R"(","t1":")" << track("Song Three")
         << R"(","t2":")" << track("Song Four") << R"(","t3":")" << track("Song Two")
         << R"(","album":")" << sql("SELECT id FROM album WHERE title='First'") << R"(","artist":")"
         << sql("SELECT id FROM artist WHERE name='Alpha'") << R"(","second_root":")"
         << other.string() << R"(","device":"7a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d")"
         << R"(,"replayed":"9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a","channel_seeded":")" << channel
         << R"(","episode":")" << episode << R"(","feed_url":)"
         << R"("http://127.0.0.1:9/feed.xml","uncertain_retry":")" << uncertain["uncertain_retry"]
         << R"(","uncertain_discard":")" << uncertain["uncertain_discard"] << R"(","canvas_file":")"
         << (work.path() / "canvas.mp4").string() << R"(","upload_file":")" << upload
         << R"(","upload_hash":")" << upload_hash << R"(","upload_size":)"
         << std::filesystem::file_size(upload) << R"(,"provider":")" << provider.origin()
         << R"(","database":")" << (server.data / "tarnwick.db").string()
         << R"(","seeded_feed_url":")" << seeded_feed << R"(","music_root":")" << music.string()
         << "\"}";
    std::ostringstream recorded;
    for (const auto& r : seed.recorded()) {
        recorded << (recorded.tellp() > 0 ? "," : "") << R"({"operation":")" << r.operation
                 << R"(","method":")" << r.method << R"(","target":")" << r.target
                 << R"(","status":)" << r.status << R"(,"content_type":")" << r.content_type
                 << R"(","body_file":")" << r.body.string() << "\"}";
    }
    const auto seed_file = work.path() / "seed.json";
    std::ofstream(seed_file) << R"({"document_file":")" << document.string() << R"(","vars":)"
                             << vars.str() << R"(,"recorded":[)" << recorded.str() << "]}";

    const auto swept_from = std::chrono::steady_clock::now();
    const std::string report =
        with_status("/usr/bin/python3 " + shell_quoted(sweep) + " " + shell_quoted(seed_file));
    const auto seconds = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0;
    };
    std::cout << report << "seeding " << seconds(seeded_in) << " s, sweep "
              << seconds(std::chrono::steady_clock::now() - swept_from) << " s\n";
    EXPECT_TRUE(report.ends_with("exit 0\n")) << report << server.log();
    EXPECT_NE(report.find(" 0 failures"), std::string::npos);

    server.process->signal(SIGTERM);
    EXPECT_EQ(server.process->wait_exit(), 0) << server.log();
}

// The checker itself, on crafted answers: each fault is named by operation, status and the
// JSON path of the member, and a sound answer passes.
TEST(OpenApiContract, CheckerNamesTheOperationStatusAndPathOfAFault) {
    ScratchDir work;
    prepare_data_folder(work.path() / "data");
    auto env = base_env(work.path() / "data");
    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const auto document = work.path() / "openapi.json";
    run_shell("curl -s -o " + shell_quoted(document) + " http://" + *address + "/openapi.json");
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(), 0);

    const std::string song =
        R"({"id":"8a0c2f4e-1b3d-4f5a-9c7e-0d2b4f6a8c1e","library_id":)"
        R"("8a0c2f4e-1b3d-4f5a-9c7e-0d2b4f6a8c1f","title":"T","duration_ms":1000,)"
        R"("suffix":"mp3","size":10,"full_hash":"h","created_at":1,"play_count":0,)"
        R"("artists":[],"genres":[],"album_artists":[],"contributors":[],"isrc":[],)"
        R"("moods":[]})";
    auto with = [&](const std::string& member, const std::string& value) {
        std::string body = song;
        const auto at = body.find("\"" + member + "\":");
        const auto from = at + member.size() + 3;
        const auto to = body.find_first_of(",}", from);
        return body.replace(from, to - from, value);
    };
    struct Case {
        std::string operation, status, body, content_type, expected;
    };
    const std::vector<Case> cases = {
        {"list_songs", "200", "[" + song + "]", "application/json", "valid\n"},
        {"list_songs", "200", "[" + with("duration_ms", "\"1\"") + "]", "application/json",
         "list_songs 200 $[0].duration_ms: '1' is not of type 'integer'\n"},
        {"list_songs", "200", "[" + song + "," + with("id", "\"not-a-uuid\"") + "]",
         "application/json", "list_songs 200 $[1].id: 'not-a-uuid' is not a 'uuid'\n"},
        {"list_songs", "200", "[" + with("size", "9223372036854775808") + "]", "application/json",
         "list_songs 200 $[0].size: 9223372036854775808 is not a 'int64'\n"},
        {"list_songs", "200", "[" + song + "]", "text/plain",
         "list_songs 200: documented as application/json, served as 'text/plain'\n"},
        {"list_songs", "418", R"({"code":"x","message":"y"})", "application/json",
         "list_songs 418: a JSON answer with a status the operation does not document\n"},
        {"list_songs", "503", R"({"code":"unavailable","message":"busy"})", "application/json",
         "valid\n"},
        {"list_songs", "401", R"({"code":1,"message":"m"})", "application/json",
         "list_songs 401 $.code: 1 is not of type 'string'\n"},
    };
    for (const Case& c : cases) {
        const auto body = work.path() / "answer.json";
        std::ofstream(body) << c.body;
        const std::string out =
            run_shell("/usr/bin/python3 " + shell_quoted(checker) + " answer " +
                      shell_quoted(document) + " " + c.operation + " " + c.status + " " +
                      shell_quoted(body) + " '" + c.content_type + "' 2>&1");
        EXPECT_EQ(out, c.expected) << c.body;
    }

    // A list of bodies judged in one run: each fault led by the body that has it, the sound ones
    // silent, "valid" only when every body is.
    std::ofstream(work.path() / "sound.json") << "[" + song + "]";
    std::ofstream(work.path() / "faulty.json") << with("duration_ms", "\"1\"");
    const auto judged = [&](const std::string& list) {
        std::ofstream(work.path() / "bodies.tsv") << list;
        return run_shell("cd " + shell_quoted(work.path()) + " && /usr/bin/python3 " +
                         shell_quoted(checker) + " components openapi.json bodies.tsv 2>&1");
    };
    EXPECT_EQ(judged("SongItem[]\tsound.json\nSongItem\tfaulty.json\n"),
              "faulty.json: SongItem $.duration_ms: '1' is not of type 'integer'\n");
    EXPECT_EQ(judged("SongItem[]\tsound.json\nSongItem[]\tsound.json\n"), "valid\n");
}

} // namespace
} // namespace tarnwick::e2e
