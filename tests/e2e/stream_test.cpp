// Streams, stream tickets and covers against the real binary, over a library scanned at start.

#include "stream_fixture.hpp"

#include <fstream>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

class Streams : public MediaServer {};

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
    // The default through the API, as its writes move the table's counter that a kept profile
    // is held by.
    ASSERT_EQ(curl(bearer + "-H 'content-type: application/json' -X PUT -d "
                            "'{\"format\":\"mp3\",\"bitrate\":192}'",
                   "/api/v2/transcoding-profiles")
                  .status,
              200);
    // Asked again, the kept profile decides on the I/O side as the worker did.
    for (int again = 0; again < 3; ++again) {
        EXPECT_FALSE(stored("")) << again;           // the default profile transcodes it
        EXPECT_TRUE(stored("?format=raw")) << again; // an explicit format never consults it
    }
    set_bitrate(128);
    for (int again = 0; again < 3; ++again) {
        EXPECT_TRUE(stored("")) << again; // already under the profile's ceiling
    }
    ASSERT_EQ(curl(bearer + "-X DELETE", "/api/v2/transcoding-profiles").status, 204);
    set_bitrate(900);
    for (int again = 0; again < 3; ++again) {
        EXPECT_TRUE(stored("")) << again; // no default: the stored file
    }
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

// The head without what differs between any two answers (the request id).
std::string stable_head(const std::string& head) {
    std::string out;
    std::size_t start = 0;
    while (start < head.size()) {
        auto end = head.find("\r\n", start);
        end = end == std::string::npos ? head.size() : end + 2;
        const auto line = head.substr(start, end - start);
        if (!line.starts_with("x-request-id:")) {
            out += line;
        }
        start = end;
    }
    return out;
}

TEST_F(Streams, RepeatedStreamsAnswerAlikeAndFollowTheFileOnDisk) {
    const std::string flac = read_file(music / "sub" / "song.flac");
    const auto minted = curl(bearer + "-X POST", "/api/v2/tracks/" + flac_track + "/stream-ticket");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const std::string url = testing::string_member(minted.body, "url");
    const std::string path = "/api/v2/tracks/" + flac_track + "/stream?format=raw";
    // The first of each is looked up and resolved on a worker; the later ones, with nothing
    // committed since, give the same answers.
    const struct {
        const char* ask;
        std::string options;
        std::string target;
        int status;
    } asks[] = {
        {"bearer", bearer, path, 200},
        {"ticket", "", url, 200},
        {"bearer range", bearer + "-r 100-199", path, 206},
        {"ticket range", "-r -50", url, 206},
        {"ticket head", "-I", url, 200},
        {"download", "-r 0-9", url + "?download=1", 206},
        {"no range served", "-H 'Range: bytes=0-1,5-6'", url, 416},
        {"profile's choice", bearer, "/api/v2/tracks/" + flac_track + "/stream", 200},
    };
    for (const auto& a : asks) {
        const auto first = curl(a.options, a.target);
        EXPECT_EQ(first.status, a.status) << a.ask;
        for (int round = 0; round < 3; ++round) {
            const auto again = curl(a.options, a.target);
            EXPECT_EQ(stable_head(again.head), stable_head(first.head)) << a.ask;
            // curl writes a HEAD answer's head where the body would go.
            const bool head = a.options == "-I";
            EXPECT_TRUE(head ? stable_head(again.body) == stable_head(first.body)
                             : again.body == first.body)
                << a.ask;
        }
    }
    EXPECT_TRUE(curl("", url).body == flac);

    // Changes on disk without a commit: each answer follows the file as it is now.
    fs::rename(music / "sub" / "song.flac", work.path() / "song.flac");
    EXPECT_EQ(curl(bearer, path).status, 404);
    EXPECT_EQ(curl("", url).status, 404);
    fs::rename(work.path() / "song.flac", music / "sub" / "song.flac");
    EXPECT_TRUE(curl("", url).body == flac);
    const std::string replaced = flac.substr(0, 1000);
    {
        std::ofstream out(work.path() / "short.flac", std::ios::binary);
        out << replaced;
    }
    fs::rename(work.path() / "short.flac", music / "sub" / "song.flac");
    for (const auto& options : {bearer, std::string()}) {
        const auto now = curl(options, options.empty() ? url : path);
        EXPECT_EQ(now.status, 200);
        EXPECT_TRUE(has(now.head, "content-length: 1000")) << now.head;
        EXPECT_TRUE(now.body == replaced);
    }
}

TEST_F(Streams, CoversByHashOrByAlbumWithEntityTags) {
    const auto hash = trimmed(sql(data, "SELECT hash FROM artwork WHERE format = 'jpg'"));
    const auto album =
        trimmed(sql(data, "SELECT id FROM album WHERE artwork_hash = '" + hash + "'"));
    ASSERT_EQ(hash.size(), 64u);
    ASSERT_FALSE(album.empty());
    // The first answer is looked up; the second, known since the last commit, is the same.
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        const auto by_hash = curl(bearer, "/api/v2/artwork/" + hash);
        EXPECT_EQ(by_hash.status, 200);
        EXPECT_TRUE(has(by_hash.head, "content-type: image/jpeg\r\ncache-control: private, "
                                      "max-age=31536000, immutable\r\netag: \"" +
                                          hash + "\""))
            << by_hash.head;
        EXPECT_TRUE(by_hash.body == read_file(data / "artwork" / (hash + ".jpg")));
        const auto by_album = curl(bearer, "/api/v2/artwork/" + album);
        EXPECT_EQ(by_album.status, 200);
        EXPECT_TRUE(
            has(by_album.head, "cache-control: private, no-cache\r\netag: \"" + hash + "\""));
        EXPECT_TRUE(by_album.body == by_hash.body);
    }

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
