#include "library/scan/clip_discovery.hpp"

#include "core/clips.hpp"
#include "library/support.hpp"

#include <sys/stat.h>

using namespace tarnwick;
using library::scan::ClipDiscoveryInput;
using library::scan::ClipLink;
using library::scan::ClipOrigin;
namespace fs = std::filesystem;

namespace {

// Real videos made by ffmpeg once: with a video track, audio only, and WebM.
class ClipDiscovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new test::TempDir;
        const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
        ASSERT_TRUE(test::run(ff + "-f lavfi -i testsrc=size=32x32:rate=1 -frames:v 1 -c:v mpeg4 " +
                              test::quote(*media_ / "video.mp4")));
        ASSERT_TRUE(test::run(ff + "-f lavfi -i anullsrc=r=8000:cl=mono -t 0.2 -c:a aac " +
                              test::quote(*media_ / "audio.mp4")));
        ASSERT_TRUE(test::run(ff +
                              "-f lavfi -i testsrc=size=32x32:rate=1 -frames:v 1 -c:v libvpx " +
                              test::quote(*media_ / "video.webm")));
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void put(const std::string& kind, const std::string& relative) {
        fs::create_directories((lib_ / relative).parent_path());
        fs::copy_file(*media_ / kind, lib_ / relative, fs::copy_options::overwrite_existing);
    }
    void track(const std::string& relative) {
        if (!fs::exists(lib_ / relative)) {
            test::touch(lib_ / relative);
        }
        known_.insert_or_assign(relative,
                                library::scan::KnownClipTrack{util::Uuid::v4(), std::nullopt});
    }
    void link(const std::string& track, ClipLink current) { known_.at(track).link = current; }

    ClipLink current_link(const std::string& relative, ClipOrigin origin) const {
        struct stat info {};
        EXPECT_EQ(::stat((lib_ / relative).c_str(), &info), 0);
        return ClipLink{relative, *core::clips::lowercase_extension(relative), origin, info.st_size,
                        info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000};
    }

    // Walks the library and runs discovery; the tracks' changes by relative path.
    std::map<std::string, std::optional<ClipLink>>
    discover(bool full_scan = false, std::optional<std::vector<std::string>> scope = {},
             std::vector<std::string> unreadable = {}, bool nothing_missing = false) {
        const auto walk = library::scan::walk_library(test::walk_input(lib_.path()), scope);
        ClipDiscoveryInput input{walk.audio_files, walk.video_files, std::move(unreadable),
                                 std::move(scope), nothing_missing,  full_scan};
        std::map<std::string, std::optional<ClipLink>> by_path;
        for (auto& change : library::scan::discover_clips(std::move(input), known_)) {
            for (const auto& [path, known] : known_) {
                if (known.id == change.track_id) {
                    EXPECT_FALSE(by_path.contains(path)) << "two changes for " << path;
                    by_path[path] = change.link;
                }
            }
        }
        return by_path;
    }

    static test::TempDir* media_;
    test::TempDir lib_;
    library::scan::KnownClipTracks known_;
};

test::TempDir* ClipDiscovery::media_ = nullptr;

std::string found(const std::map<std::string, std::optional<ClipLink>>& changes,
                  const std::string& track) {
    const auto it = changes.find(track);
    if (it == changes.end()) {
        return "(no change)";
    }
    if (!it->second) {
        return "(removed)";
    }
    return it->second->relative_path + " " + it->second->format + " " +
           std::string(library::scan::origin_word(it->second->origin));
}

} // namespace

TEST_F(ClipDiscovery, WhichVideoATrackGets) {
    track("A/song.flac");
    put("video.mp4", "A/Song.MP4");
    track("B/song.flac");
    put("video.mp4", "B/song.mov");
    put("video.mp4", "B/Song.mp4");
    track("C/song.flac");
    put("video.mp4", "C/Song.mp4");
    put("video.mp4", "C/song.mp4");
    track("D/song.flac");
    put("video.webm", "D/clips/song.webm");
    track("E/x.flac");
    put("video.mp4", "E/clips/x.mp4");
    put("video.mp4", "E/Clips/x.mp4");
    track("F/s.flac");
    put("video.mp4", "F/s.mp4");
    put("video.mp4", "F/clips/s.mp4");
    track("root.flac");
    put("video.mp4", "clips/root.mp4");
    put("video.mp4", "G/clips/live.mp4");
    track("G/clips/live.mp4");
    put("video.mp4", "G/clips/live.mkv");
    put("video.mp4", "H/live.mp4");
    track("H/live.mp4");
    put("audio.mp4", "H/quiet.mp4");
    track("H/quiet.mp4");
    track("I/song.flac");
    track("I/song.mp3");
    put("video.mp4", "I/song.mp4");
    track("J/bad.flac");
    test::write_file(lib_ / "J" / "bad.webm", "not ebml");
    test::write_file(lib_ / "J" / "Bad.mp4", "tiny");
    track("K/n.flac");
    put("audio.mp4", "K/n.mp4");
    put("video.webm", "K/n.webm");

    test::LogCapture logs;
    const auto changes = discover();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"A/song.flac", "A/Song.MP4 mp4 sibling"}, // lower-case stem match
        {"B/song.flac", "B/Song.mp4 mp4 sibling"}, // format rank before exact case
        {"C/song.flac", "C/song.mp4 mp4 sibling"}, // exact stem before folded
        {"D/song.flac", "D/clips/song.webm webm clips_dir"},
        {"E/x.flac", "E/Clips/x.mp4 mp4 clips_dir"},         // the smallest clips folder path
        {"F/s.flac", "F/s.mp4 mp4 sibling"},                 // siblings before the clips folder
        {"root.flac", "clips/root.mp4 mp4 clips_dir"},       // a top clips folder is the root's
        {"G/clips/live.mp4", "G/clips/live.mp4 mp4 itself"}, // in clips: only itself
        {"H/live.mp4", "H/live.mp4 mp4 itself"},
        {"H/quiet.mp4", "(no change)"}, // no video track
        {"I/song.flac", "I/song.mp4 mp4 sibling"},
        {"I/song.mp3", "I/song.mp4 mp4 sibling"},
        {"J/bad.flac", "(no change)"},         // bad mark, too short
        {"K/n.flac", "K/n.webm webm sibling"}, // the mp4 has no video track
    };
    for (const auto& [track_path, want] : expected) {
        EXPECT_EQ(found(changes, track_path), want) << track_path;
    }
    EXPECT_EQ(changes.size(), expected.size() - 2);
    EXPECT_EQ(logs.count("a music video could not be read"), 0u);
    const auto link = changes.at("A/song.flac");
    EXPECT_EQ(*link, current_link("A/Song.MP4", ClipOrigin::Sibling));
}

