// Covers at the size a client asks for, against the real binary: getCoverArt's `size` and the
// artwork route's, over a scanned track whose cover is 300 by 200 pixels.

#include "stream_fixture.hpp"

#include <algorithm>
#include <fstream>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

class CoverSizes : public MediaServer {
protected:
    CoverSizes() { extra_env["TARNWICK_LOG"] = "debug"; }

    void add_music() override {
        // Made once for the build (kept_fixture).
        const std::string ffmpeg = "ffmpeg -nostdin -v error ";
        const auto cover =
            kept_fixture(ffmpeg + "-f lavfi -i testsrc=size=300x200 -frames:v 1 {out}", ".jpg");
        ASSERT_TRUE(cover);
        ASSERT_TRUE(copy_of_fixture(ffmpeg + "-f lavfi -i sine=frequency=500:duration=1 -i " +
                                        quote(cover->string()) +
                                        " -map 0:a -map 1:v -c:a libmp3lame -c:v copy "
                                        "-id3v2_version 3 -disposition:v attached_pic -metadata "
                                        "album=Wide -metadata title=Wide {out}",
                                    music / "wide.mp3"));
    }

    void SetUp() override {
        MediaServer::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        hash =
            trimmed(sql(data, "SELECT artwork_hash FROM track WHERE relative_path = 'wide.mp3'"));
        album = trimmed(sql(data, "SELECT album_id FROM track WHERE relative_path = 'wide.mp3'"));
        ASSERT_EQ(hash.size(), 64u);
        stored = read_file(data / "artwork" / (hash + ".jpg"));
        ASSERT_FALSE(stored.empty());
        const auto set = curl(bearer + "-X PUT -H 'content-type: application/json' -d "
                                       "'{\"password\":\"subsonic pass 12\"}'",
                              "/api/v2/admin/users/admin/subsonic-credential");
        ASSERT_EQ(set.status, 200) << set.body;
        api_key = testing::string_member(set.body, "api_key");
    }

    // "mjpeg,64,43": the codec and size of an answer's image as ffprobe reads it.
    std::string probe(const std::string& bytes) {
        const auto file = work.path() / "probed";
        std::ofstream(file, std::ios::binary) << bytes;
        return trimmed(run_shell("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height -of csv=p=0 " +
                                 quote(file.string())));
    }

    Exchange cover(const std::string& query) {
        return curl("", "/rest/getCoverArt?f=json&apiKey=" + api_key + "&id=" + hash + query);
    }

    std::size_t made(int size) const {
        const std::string log = server->out();
        std::size_t count = 0;
        for (std::size_t at = log.find("cover size made"); at != std::string::npos;
             at = log.find("cover size made", at + 1)) {
            const auto end = log.find('\n', at);
            if (log.substr(at, end - at).find("size=" + std::to_string(size)) !=
                std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    std::string hash;
    std::string album;
    std::string stored;
    std::string api_key;
};

TEST_F(CoverSizes, GetCoverArtAnswersAJpegNoLargerThanTheSizeAsked) {
    // The first ask makes the copy on a worker; the second finds it in the store.
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        const auto small = cover("&size=64");
        EXPECT_EQ(small.status, 200);
        EXPECT_TRUE(has(small.head, "content-type: image/jpeg")) << small.head;
        EXPECT_TRUE(has(small.head, "cache-control: private, max-age=86400")) << small.head;
        EXPECT_EQ(probe(small.body), "mjpeg,64,43");
        EXPECT_TRUE(small.body == read_file(data / "artwork" / (hash + "_64.jpg")));
    }
    EXPECT_EQ(made(64), 1u);
    // Any size below the cover's own is answered exactly (100, 299), kept in the store; the
    // cover's own size and beyond send the stored image.
    EXPECT_EQ(probe(cover("&size=100").body), "mjpeg,100,67");
    EXPECT_EQ(probe(cover("&size=299").body), "mjpeg,299,199");
    EXPECT_TRUE(fs::exists(data / "artwork" / (hash + "_100.jpg")));
    for (const char* size : {"&size=300", "&size=2000", "&size=0", ""}) {
        const auto whole = cover(size);
        EXPECT_EQ(whole.status, 200) << size;
        EXPECT_TRUE(whole.body == stored) << size;
    }
    EXPECT_FALSE(fs::exists(data / "artwork" / (hash + "_512.jpg")));
    const auto refused = cover("&size=big");
    EXPECT_EQ(refused.status, 200);
    EXPECT_TRUE(refused.body.find(R"("code":10,"message":"Invalid number")") != std::string::npos)
        << refused.body;
}

TEST_F(CoverSizes, TheArtworkRouteTagsEachSizeByItsSizeAndContent) {
    const std::string path = "/api/v2/artwork/" + hash;
    const auto small = curl(bearer, path + "?size=64");
    EXPECT_EQ(small.status, 200);
    EXPECT_TRUE(has(small.head, "content-type: image/jpeg\r\ncache-control: private, "
                                "max-age=31536000, immutable\r\netag: \"" +
                                    hash + "_64\""))
        << small.head;
    EXPECT_EQ(probe(small.body), "mjpeg,64,43");
    const auto by_album = curl(bearer, "/api/v2/artwork/" + album + "?size=100");
    EXPECT_EQ(by_album.status, 200);
    EXPECT_TRUE(
        has(by_album.head, "cache-control: private, no-cache\r\netag: \"" + hash + "_100\""))
        << by_album.head;
    EXPECT_EQ(probe(by_album.body), "mjpeg,100,67");

    const auto unchanged =
        curl(bearer + "-H 'If-None-Match: \"" + hash + "_64\"'", path + "?size=64");
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(has(unchanged.head, "etag: \"" + hash + "_64\"")) << unchanged.head;
    // A tag of another size is no match.
    EXPECT_EQ(curl(bearer + "-H 'If-None-Match: \"" + hash + "_64\"'", path + "?size=100").status,
              200);

    const auto whole = curl(bearer, path + "?size=2000");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(has(whole.head, "etag: \"" + hash + "\"")) << whole.head;
    EXPECT_TRUE(whole.body == stored);
    EXPECT_EQ(curl(bearer, path + "?size=-1").status, 400);
    EXPECT_EQ(curl(bearer, path + "?size=abc").status, 400);
    EXPECT_EQ(curl("", path + "?size=64").status, 401);
}

TEST_F(CoverSizes, TwentyFirstRequestsForAMissingSizeMakeItOnce) {
    const std::string url =
        "http://" + address + "/rest/getCoverArt?apiKey=" + api_key + "&id=" + hash + "&size=256";
    const auto out = work.path() / "burst";
    fs::create_directories(out);
    ASSERT_EQ(run_shell("cd " + quote(out.string()) +
                        " && for i in $(seq 20); do curl -s -o $i.jpg -w '%{http_code}\\n' " +
                        quote(url) + " > $i.status & done; wait; cat *.status | sort | uniq -c"),
              "     20 200\n");
    const std::string first = read_file(out / "1.jpg");
    EXPECT_EQ(probe(first), "mjpeg,256,171");
    for (int i = 2; i <= 20; ++i) {
        EXPECT_TRUE(read_file(out / (std::to_string(i) + ".jpg")) == first) << i;
    }
    EXPECT_EQ(made(256), 1u) << server->out();
}

} // namespace
} // namespace tarnwick::e2e
