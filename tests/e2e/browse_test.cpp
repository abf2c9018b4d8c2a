// The catalogue browse endpoints against the real binary: libraries tagged with mid3v2 and
// scanned at start, a second account that listens to one of them, every 200 answer validated
// against its schema in /openapi.json, and an artist portrait uploaded and removed.

#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::e2e {
namespace {

constexpr const char* kListenerId = "00000000-0000-4000-8000-00000000000b";
constexpr const char* kFirst = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSecond = "22222222-2222-4222-8222-222222222222";

class BrowseEndToEnd : public ::testing::Test {
protected:
    std::string sql(const std::string& statement) {
        return run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() +
                         "' \"" + statement + "\"");
    }

    // An MP3 of a fifth of a second with the mid3v2 options as its tags, made once for the
    // build (kept_fixture).
    void song(const std::filesystem::path& file, const std::string& tags) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(copy_of_fixture("ffmpeg -v error -f lavfi -i "
                                    "sine=frequency=440:sample_rate=8000 -t 0.2 -c:a libmp3lame "
                                    "{out} && mid3v2 " +
                                        tags + " {out}",
                                    file))
            << file;
    }

    struct Answer {
        int status = 0;
        std::string body;
    };

    // One request through curl; the body from a file when `upload` is set.
    Answer http(const std::string& method, const std::string& target, const std::string& token,
                const std::string& upload = {}) {
        const auto out = work.path() / "answer";
        std::string command = "curl -s -o '" + out.string() + "' -w '%{http_code}' -X " + method +
                              " 'http://" + address + target + "'";
        if (!token.empty()) {
            command += " -H 'Authorization: Bearer " + token + "'";
        }
        if (!upload.empty()) {
            command +=
                " -H 'Content-Type: application/octet-stream' --data-binary @'" + upload + "'";
        }
        Answer answer;
        answer.status = std::stoi(run_shell(command));
        answer.body = read_file(out);
        return answer;
    }

    // The body of a 200 answer, validated against the schema that names the component (or an
    // array of it).
    std::string valid(const std::string& target, const std::string& token,
                      const std::string& component, bool list) {
        const Answer answer = http("GET", target, token);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        check_schema(answer.body, component, list, target);
        return answer.body;
    }

    // Through the shared checker, which names the failing member by its JSON path. The bodies
    // are judged together once the test is over (judge_schemas): one run of the checker, which
    // loads the whole document, instead of one a body.
    void check_schema(const std::string& body, const std::string& component, bool list,
                      const std::string& target) {
        const std::string name = "body-" + std::to_string(checked.size()) + ".json";
        std::ofstream(work.path() / name, std::ios::binary) << body;
        checked.push_back(component + (list ? "[]" : "") + "\t" + name);
        targets += name + " " + target + "\n";
    }

    void judge_schemas() {
        if (checked.empty()) {
            return;
        }
        const auto checker = std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path() / "tools" /
                             "openapi_check.py";
        std::ofstream list(work.path() / "bodies.tsv", std::ios::binary);
        for (const auto& line : checked) {
            list << line << '\n';
        }
        list.close();
        checked.clear();
        const std::string verdict =
            run_shell("cd '" + work.path().string() + "' && /usr/bin/python3 '" + checker.string() +
                      "' components openapi.json bodies.tsv 2>&1");
        EXPECT_EQ(verdict.substr(0, 2000), "valid\n") << targets;
    }

    void TearDown() override { judge_schemas(); }

    std::string jq(const std::string& body, const std::string& filter,
                   const std::string& options = "-c") {
        std::ofstream(work.path() / "jq.json") << body;
        return run_shell("jq " + options + " '" + filter + "' '" +
                         (work.path() / "jq.json").string() + "'");
    }
    // A text member without quotes or line feed.
    std::string text_of(const std::string& body, const std::string& filter) {
        std::string out = jq(body, filter, "-j");
        return out;
    }

    // The ids a statement gives, as jq prints a list of them.
    std::string sql_ids(const std::string& statement) {
        std::string rows = sql(statement);
        std::string out = "[";
        std::size_t start = 0;
        while (start < rows.size()) {
            const auto end = rows.find('\n', start);
            out += (out.size() > 1 ? ",\"" : "\"") + rows.substr(start, end - start) + "\"";
            start = end + 1;
        }
        return out + "]\n";
    }

    // Asked every 20 ms, for a minute at most.
    void wait_for_scans(ServerProcess& server) {
        for (int i = 0; i < 3000; ++i) {
            if (sql("SELECT COUNT(*) FROM scan_job WHERE status='completed'") == "2\n") {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << sql("SELECT * FROM scan_job") << server.out() << server.err();
    }

    void start(std::optional<ServerProcess>& server) {
        prepare_data_folder(data);
        server.emplace(work.path(), std::vector<std::string>{},
                       with_quality_analysis(base_env(data)));
        const auto ready = server->wait_ready();
        ASSERT_TRUE(ready) << server->out() << server->err();
        address = *ready;
        ASSERT_TRUE(answering(address));
    }

    ScratchDir work;
    std::filesystem::path data = work.path() / "data";
    std::string address;
    std::vector<std::string> checked; // "<component>[[]]\t<body file>", judged at the end
    std::string targets;              // which request each body file answered
};

TEST_F(BrowseEndToEnd, ScannedLibrariesBrowseSearchAndTakeAPortrait) {
    const auto first = work.path() / "first";
    const auto second = work.path() / "second";
    song(first / "help.mp3",
         "-a 'The Beatles' -A 'Help!' -t 'Help!' -g Hip-Hop -y 1980 -T 1 --TPE2 'The Beatles'");
    song(first / "duo.mp3", "-a 'A / B' -A 'Duo' -t 'Together' -g Hip-Hop -y 1990 --TPE2 A");
    song(first / "hits/one.mp3", "-a 'C' -A 'Hits' -t 'One' -y 2000 --TCMP 1");
    song(first / "hits/two.mp3", "-a 'D' -A 'Hits' -t 'Two' -y 2000 --TCMP 1");
    song(first / "double/a.mp3", "-a E -A 'Double' -t 'First Side' -y 2010 --TPOS 1 -T 1");
    song(first / "double/b.mp3", "-a E -A 'Double' -t 'Second Side' -y 2010 --TPOS 2 -T 1");
    song(second / "other.mp3", "-a F -A 'Elsewhere' -t 'Other' -g 'Hip Hop' -y 2005");

    std::optional<ServerProcess> server;
    start(server);
    std::string setup_token = read_file(data / "setup-token");
    setup_token.pop_back();
    ASSERT_EQ(run_shell("curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://" + address +
                        "' -H 'Content-Type: application/json' -d '{\"username\":\"admin\","
                        "\"password\":\"correct horse 1\",\"setup_token\":\"" +
                        setup_token + "\"}' http://" + address + "/api/v2/setup"),
              "201");
    const std::string login = run_shell(
        "curl -s -H 'Content-Type: application/json' -d '{\"username\":\"admin\",\"password\":"
        "\"correct horse 1\",\"device_name\":\"t\"}' http://" +
        address + "/api/v2/auth/login");
    const std::string session = text_of(login, ".access_token");
    ASSERT_GT(session.size(), 10u) << login;
    sql(std::string("INSERT INTO account (id, username, password_hash, role, created_at, "
                    "updated_at) VALUES ('") +
        kListenerId + "', 'listener', 'x', 'user', 0, 0)");
    auto issue = [&](const std::string& path, const std::string& scopes) {
        const std::string issued = run_shell(
            "curl -s -H 'Authorization: Bearer " + session +
            "' -H 'Content-Type: application/json' -d '{\"name\":\"t\",\"scopes\":" + scopes +
            "}' http://" + address + path);
        const std::string secret = text_of(issued, ".secret");
        EXPECT_GT(secret.size(), 10u) << issued;
        return secret;
    };
    const std::string admin = issue("/api/v2/api-tokens", "[]");
    const std::string read_only = issue("/api/v2/api-tokens", "[\"read\"]");
    const std::string listener = issue("/api/v2/admin/users/listener/tokens", "[]");
    run_shell("curl -s -o '" + (work.path() / "openapi.json").string() + "' http://" + address +
              "/openapi.json");
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(), 0);

    const std::string admin_id = sql("SELECT id FROM account WHERE username='admin'");
    const std::string owner = admin_id.substr(0, admin_id.size() - 1);
    sql("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
        "updated_at) VALUES ('" +
        std::string(kFirst) + "', '" + owner + "', 'first', '" + first.string() +
        "', 'private', 0, 0), ('" + kSecond + "', '" + owner + "', 'second', '" + second.string() +
        "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, role, created_at) "
        "VALUES ('" +
        kFirst + "', '" + owner + "', 'owner', 0), ('" + kSecond + "', '" + owner +
        "', 'owner', 0), ('" + kFirst + "', '" + kListenerId + "', 'listener', 0)");
    start(server);
    wait_for_scans(*server);

    // 1. The lists match the statements of their default order.
    const std::string albums = valid("/api/v2/albums", admin, "AlbumItem", true);
    EXPECT_EQ(jq(albums, "[.[].id]"),
              sql_ids("SELECT id FROM album ORDER BY title COLLATE NOCASE, id LIMIT 100"));
    const std::string songs = valid("/api/v2/songs", admin, "SongItem", true);
    EXPECT_EQ(jq(songs, "[.[].id]"),
              sql_ids("SELECT t.id FROM track t LEFT JOIN track_override o ON o.track_id=t.id "
                      "ORDER BY COALESCE(o.title, t.title) COLLATE NOCASE, t.id LIMIT 100"));
    const std::string artists = valid("/api/v2/artists", admin, "ArtistSummary", true);
    EXPECT_EQ(jq(artists, "[.[].id]"),
              sql_ids("SELECT id FROM artist ORDER BY name COLLATE NOCASE, id LIMIT 100"));
    EXPECT_EQ(jq(valid("/api/v2/albums?sort=byYear&from_year=2010&to_year=2000", admin, "AlbumItem",
                       true),
                 "[.[].year]"),
              "[2010,2005,2000]\n");
    for (const char* target : {"/api/v2/songs?sort=byYear", "/api/v2/songs/random?limit=3",
                               "/api/v2/songs/by-genre?genre=hip-hop"}) {
        valid(target, admin, "SongItem", true);
    }

    // 2. Decoding before the credential, then the credential.
    EXPECT_EQ(http("GET", "/api/v2/albums?limit=abc", {}).body,
              "Failed to deserialize query string: limit: invalid digit found in string");
    const Answer bad_path = http("GET", "/api/v2/albums/xyz", {});
    EXPECT_EQ(bad_path.status, 400);
    EXPECT_TRUE(bad_path.body.starts_with("Invalid URL: ")) << bad_path.body;
    EXPECT_EQ(http("GET", "/api/v2/albums", {}).status, 401);
    EXPECT_EQ(http("GET", "/api/v2/albums?limit=501", admin).body,
              R"({"code":"validation_error","message":"The request is invalid"})");

    // 3. One genre across both libraries for the owner; nothing of the second for the listener.
    EXPECT_EQ(jq(valid("/api/v2/genres", admin, "GenreItem", true), "."),
              R"([{"name":"Hip Hop","song_count":3,"album_count":3}])"
              "\n");
    EXPECT_EQ(http("GET", std::string("/api/v2/genres?library_id=") + kSecond, listener).body,
              "[]");
    const std::string elsewhere = sql("SELECT id FROM artist WHERE name='F'");
    const std::string f_path = "/api/v2/artists/" + elsewhere.substr(0, elsewhere.size() - 1);
    for (const std::string suffix : {"", "/albums", "/top-songs"}) {
        EXPECT_EQ(http("GET", f_path + suffix, listener).status, 404) << suffix;
        EXPECT_EQ(http("GET", f_path + suffix, admin).status, 200) << suffix;
    }

    // 4. Search.
    EXPECT_EQ(http("GET", "/api/v2/search?q=", listener).body,
              R"({"artists":[],"albums":[],"songs":[]})");
    const std::string beat = valid("/api/v2/search?q=beat", listener, "SearchResult", false);
    EXPECT_EQ(jq(beat, "[.artists[].name]"), "[\"The Beatles\"]\n");
    EXPECT_EQ(jq(valid("/api/v2/search?q=beatles%20help", listener, "SearchResult", false),
                 "[.songs[].title]"),
              "[\"Help!\"]\n");
    EXPECT_EQ(http("GET", "/api/v2/search", listener).body,
              "Failed to deserialize query string: missing field `q`");
    EXPECT_EQ(http("GET", "/api/v2/search?q=&offset=-1", listener).status, 422);

    // 5. The artist page.
    const std::string b_id = sql("SELECT id FROM artist WHERE name='B'");
    const std::string b_path = "/api/v2/artists/" + b_id.substr(0, b_id.size() - 1);
    const std::string b_page = valid(b_path, listener, "ArtistDetail", false);
    EXPECT_EQ(jq(b_page, ".enrichment"),
              R"({"state":"disabled","bio":null,"image":null,"banner":null,"similar":null})"
              "\n");
    EXPECT_EQ(jq(b_page, "[.appears_on[].title]"), "[\"Duo\"]\n");
    valid(b_path + "/albums", listener, "AlbumItem", true);
    valid(b_path + "/top-songs", listener, "SongItem", true);
    valid("/api/v2/albums/" + text_of(albums, ".[0].id"), listener, "AlbumDetail", false);

    // 6. A portrait by upload, and its removal.
    const auto jpeg = work.path() / "portrait.jpg";
    run_shell("printf '\\377\\330\\377' > '" + jpeg.string() + "'");
    const auto wav = work.path() / "header.wav";
    run_shell("printf 'RIFF\\044\\000\\000\\000WAVEfmt ' > '" + wav.string() + "'");
    const auto big = work.path() / "big.bin";
    run_shell("head -c 10485761 /dev/zero > '" + big.string() + "'");
    const std::string image = b_path + "/image/";
    const Answer put = http("PUT", image + "portrait", admin, jpeg.string());
    EXPECT_EQ(put.status, 200) << put.body;
    check_schema(put.body, "ArtistDetail", false, "PUT " + image + "portrait");
    const std::string b3 = run_shell("b3sum --no-names '" + jpeg.string() + "'");
    EXPECT_EQ(jq(put.body, ".artwork_hash"), "\"" + b3.substr(0, 64) + "\"\n");
    EXPECT_EQ(jq(put.body, ".image_choice.portrait.source"), "\"upload\"\n");
    EXPECT_TRUE(std::filesystem::exists(data / "artwork" / (b3.substr(0, 64) + ".jpg")));
    EXPECT_EQ(http("PUT", image + "portrait", admin, wav.string()).status, 422);
    EXPECT_EQ(http("PUT", image + "Portrait", admin, jpeg.string()).status, 404);
    EXPECT_EQ(http("PUT", image + "Portrait", {}, jpeg.string()).status, 401);
    EXPECT_EQ(http("PUT", image + "portrait", {}, big.string()).status, 413);
    EXPECT_EQ(http("PUT", image + "portrait", listener, jpeg.string()).status, 404);
    EXPECT_EQ(http("PUT", image + "portrait", read_only, jpeg.string()).status, 403);
    EXPECT_EQ(sql("SELECT COUNT(*), source FROM artist_image_choice"), "1|upload\n");
    EXPECT_EQ(sql("SELECT source FROM artwork WHERE hash='" + b3.substr(0, 64) + "'"), "upload\n");
    EXPECT_EQ(http("DELETE", image + "portrait", admin).status, 204);
    EXPECT_EQ(http("DELETE", image + "portrait", admin).status, 404);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM library_event WHERE entity_type='artist' AND "
                  "action='upsert' AND payload_json='{}'"),
              "2\n");

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(), 0) << server->err();
}

} // namespace
} // namespace tarnwick::e2e
