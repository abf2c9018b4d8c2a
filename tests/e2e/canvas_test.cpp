// Canvas loops and music videos against the real binary: a canvas placed with curl, stored in
// the data folder and served back with tags, ranges and tickets; the music video the scan found
// beside a track; the canvas sweep at start.

#include "stream_fixture.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

class Canvases : public MediaServer {
protected:
    // A music video beside the FLAC, named like it; both made once for the build.
    void add_music() override {
        const std::string ffmpeg = "ffmpeg -nostdin -v error -f lavfi -i ";
        ASSERT_TRUE(copy_of_fixture(ffmpeg + "testsrc=size=64x64:rate=10:duration=1 -c:v libx264 "
                                             "-pix_fmt yuv420p {out}",
                                    music / "sub" / "song.mp4"));
        ASSERT_TRUE(copy_of_fixture(ffmpeg + "testsrc=size=96x96:rate=10:duration=5 -c:v libx264 "
                                             "-pix_fmt yuv420p {out}",
                                    work.path() / "c.mp4"));
    }

    Exchange put_file(const std::string& options, const fs::path& file) {
        return curl(options + "-X PUT --data-binary @" + quote(file.string()),
                    "/api/v2/tracks/" + flac_track + "/canvas");
    }
};

TEST_F(Canvases, APlacedCanvasIsStoredAndServedBackWithTagsRangesAndATicket) {
    sql(data, "UPDATE library SET accepts_canvas = 1");
    const auto bytes = read_file(work.path() / "c.mp4");
    const auto hash =
        trimmed(run_shell("b3sum --no-names " + quote((work.path() / "c.mp4").string())));
    const auto placed = put_file(bearer, work.path() / "c.mp4");
    ASSERT_EQ(placed.status, 200) << placed.head << placed.body;
    EXPECT_EQ(placed.body, R"({"url":"/api/v2/canvas/)" + hash + R"(","hash":")" + hash +
                               R"(","format":"mp4","byte_size":)" + std::to_string(bytes.size()) +
                               "}");
    EXPECT_TRUE(read_file(data / "canvas" / (hash + ".mp4")) == bytes);

    const auto by_hash = curl(bearer, "/api/v2/canvas/" + hash);
    EXPECT_EQ(by_hash.status, 200);
    EXPECT_TRUE(has(by_hash.head, "content-type: video/mp4")) << by_hash.head;
    EXPECT_TRUE(has(by_hash.head, "cache-control: private, max-age=31536000, immutable"));
    EXPECT_TRUE(has(by_hash.head, "etag: \"" + hash + "\"")) << by_hash.head;
    EXPECT_TRUE(by_hash.body == bytes);
    const auto unchanged =
        curl(bearer + "-H 'If-None-Match: \"" + hash + "\"'", "/api/v2/canvas/" + hash);
    EXPECT_EQ(unchanged.status, 304);
    const auto part = curl(bearer + "-r 0-99", "/api/v2/canvas/" + hash);
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == bytes.substr(0, 100));
    const auto by_track = curl(bearer, "/api/v2/tracks/" + flac_track + "/canvas");
    EXPECT_TRUE(has(by_track.head, "cache-control: private, no-cache")) << by_track.head;
    EXPECT_TRUE(by_track.body == bytes);

    const auto minted = curl(bearer + "-X POST", "/api/v2/tracks/" + flac_track + "/canvas-ticket");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const auto played = curl("", testing::string_member(minted.body, "url"));
    EXPECT_EQ(played.status, 200);
    EXPECT_TRUE(played.body == bytes);

    // Over the body limit, refused before anyone is asked for a credential.
    fs::path big = work.path() / "big";
    run_shell("head -c 4194305 /dev/zero > " + quote(big.string()));
    EXPECT_EQ(put_file("", big).status, 413);

    const auto removed = curl(bearer + "-X DELETE", "/api/v2/tracks/" + flac_track + "/canvas");
    EXPECT_EQ(removed.status, 204);
    EXPECT_FALSE(fs::exists(data / "canvas" / (hash + ".mp4")));
}

TEST_F(Canvases, TheScannedMusicVideoPlaysWithACredentialOrATicket) {
    const auto video = read_file(music / "sub" / "song.mp4");
    const std::string path = "/api/v2/tracks/" + flac_track + "/clip";
    const auto whole = curl(bearer, path);
    ASSERT_EQ(whole.status, 200) << whole.head;
    EXPECT_TRUE(has(whole.head, "content-type: video/mp4")) << whole.head;
    EXPECT_TRUE(whole.body == video);
    const auto part = curl(bearer + "-r 100-199", path);
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == video.substr(100, 100));
    EXPECT_EQ(curl("", path).status, 401);
    const auto minted = curl(bearer + "-X POST", path + "-ticket");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const auto url = testing::string_member(minted.body, "url");
    EXPECT_TRUE(url.starts_with("/api/v2/clip-stream/")) << url;
    EXPECT_TRUE(curl("", url).body == video);
}

TEST_F(Canvases, TheSweepAtStartRemovesOldStrayFilesAndUnlinkedRows) {
    stop();
    const auto dir = data / "canvas";
    fs::create_directories(dir);
    const auto stray = [&](const std::string& name, const std::string& age) {
        run_shell("echo x > " + quote((dir / name).string()) + " && touch -d '" + age + "' " +
                  quote((dir / name).string()));
    };
    stray("old", "-2 hours");
    stray("young", "-10 minutes");
    const std::string unlinked(64, 'd');
    stray(unlinked + ".mp4", "-10 minutes");
    sql(data, "INSERT INTO canvas (hash, format, byte_size, created_at) VALUES ('" + unlinked +
                  "', 'mp4', 2, 1)");
    start();
    ASSERT_TRUE(eventually([&] { return !fs::exists(dir / "old"); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(dir / (unlinked + ".mp4")); }));
    EXPECT_EQ(sql(data, "SELECT COUNT(*) FROM canvas"), "0\n");
    EXPECT_TRUE(fs::exists(dir / "young"));
}

} // namespace
} // namespace tarnwick::e2e
