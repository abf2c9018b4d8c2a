// The canvas store: recognising and probing uploaded loops, placing and removing a track's
// canvas with its access rules and quota, the per-hash lock against a concurrent drop, and the
// sweep of what no link or row names.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "util/service_error_support.hpp"

#include "catalog/reads_fixture.hpp"
#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "core/support.hpp"
#include "services/artwork/canvas_placement.hpp"
#include "services/artwork/canvas_store.hpp"
#include "util/clock.hpp"

namespace tarnwick::services::artwork {
namespace {

namespace fs = std::filesystem;
using util::Uuid;
using Kind = util::ServiceError::Kind;
using tarnwick::testing::failure_of;

std::string read_bytes(const fs::path& path) {
    return core::read_whole_file(path, 64 << 20);
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Videos made by ffmpeg, each when a test first asks for it, and kept for every later process
// (test::run_kept): each part of the suite is a process of its own, and most tests need one clip
// of the seven.
class Videos {
public:
    Videos() {
        const std::string ffmpeg = "ffmpeg -nostdin -v error -y ";
        const auto video = [&](const std::string& source, const std::string& codec,
                               const std::string& name) {
            commands[name] = ffmpeg + "-f lavfi -i " + source + " " + codec + " {out}";
        };
        const std::string x264 = "-c:v libx264 -pix_fmt yuv420p";
        video("testsrc=size=64x64:rate=10:duration=1", x264, "c.mp4");
        video("testsrc2=size=64x64:rate=10:duration=1", x264, "d.mp4");
        video("testsrc=size=64x64:rate=10:duration=1", "-c:v libvpx -b:v 100k", "c.webm");
        video("testsrc=size=64x64:rate=10:duration=1", x264 + " -f matroska", "c.mkv");
        video("testsrc=size=64x64:rate=10:duration=20", x264, "long.mp4");
        video("sine=duration=1", "-c:a aac", "a.mp4");
        // Two video tracks in one file: not a loop.
        commands["two.mp4"] = ffmpeg + "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -f " +
                              "lavfi -i testsrc2=size=64x64:rate=10:duration=1 -map 0 -map 1 " +
                              x264 + " {out}";
    }
    std::string bytes(const std::string& name) {
        const auto path = dir / name;
        if (!fs::exists(path)) {
            const auto& command = commands.at(name);
            EXPECT_TRUE(test::run_kept(command, path)) << command;
        }
        return read_bytes(path);
    }

    storage::testing::TempDir dir;
    std::map<std::string, std::string> commands;
};

class CanvasStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() { videos = new Videos(); }
    static void TearDownTestSuite() {
        delete videos;
        videos = nullptr;
    }

    CanvasStore() {
        fs::create_directories(work);
        owner = cat.account("ann");
        library = cat.library("One", owner);
        open(library);
        track = cat.track(library, {.title = "Song"});
        other = cat.track(library, {.title = "Other"});
        settings.canvas_dir = work / "canvas";
        settings.library_quota_bytes = 1 << 30;
        settings.probe.ffprobe = "ffprobe";
        settings.probe.max_duration_secs = 15;
    }

    void open(const Uuid& id, bool accepts = true) {
        cat.exec("UPDATE library SET accepts_canvas = ? WHERE id = ?",
                 {accepts ? "1" : "0", id.to_string()});
    }

    PlacedCanvas place(const Uuid& on, const std::string& bytes, const Uuid& as) {
        return place_canvas(cat.db(), settings, as, on, util::Content::of_bytes(bytes),
                            std::nullopt, std::nullopt);
    }
    PlacedCanvas place(const Uuid& on, const std::string& bytes) { return place(on, bytes, owner); }

    std::int64_t count(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }

    // The names in the store's folder, sorted.
    std::vector<std::string> stored() {
        std::vector<std::string> names;
        if (fs::exists(settings.canvas_dir)) {
            for (const auto& entry : fs::directory_iterator(settings.canvas_dir)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static Videos* videos;
    reads_test::Catalogue cat;
    // Beside the database: a second temporary folder of the test would take the same name.
    fs::path work = cat.file().parent_path() / "work";
    StoreSettings settings;
    Uuid owner;
    Uuid library;
    Uuid track;
    Uuid other;
};

Videos* CanvasStore::videos = nullptr;

TEST(CanvasSniffing, MagicNumbersAndTheWebmDocType) {
    const std::string ebml = "\x1A\x45\xDF\xA3";
    // An EBML header of one DocType element (0x4282) holding the text.
    const auto header = [&](const std::string& doctype) {
        std::string element =
            std::string("\x42\x82", 2) + static_cast<char>(0x80 | doctype.size()) + doctype;
        return ebml + static_cast<char>(0x80 | element.size()) + element;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> format;
    };
    const std::vector<Case> cases = {
        {"mp4 box",
         std::string("\0\0\0\x18"
                     "ftypisom",
                     12) +
             std::string(12, '\0'),
         "mp4"},
        {"webm", header("webm"), "webm"},
        {"webm padded with zeros", header(std::string("webm\0\0", 6)), "webm"},
        {"matroska", header("matroska"), std::nullopt},
        {"webm header cut short", header("webm").substr(0, 9), std::nullopt},
        {"text", "just some words, not a video", std::nullopt},
        {"ftyp box too small",
         std::string("\0\0\0\x04"
                     "ftyp",
                     8),
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_format(c.bytes), c.format) << c.name;
    }
}

TEST(CanvasProbeOutput, VideoAndDurationDecide) {
    struct Case {
        std::string json;
        ProbeVerdict verdict;
    };
    const std::vector<Case> cases = {
        {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"5.000000"}})",
         ProbeVerdict::Accepted},
        {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video"}],"format":{"duration":"15"}})",
         ProbeVerdict::Accepted},
        {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"15.04"}})",
         ProbeVerdict::TooLong},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"1.0"}})",
         ProbeVerdict::NoVideo},
        {R"({"streams":[],"format":{}})", ProbeVerdict::NoVideo},
        {R"({"streams":[{"codec_type":"video"},{"codec_type":"video"}],"format":{"duration":"1"}})",
         ProbeVerdict::ManyVideos},
        {R"({"streams":[{"codec_type":"video"}],"format":{}})", ProbeVerdict::NoAnswer},
        {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"N/A"}})",
         ProbeVerdict::NoAnswer},
        {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"-1"}})",
         ProbeVerdict::NoAnswer},
        {"not json", ProbeVerdict::NoAnswer},
        {"", ProbeVerdict::NoAnswer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_probe_output(c.json, 15), c.verdict) << c.json;
    }
}

