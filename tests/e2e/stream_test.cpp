// Streams, stream tickets and covers against the real binary, over a library scanned at start.

#include "server_support.hpp"

#include "json_member.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& text) {
    return "'" + text + "'";
}

std::string sql(const fs::path& data, const std::string& statement) {
    return run_shell("sqlite3 " + quote((data / "tarnwick.db").string()) + " \"" + statement +
                     "\"");
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// One curl exchange: the head (lower-cased names as sent) and the body in a file.
struct Exchange {
    int status = 0;
    std::string head;
    std::string body;
};

class Streams : public ::testing::Test {
protected:
    void SetUp() override {
        data = work.path() / "data";
        music = work.path() / "music";
        fs::create_directories(music / "sub");
        const std::string ffmpeg = "ffmpeg -nostdin -v error ";
        ASSERT_EQ(run_shell(ffmpeg + "-f lavfi -i sine=frequency=440:duration=2 " +
                            quote((music / "sub" / "song.flac").string()) + " && " + ffmpeg +
                            "-f lavfi -i color=c=red:s=32x32 -frames:v 1 " +
                            quote((work.path() / "cover.jpg").string()) + " && " + ffmpeg +
                            "-f lavfi -i sine=frequency=300:duration=2 -i " +
                            quote((work.path() / "cover.jpg").string()) +
                            " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -t 2 -id3v2_version 3 "
                            "-disposition:v attached_pic -metadata album=Covers -metadata "
                            "artist=Painter -metadata title=Red " +
                            quote((music / "red.mp3").string()) + " && echo ok"),
                  "ok\n");
        start();
        std::string setup_token = read_file(data / "setup-token");
        setup_token.pop_back();
        const auto created =
            curl("-X POST -H 'Origin: http://" + address +
                     "' -H 'content-type: application/json' -d '{\"username\":\"admin\","
                     "\"password\":\"correct horse 1\",\"setup_token\":\"" +
                     setup_token + "\"}'",
                 "/api/v2/setup");
        ASSERT_EQ(created.status, 201) << created.body;
        account = testing::string_member(created.body, "user_id");
        stop();
        sql(data, "INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                  "created_at, updated_at) VALUES ('" +
                      library + "', '" + account + "', 'music', '" + music.string() +
                      "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, "
                      "role, created_at) VALUES ('" +
                      library + "', '" + account + "', 'owner', 0);");
        start();
        bool scanned = false;
        for (int i = 0; i < 600 && !scanned; ++i) {
            scanned =
                sql(data, "SELECT COUNT(*) FROM scan_job WHERE status = 'completed'") == "1\n";
            if (!scanned) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        ASSERT_TRUE(scanned) << sql(data, "SELECT * FROM scan_job");
        const auto login = curl("-H 'content-type: application/json' -d '{\"username\":\"admin\","
                                "\"password\":\"correct horse 1\",\"device_name\":\"e2e\"}'",
                                "/api/v2/auth/login");
        ASSERT_EQ(login.status, 200) << login.body;
        bearer = "-H 'Authorization: Bearer " + testing::string_member(login.body, "access_token") +
                 "' ";
        flac_track =
            trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'sub/song.flac'"));
        ASSERT_FALSE(flac_track.empty());
    }

    void TearDown() override { stop(); }

    void start() {
        server = std::make_unique<ServerProcess>(work.path(), std::vector<std::string>{},
                                                 base_env(data));
        const auto ready = server->wait_ready();
        ASSERT_TRUE(ready) << server->out() << server->err();
        address = *ready;
        ASSERT_TRUE(answering(address));
    }

    void stop() {
        if (server) {
            server->signal(SIGTERM);
            EXPECT_EQ(server->wait_exit(), 0) << server->err();
            server.reset();
        }
    }

    // One curl exchange with the options, for a path (and query) on the server.
    Exchange curl(const std::string& options, const std::string& path) {
        const auto head_file = work.path() / "head";
        const auto body_file = work.path() / "body";
        fs::remove(body_file);
        run_shell("curl -s -D " + quote(head_file.string()) + " -o " + quote(body_file.string()) +
                  " " + options + " " + quote("http://" + address + path));
        Exchange exchange;
        exchange.head = read_file(head_file);
        if (exchange.head.size() > 12) {
            exchange.status = std::stoi(exchange.head.substr(9, 3));
        }
        exchange.body = fs::exists(body_file) ? read_file(body_file) : std::string();
        return exchange;
    }

    ScratchDir work;
    fs::path data;
    fs::path music;
    std::unique_ptr<ServerProcess> server;
    std::string address;
    std::string account;
    std::string bearer;
    std::string flac_track;
    const std::string library = "11111111-1111-4111-8111-111111111111";
};

bool has(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(Streams, StoredFilesWithRangesBehindABearer) {
    const std::string flac = read_file(music / "sub" / "song.flac");
    const std::string path = "/api/v2/tracks/" + flac_track + "/stream";
    const auto whole = curl(bearer + "-H 'Accept-Encoding: gzip'", path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(has(whole.head,
                    "content-type: audio/flac\r\ncontent-length: " + std::to_string(flac.size()) +
                        "\r\naccept-ranges: bytes\r\ncache-control: private, no-store"))
        << whole.head;
    EXPECT_EQ(whole.head.find("content-encoding"), std::string::npos);
    EXPECT_TRUE(whole.body == flac);
    const auto head = curl(bearer + "-I", path);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(has(head.head, "content-length: " + std::to_string(flac.size())));

    const auto part = curl(bearer + "-r 500-2000", path);
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(has(part.head, "content-range: bytes 500-2000/" + std::to_string(flac.size())));
    EXPECT_TRUE(part.body == flac.substr(500, 1501));
    const auto tail = curl(bearer + "-r -100", path);
    EXPECT_TRUE(tail.body == flac.substr(flac.size() - 100));
    for (const std::string range : {"bytes=0-1,5-6", "bytes=-0", "Bytes=0-1"}) {
        const auto refused = curl(bearer + "-H 'Range: " + range + "'", path);
        EXPECT_EQ(refused.status, 416) << range;
        EXPECT_TRUE(has(refused.head, "content-range: bytes */" + std::to_string(flac.size())));
        EXPECT_TRUE(refused.body.empty());
    }

    const auto anonymous = curl("", path);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_TRUE(anonymous.body.empty());
    const auto not_uuid = curl(bearer, "/api/v2/tracks/xyz/stream");
    EXPECT_EQ(not_uuid.status, 400);
    EXPECT_TRUE(not_uuid.body.starts_with("Invalid URL: ")) << not_uuid.body;

    sql(data, "UPDATE track SET relative_path = '../song.flac' WHERE id = '" + flac_track + "'");
    EXPECT_EQ(curl(bearer, path).status, 404);
    sql(data, "UPDATE track SET relative_path = 'sub/song.flac', is_available = 0 WHERE id = '" +
                  flac_track + "'");
    EXPECT_EQ(curl(bearer, path).status, 404);
    const auto log = server->out();
    EXPECT_NE(log.find("media path rejected"), std::string::npos);
    EXPECT_NE(log.find("invalid relative media path"), std::string::npos);
}

TEST_F(Streams, TheDefaultProfileDecidesAStreamThatAsksForNothing) {
    const std::string path = "/api/v2/tracks/" + flac_track + "/stream";
    const auto set_bitrate = [&](int kbps) {
        sql(data, "UPDATE track SET bitrate = " + std::to_string(kbps) + " WHERE id = '" +
                      flac_track + "'");
    };
    const auto stored = [&](const std::string& query) {
        const auto answer = curl(bearer, path + query);
        return answer.status == 200 && has(answer.head, "content-type: audio/flac");
    };
    set_bitrate(900);
    // Only a client's override: the JSON route names no client, so the file goes as stored.
    sql(data, "INSERT INTO transcoding_profile (user_id, client, format, bitrate, updated_at) "
              "VALUES ('" +
                  account + "', 'DSub', 'mp3', 192, 1)");
    EXPECT_TRUE(stored(""));
    sql(data, "INSERT INTO transcoding_profile (user_id, client, format, bitrate, updated_at) "
              "VALUES ('" +
                  account + "', '', 'mp3', 192, 1)");
    EXPECT_FALSE(stored(""));           // the default profile transcodes it
    EXPECT_TRUE(stored("?format=raw")); // an explicit format never consults the profile
    set_bitrate(128);
    EXPECT_TRUE(stored("")); // already under the profile's ceiling
}

TEST_F(Streams, TicketsStandInForTheBearerUntilAccessEnds) {
    const std::string flac = read_file(music / "sub" / "song.flac");
    const auto minted = curl(bearer + "-X POST", "/api/v2/tracks/" + flac_track + "/stream-ticket");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const std::string url = testing::string_member(minted.body, "url");
    ASSERT_TRUE(url.starts_with("/api/v2/stream/")) << minted.body;
    EXPECT_EQ(url.size(), std::string("/api/v2/stream/").size() + 92);
    EXPECT_NE(minted.body.find("\"expires_at\":"), std::string::npos);

    const auto played = curl("", url);
    EXPECT_EQ(played.status, 200);
    EXPECT_TRUE(played.body == flac);
    std::string changed = url;
    changed[30] = changed[30] == 'A' ? 'B' : 'A';
    const auto tampered = curl("", changed);
    EXPECT_EQ(tampered.status, 404);
    EXPECT_TRUE(tampered.body.empty());

    const auto download = curl("", url + "?download=1");
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(has(download.head, "content-disposition: attachment; filename=\"song.flac\"; "
                                   "filename*=UTF-8''song.flac"))
        << download.head;
    EXPECT_EQ(curl("", url + "?download=yes").head.find("content-disposition"), std::string::npos);
    EXPECT_EQ(curl("", url + "?download=1&bitrate=128").status, 422);
    EXPECT_EQ(curl("", url + "?format=raw&offset_ms=1").status, 422);
    EXPECT_EQ(curl("", url + "?download=1&download=true").status, 400);

    sql(data, "DELETE FROM library_member WHERE user_id = '" + account + "'");
    const auto revoked = curl("", url);
    EXPECT_EQ(revoked.status, 404);
    EXPECT_TRUE(revoked.body.empty());
}

TEST_F(Streams, CoversByHashOrByAlbumWithEntityTags) {
    const auto hash = trimmed(sql(data, "SELECT hash FROM artwork WHERE format = 'jpg'"));
    const auto album =
        trimmed(sql(data, "SELECT id FROM album WHERE artwork_hash = '" + hash + "'"));
    ASSERT_EQ(hash.size(), 64u);
    ASSERT_FALSE(album.empty());
    const auto by_hash = curl(bearer, "/api/v2/artwork/" + hash);
    EXPECT_EQ(by_hash.status, 200);
    EXPECT_TRUE(has(by_hash.head, "content-type: image/jpeg\r\ncache-control: private, "
                                  "max-age=31536000, immutable\r\netag: \"" +
                                      hash + "\""))
        << by_hash.head;
    EXPECT_TRUE(by_hash.body == read_file(data / "artwork" / (hash + ".jpg")));
    const auto by_album = curl(bearer, "/api/v2/artwork/" + album);
    EXPECT_EQ(by_album.status, 200);
    EXPECT_TRUE(has(by_album.head, "cache-control: private, no-cache\r\netag: \"" + hash + "\""));

    fs::remove(data / "artwork" / (hash + ".jpg"));
    const auto unchanged = curl(bearer + "-H 'If-None-Match: *'", "/api/v2/artwork/" + hash);
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(
        has(unchanged.head,
            "cache-control: private, max-age=31536000, immutable\r\netag: \"" + hash + "\""));
    EXPECT_EQ(curl(bearer, "/api/v2/artwork/" + hash).status, 404);
    EXPECT_EQ(curl("", "/api/v2/artwork/" + hash).status, 401);

    // Once the account is no member of the library, its covers are hidden like any other.
    sql(data, "DELETE FROM library_member WHERE user_id = '" + account + "'");
    EXPECT_EQ(curl(bearer, "/api/v2/artwork/" + album).status, 404);
}

} // namespace
} // namespace tarnwick::e2e
