#include "core/clips.hpp"

#include "support.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

std::string be32(std::uint32_t v) {
    return test::bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                        static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}

std::string box(std::string_view type, const std::string& content) {
    return be32(static_cast<std::uint32_t>(8 + content.size())) + std::string(type) + content;
}

// A box with a 64-bit size (32-bit size field 1).
std::string large_box(std::string_view type, const std::string& content) {
    return be32(1) + std::string(type) + be32(0) +
           be32(static_cast<std::uint32_t>(16 + content.size())) + content;
}

std::string track(std::string_view handler, std::string_view entry) {
    const std::string hdlr =
        box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
    const std::string stsd = box("stsd", std::string(4, '\0') + be32(1) + be32(16) +
                                             std::string(entry) + std::string(8, '\0'));
    const std::string minf = box("minf", box("stbl", stsd));
    return box("trak", box("tkhd", std::string(20, '\0')) + box("mdia", hdlr + minf));
}

} // namespace

TEST(ClipNames, VideoExtensionsAndLowerCaseExtension) {
    EXPECT_TRUE(core::clips::is_video_extension("a/b/Song.MKV"));
    EXPECT_TRUE(core::clips::is_video_extension("x.webm"));
    EXPECT_FALSE(core::clips::is_video_extension("x.flac"));
    EXPECT_FALSE(core::clips::is_video_extension(".mp4"));
    EXPECT_EQ(core::clips::lowercase_extension("Song.M4V"), "m4v");
    EXPECT_EQ(core::clips::lowercase_extension("name."), "");
    EXPECT_EQ(core::clips::lowercase_extension("noext"), std::nullopt);
}

TEST(ClipNames, CandidatesByStem) {
    const std::vector<fs::path> paths{
        "Album/song.flac",       // 0
        "Album/Song.MP4",        // 1 beside an audio file of the same stem
        "Other/Lonely.mp4",      // 2 alone
        "Vid/Song.mp4",          // 3
        "Vid/Song.m4v",          // 4 another video counts as audio stem
        "Album/Clips/Song.mp4",  // 5 clips folder under a folder holding the stem
        "Album/videos/song.mp4", // 6 not a clips folder
        "Two/Track.mp4",         // 7
        "Two/CLIPS/Track.mp4",   // 8 parent holds a same-stem .mp4
        "Album/clip.mov",        // 9 never a candidate
        "Top.mp4",               // 10 no folder part
    };
    EXPECT_EQ(core::clips::index_by_stem(paths), (std::vector<std::size_t>{1, 3, 5, 8}));
}

TEST(ClipVideoTrack, SampleEntries) {
    for (const char* code : {"av01", "avc1", "hev1", "vp09", "apch", "mp4v", "encv"}) {
        EXPECT_TRUE(core::clips::is_video_sample_entry(code)) << code;
    }
    for (const char* code : {"jpeg", "mp4a", "AVC1", "avc"}) {
        EXPECT_FALSE(core::clips::is_video_sample_entry(code)) << code;
    }
}

TEST(ClipVideoTrack, WalksMoovTracks) {
    test::TempDir dir;
    const auto check = [&](const std::string& bytes) {
        const fs::path file = dir / "clip.mp4";
        test::write_file(file, bytes);
        return core::clips::mp4_has_video_track(file);
    };
    const std::string ftyp = box("ftyp", "isom" + be32(0));
    EXPECT_TRUE(check(ftyp + box("moov", track("soun", "mp4a") + track("vide", "avc1"))));
    EXPECT_FALSE(check(ftyp + box("moov", track("vide", "jpeg"))));
    EXPECT_FALSE(check(ftyp + box("moov", track("soun", "mp4a"))));
    // 64-bit box sizes and a last box of size 0 (to the end of the file).
    EXPECT_TRUE(check(large_box("ftyp", "isom") + be32(0) + "moov" + track("vide", "hvc1")));
    // A track box whose size runs past its parent ends the level.
    std::string bad_trak = track("vide", "avc1");
    bad_trak.replace(0, 4, be32(100000));
    EXPECT_FALSE(check(ftyp + box("moov", bad_trak)));
    // The budget runs out before the moov behind 5,000 free boxes.
    std::string many;
    for (int i = 0; i < 5000; ++i) {
        many += box("free", "");
    }
    EXPECT_FALSE(check(many + box("moov", track("vide", "avc1"))));
    EXPECT_FALSE(check("fLaC" + std::string(100, '\0')));
    EXPECT_FALSE(core::clips::mp4_has_video_track(dir / "missing.mp4"));
}

TEST(ClipVideoTrack, RealFilesFromFfmpeg) {
    test::TempDir dir;
    const fs::path video = dir / "video.mp4";
    const fs::path audio = dir / "audio.mp4";
    ASSERT_TRUE(test::run("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -f lavfi "
                          "-i color=c=blue:s=32x32:r=5 -t 0.4 -c:a aac -c:v mpeg4 -shortest " +
                          test::quote(video)));
    ASSERT_TRUE(test::run("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.4 -c:a aac " +
                          test::quote(audio)));
    EXPECT_TRUE(core::clips::mp4_has_video_track(video));
    EXPECT_FALSE(core::clips::mp4_has_video_track(audio));
}