TEST_F(CanvasStore, FakeProbesAreRefusedAndLeaveNothingInTheStore) {
    const std::string valid = R"({"streams":[{"codec_type":"video"}],"format":{"duration":"1.0"}})";
    struct Case {
        std::string name;
        std::string script;
        ProbeVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"accepting", std::string("echo '") + valid + "'", ProbeVerdict::Accepted},
        {"no video stream",
         R"(echo '{"streams":[{"codec_type":"audio"}],"format":{"duration":"1.0"}}')",
         ProbeVerdict::NoVideo},
        {"too long", R"(echo '{"streams":[{"codec_type":"video"}],"format":{"duration":"99"}}')",
         ProbeVerdict::TooLong},
        {"failing", std::string("echo '") + valid + "'; exit 1", ProbeVerdict::NoAnswer},
        // Valid JSON but more than 64 KiB of it.
        {"talkative",
         std::string("printf '%s' '") + valid.substr(0, valid.size() - 1) +
             "'; head -c 1048576 /dev/zero | tr '\\0' ' '; printf '}'",
         ProbeVerdict::NoAnswer},
    };
    const auto clip = videos->bytes("c.mp4");
    const auto sample = work / "sample.mp4";
    write_file(sample, clip);
    for (const auto& c : cases) {
        ProbeLimits limits;
        limits.ffprobe = write_script(work, "probe-" + std::to_string(&c - &cases[0]), c.script);
        EXPECT_EQ(probe_canvas(limits, sample), c.verdict) << c.name;
        settings.probe.ffprobe = limits.ffprobe;
        const auto failure = failure_of([&] { place(track, clip); });
        if (c.verdict == ProbeVerdict::Accepted) {
            EXPECT_EQ(failure, std::nullopt) << c.name;
            cat.exec("DELETE FROM track_canvas");
            cat.exec("DELETE FROM canvas");
            fs::remove_all(settings.canvas_dir);
        } else {
            EXPECT_EQ(failure, Kind::Invalid) << c.name;
            EXPECT_EQ(stored(), std::vector<std::string>{}) << c.name;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas"), 0);
}

TEST_F(CanvasStore, ASleepingProbeIsKilledAtItsTimeLimit) {
    write_file(work / "sample.mp4", videos->bytes("c.mp4"));
    ProbeLimits limits;
    limits.ffprobe = write_script(work, "sleeper", "exec sleep 60");
    limits.time_limit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_canvas(limits, work / "sample.mp4"), ProbeVerdict::NoAnswer);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST_F(CanvasStore, TheProbeRunsUnderItsMemoryLimit) {
    write_file(work / "sample.mp4", videos->bytes("c.mp4"));
    const std::string valid = R"({"streams":[{"codec_type":"video"}],"format":{"duration":"1"}})";
    ProbeLimits limits;
    // The shell reports the address-space limit it was started under, in KiB.
    limits.ffprobe = write_script(work, "limited",
                                  "[ \"$(ulimit -v)\" = 524288 ] || exit 1; echo '" + valid + "'");
    EXPECT_EQ(probe_canvas(limits, work / "sample.mp4"), ProbeVerdict::NoAnswer);
    limits.memory_bytes = std::uint64_t{512} << 20;
    EXPECT_EQ(probe_canvas(limits, work / "sample.mp4"), ProbeVerdict::Accepted);
    // Real ffprobe still reads a loop under the default limit.
    limits.ffprobe = "ffprobe";
    EXPECT_EQ(probe_canvas(limits, work / "sample.mp4"), ProbeVerdict::Accepted);
}

TEST_F(CanvasStore, AProbeWaitsItsTurnUntilTheDeadlineThenTheServiceIsUnavailable) {
    settings.probe.permits = std::make_shared<util::Semaphore>(2);
    const auto clip = videos->bytes("c.mp4");
    std::vector<util::Semaphore::Permit> taken;
    taken.push_back(*settings.probe.permits->try_acquire());
    taken.push_back(*settings.probe.permits->try_acquire());
    const auto soon = [] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    };
    EXPECT_EQ(failure_of([&] {
                  place_canvas(cat.db(), settings, owner, track, util::Content::of_bytes(clip),
                               std::nullopt, soon());
              }),
              Kind::Unavailable);
    EXPECT_EQ(stored(), std::vector<std::string>{});
    // A turn that comes before the deadline is taken.
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        taken.pop_back();
    });
    EXPECT_EQ(failure_of([&] {
                  place_canvas(cat.db(), settings, owner, track, util::Content::of_bytes(clip),
                               std::nullopt,
                               std::chrono::steady_clock::now() + std::chrono::seconds(30));
              }),
              std::nullopt);
    release.get();
    EXPECT_EQ(settings.probe.permits->available(), 1u);
}