TEST_F(ClipDiscovery, UnchangedLinksAreKeptWithoutOpening) {
    track("A/song.flac");
    put("video.mp4", "A/song.mp4");
    link("A/song.flac", current_link("A/song.mp4", ClipOrigin::Sibling));
    EXPECT_TRUE(discover().empty());

    // Same size and time but no longer a video: only a full scan opens it again.
    const auto before = fs::last_write_time(lib_ / "A" / "song.mp4");
    std::string bytes = test::read_file(lib_ / "A" / "song.mp4");
    std::fill(bytes.begin(), bytes.end(), 'x');
    test::write_file(lib_ / "A" / "song.mp4", bytes);
    fs::last_write_time(lib_ / "A" / "song.mp4", before);
    EXPECT_TRUE(discover().empty());
    EXPECT_EQ(found(discover(true), "A/song.flac"), "(removed)");

    // A changed time alone makes it tested again and, when it qualifies, rewritten.
    put("video.mp4", "A/song.mp4");
    fs::last_write_time(lib_ / "A" / "song.mp4", before + std::chrono::seconds(5));
    const auto changes = discover();
    ASSERT_TRUE(changes.at("A/song.flac"));
    EXPECT_EQ(*changes.at("A/song.flac"), current_link("A/song.mp4", ClipOrigin::Sibling));
}

TEST_F(ClipDiscovery, LinksToFilesThatAreGone) {
    track("Rock/song.flac");
    link("Rock/song.flac", ClipLink{"Old/song.mp4", "mp4", ClipOrigin::Sibling, 10, 1000});
    EXPECT_EQ(found(discover(), "Rock/song.flac"), "(removed)");
    EXPECT_EQ(found(discover(false, std::vector<std::string>{"Rock"}), "Rock/song.flac"),
              "(no change)"); // the scan did not look where the video was
    EXPECT_EQ(found(discover(false, std::vector<std::string>{"Rock", "Old"}), "Rock/song.flac"),
              "(removed)");
    EXPECT_EQ(found(discover(false, {}, {"Old"}), "Rock/song.flac"), "(no change)");
    EXPECT_EQ(found(discover(false, {}, {}, true), "Rock/song.flac"), "(no change)");

    // Present but no longer a video: removed whatever the walk could not read.
    put("audio.mp4", "Rock/song.mp4");
    link("Rock/song.flac", current_link("Rock/song.mp4", ClipOrigin::Sibling));
    EXPECT_EQ(found(discover(true, {}, {}, true), "Rock/song.flac"), "(removed)");
}

TEST_F(ClipDiscovery, UnreadableVideoKeepsTheCurrentLink) {
    track("A/song.flac");
    // A link that resolves to itself: its metadata cannot be read, whoever runs the test.
    test::symlink("song.mp4", lib_ / "A" / "song.mp4");
    put("video.mp4", "A/Song.mov");
    ClipDiscoveryInput input;
    input.audio_files = {{(lib_ / "A" / "song.flac").native(), "A/song.flac"}};
    input.video_files = {{(lib_ / "A" / "Song.mov").native(), "A/Song.mov"},
                         {(lib_ / "A" / "song.mp4").native(), "A/song.mp4"}};
    link("A/song.flac", ClipLink{"A/song.mp4", "mp4", ClipOrigin::Sibling, 10, 1000});

    test::LogCapture logs;
    EXPECT_TRUE(library::scan::discover_clips(input, known_).empty());
    EXPECT_EQ(logs.count("a music video could not be read path=A/song.mp4"), 1u);

    // Linked elsewhere: the unreadable candidate is passed over for the next one.
    link("A/song.flac", ClipLink{"A/other.mp4", "mp4", ClipOrigin::Sibling, 10, 1000});
    const auto changes = library::scan::discover_clips(input, known_);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].link->relative_path, "A/Song.mov");
    EXPECT_EQ(logs.count("a music video could not be read"), 2u);
}