TEST_F(CanvasStore, OnlyVideosOfTheRightKindAndLengthArePlaced) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<Kind> failure;
    };
    const auto mp4 = videos->bytes("c.mp4");
    const std::vector<Case> cases = {
        {"mp4 with video", mp4, std::nullopt},
        {"webm", videos->bytes("c.webm"), std::nullopt},
        {"mp4 audio only", videos->bytes("a.mp4"), Kind::Invalid},
        {"matroska", videos->bytes("c.mkv"), Kind::Invalid},
        {"twenty seconds", videos->bytes("long.mp4"), Kind::Invalid},
        {"text", "a text file\n", Kind::Invalid},
        {"mp4 cut in half", mp4.substr(0, mp4.size() / 2), Kind::Invalid},
        {"two video tracks", videos->bytes("two.mp4"), Kind::Invalid},
    };
    for (const auto& c : cases) {
        const auto before = stored();
        const auto failure = failure_of([&] { place(track, c.bytes); });
        EXPECT_EQ(failure, c.failure) << c.name;
        if (c.failure) {
            EXPECT_EQ(stored(), before) << c.name;
        }
    }
    // The webm replaced the mp4, whose file went with it.
    EXPECT_EQ(stored(), std::vector<std::string>{
                            core::extract::hash_bytes(videos->bytes("c.webm")) + ".webm"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas"), 1);
}

TEST_F(CanvasStore, PlacingStoresTheFileTheRowsAndOneEvent) {
    const auto bytes = videos->bytes("c.mp4");
    const auto device = Uuid::v4();
    cat.exec("INSERT INTO device (id, user_id, name, created_at, last_seen_at) VALUES (?, ?, 'd', "
             "1, 1)",
             {device.to_string(), owner.to_string()});
    const auto placed = place_canvas(cat.db(), settings, owner, track,
                                     util::Content::of_bytes(bytes), device, std::nullopt);
    EXPECT_EQ(placed.hash, core::extract::hash_bytes(bytes));
    EXPECT_EQ(placed.format, "mp4");
    EXPECT_EQ(placed.byte_size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(read_bytes(settings.canvas_dir / (placed.hash + ".mp4")), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(settings.canvas_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_canvas WHERE track_id = '" + track.to_string() +
                    "' AND canvas_hash = '" + placed.hash + "'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'track' AND action = "
                    "'upsert' AND entity_id = '" +
                    track.to_string() + "' AND origin_device_id = '" + device.to_string() +
                    "' AND payload_json = '{\"full_hash\":\"" + reads_test::hash_of('b') + "\"}'"),
              1);
    // The same canvas again: rows kept, one more event.
    const auto created = count("SELECT created_at FROM track_canvas");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    place(track, bytes);
    EXPECT_EQ(count("SELECT created_at FROM track_canvas"), created);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 2);
    EXPECT_EQ(stored(), std::vector<std::string>{placed.hash + ".mp4"});
}

TEST_F(CanvasStore, CallersAndLibraryFlagsDecide) {
    const auto manager = cat.account("mia");
    const auto listener = cat.account("lou");
    const auto stranger = cat.account("sam");
    cat.member(library, manager, "manager");
    cat.member(library, listener, "listener");
    const auto closed = cat.library("Closed", owner);
    open(closed, false);
    const auto closed_track = cat.track(closed, {.title = "Shut"});
    const auto gone = cat.track(library, {.title = "Gone", .available = false});
    struct Case {
        std::string name;
        Uuid caller;
        Uuid on;
        std::optional<Kind> failure;
    };
    const std::vector<Case> cases = {
        {"owner", owner, track, std::nullopt},
        {"manager", manager, other, std::nullopt},
        {"listener", listener, track, Kind::NotFound},
        {"stranger", stranger, track, Kind::NotFound},
        {"unavailable track", owner, gone, Kind::NotFound},
        {"library without canvases", owner, closed_track, Kind::Conflict},
        {"no such track", owner, Uuid::v4(), Kind::NotFound},
    };
    const auto bytes = videos->bytes("c.mp4");
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { place(c.on, bytes, c.caller); }), c.failure) << c.name;
        EXPECT_EQ(failure_of([&] {
                      remove_canvas(cat.db(), settings.canvas_dir, c.caller, c.on, std::nullopt,
                                    std::nullopt);
                  }),
                  c.failure == Kind::Conflict ? std::optional(Kind::NotFound) : c.failure)
            << c.name;
    }
    // Every refusal came before a file was written.
    EXPECT_EQ(stored(), std::vector<std::string>{});
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 4);
}

TEST_F(CanvasStore, TheQuotaCountsEachCanvasOncePerLibrary) {
    const auto first = videos->bytes("c.mp4");
    const auto second = videos->bytes("d.mp4");
    const auto third = cat.track(library, {.title = "Third"});
    settings.library_quota_bytes = static_cast<std::int64_t>(first.size() + second.size()) - 1;
    place(track, first);
    // The same canvas on a second track adds nothing.
    place(other, first);
    EXPECT_EQ(failure_of([&] { place(third, second); }), Kind::Conflict);
    EXPECT_EQ(stored(), std::vector<std::string>{core::extract::hash_bytes(first) + ".mp4"});
    // Replacing a track's only canvas leaves that canvas out of the count.
    settings.library_quota_bytes = static_cast<std::int64_t>(second.size());
    cat.exec("DELETE FROM track_canvas WHERE track_id = ?", {other.to_string()});
    place(track, second);
    EXPECT_EQ(stored(), std::vector<std::string>{core::extract::hash_bytes(second) + ".mp4"});
    // Another library's canvases do not count against this one.
    settings.library_quota_bytes = static_cast<std::int64_t>(std::max(first.size(), second.size()));
    const auto elsewhere = cat.library("Two", owner);
    open(elsewhere);
    const auto far = cat.track(elsewhere, {.title = "Far"});
    place(far, first);
}

TEST_F(CanvasStore, ReplacingAndRemovingDropTheOldFileOnlyWhenUnused) {
    const auto first = videos->bytes("c.mp4");
    const auto second = videos->bytes("c.webm");
    const auto a = place(track, first);
    place(other, first);
    place(track, second);
    // Still used by the other track.
    EXPECT_TRUE(fs::exists(settings.canvas_dir / (a.hash + ".mp4")));
    place(other, second);
    EXPECT_FALSE(fs::exists(settings.canvas_dir / (a.hash + ".mp4")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas WHERE hash = '" + a.hash + "'"), 0);
    remove_canvas(cat.db(), settings.canvas_dir, owner, track, std::nullopt, std::nullopt);
    EXPECT_EQ(stored().size(), 1u);
    remove_canvas(cat.db(), settings.canvas_dir, owner, other, std::nullopt, std::nullopt);
    EXPECT_EQ(stored(), std::vector<std::string>{});
    EXPECT_EQ(failure_of([&] {
                  remove_canvas(cat.db(), settings.canvas_dir, owner, other, std::nullopt,
                                std::nullopt);
              }),
              Kind::NotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas"), 0);
}

TEST_F(CanvasStore, ADropRacingAPlacementOfTheSameCanvasKeepsItsFile) {
    const auto bytes = videos->bytes("c.mp4");
    const auto hash = core::extract::hash_bytes(bytes);
    for (int round = 0; round < 4; ++round) {
        place(track, bytes);
        cat.exec("DELETE FROM track_canvas WHERE track_id = ?", {other.to_string()});
        std::promise<void> go;
        auto ready = go.get_future().share();
        auto removal = std::async(std::launch::async, [&] {
            ready.wait();
            remove_canvas(cat.db(), settings.canvas_dir, owner, track, std::nullopt, std::nullopt);
        });
        auto placing = std::async(std::launch::async, [&] {
            ready.wait();
            place(other, bytes);
        });
        {
            // Both wait for the hash, then race for it.
            const auto held = lock_hash(hash);
            go.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        removal.get();
        placing.get();
        EXPECT_EQ(count("SELECT COUNT(*) FROM canvas WHERE hash = '" + hash + "'"), 1);
        EXPECT_TRUE(fs::exists(settings.canvas_dir / (hash + ".mp4"))) << round;
    }
}

TEST_F(CanvasStore, ReadsAnswerMembersOnly) {
    const auto listener = cat.account("lou");
    const auto stranger = cat.account("sam");
    cat.member(library, listener, "listener");
    const auto placed = place(track, videos->bytes("c.mp4"));
    EXPECT_EQ(canvas_of_track(cat.db(), listener, track)->hash, placed.hash);
    EXPECT_EQ(canvas_format_for_member(cat.db(), listener, placed.hash), "mp4");
    EXPECT_EQ(canvas_of_track(cat.db(), stranger, track), std::nullopt);
    EXPECT_EQ(canvas_format_for_member(cat.db(), stranger, placed.hash), std::nullopt);
    EXPECT_EQ(canvas_of_track(cat.db(), listener, other), std::nullopt);
    cat.set_available(track, false);
    EXPECT_EQ(canvas_of_track(cat.db(), listener, track), std::nullopt);
    cat.exec("UPDATE account SET disabled = 1 WHERE id = ?", {listener.to_string()});
    EXPECT_EQ(canvas_format_for_member(cat.db(), listener, placed.hash), std::nullopt);
}

TEST(CanvasContentTypes, ByStoredFormat) {
    EXPECT_EQ(canvas_content_type("mp4"), "video/mp4");
    EXPECT_EQ(canvas_content_type("webm"), "video/webm");
    EXPECT_EQ(canvas_content_type("mkv"), std::nullopt);
    const std::pair<std::string_view, std::string_view> clips[] = {
        {"mp4", "video/mp4"},   {"m4v", "video/x-m4v"},      {"mov", "video/quicktime"},
        {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
    };
    for (const auto& [format, type] : clips) {
        EXPECT_EQ(clip_content_type(format), type) << format;
    }
    EXPECT_EQ(clip_content_type("avi"), std::nullopt);
}

TEST_F(CanvasStore, TheSweepDropsUnlinkedRowsAndOldStrayFiles) {
    const auto kept = place(track, videos->bytes("c.mp4"));
    const auto unlinked = place(other, videos->bytes("c.webm"));
    cat.exec("DELETE FROM track_canvas WHERE track_id = ?", {other.to_string()});
    const auto dir = settings.canvas_dir;
    const auto now = fs::file_time_type::clock::now();
    const auto aged = [&](const std::string& name, std::chrono::minutes age) {
        write_file(dir / name, "x");
        fs::last_write_time(dir / name, now - age);
    };
    aged("stray-old", std::chrono::minutes(120));
    aged("stray-young", std::chrono::minutes(10));
    aged(std::string(64, 'c') + ".mp4", std::chrono::minutes(120)); // no row names it
    aged(kept.hash + ".webm", std::chrono::minutes(120));           // its row says mp4
    aged(kept.hash + ".1-2.mp4.partial", std::chrono::minutes(120));
    aged(kept.hash + ".1-3.mp4.partial", std::chrono::minutes(5));
    fs::last_write_time(dir / (kept.hash + ".mp4"), now - std::chrono::hours(48));
    fs::create_directory(dir / "folder");
    fs::last_write_time(dir / "folder", now - std::chrono::hours(48));
    fs::create_symlink("/nonexistent", dir / "link");

    const auto report = sweep_canvas_store(cat.db(), dir, util::now_millis(), {});
    EXPECT_EQ(report.rows_offered, 1u);
    EXPECT_EQ(report.files_removed, 4u);
    EXPECT_EQ(stored(),
              (std::vector<std::string>{kept.hash + ".1-3.mp4.partial", kept.hash + ".mp4",
                                        "folder", "link", "stray-young"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas WHERE hash = '" + unlinked.hash + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas"), 1);
}

TEST_F(CanvasStore, TheSweepStopsWhenAsked) {
    place(track, videos->bytes("c.mp4"));
    cat.exec("DELETE FROM track_canvas");
    std::stop_source stop;
    stop.request_stop();
    const auto report =
        sweep_canvas_store(cat.db(), settings.canvas_dir, util::now_millis(), stop.get_token());
    EXPECT_EQ(report.rows_offered, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas"), 1);
    // A store never made is nothing to sweep.
    EXPECT_EQ(sweep_canvas_store(cat.db(), work / "none", util::now_millis(), {}).files_removed,
              0u);
}

} // namespace
} // namespace tarnwick::services::artwork
