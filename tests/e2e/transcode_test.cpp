// Transcodes against the real binary: live answers, the cache, offsets, limits, a client that
// leaves, a failing FFmpeg, boot's clean-up, and the transcoding profile endpoints.

#include "stream_fixture.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

class Transcodes : public MediaServer {
protected:
    // These tests count the server's FFmpeg children: the quality analysis, which decodes the
    // FLAC with FFmpeg of its own, stays off.
    Transcodes() { extra_env["TARNWICK_QUALITY_PARALLELISM"] = "0"; }

    // A three-minute track: long enough that a slow client keeps its transcode running.
    void add_music() override {
        ASSERT_TRUE(copy_of_fixture("ffmpeg -nostdin -v error -f lavfi -i sine=d=180 {out}",
                                    music / "long.flac"));
    }

    void SetUp() override {
        MediaServer::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        long_track = trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'long.flac'"));
        ASSERT_FALSE(long_track.empty());
    }

    fs::path cache() const { return data / "transcode-cache"; }

    std::vector<std::string> cache_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(cache())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    bool has_working_file() const {
        for (const auto& name : cache_names()) {
            if (name.find(".part-") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The command lines of the server's FFmpeg children.
    std::vector<std::string> ffmpeg_children() const {
        std::vector<std::string> lines;
        const std::string pids =
            run_shell("pgrep -P " + std::to_string(server->pid()) + " ffmpeg || true");
        std::size_t at = 0;
        while (at < pids.size()) {
            const auto end = pids.find('\n', at);
            const std::string pid = pids.substr(at, end - at);
            at = end == std::string::npos ? pids.size() : end + 1;
            if (!pid.empty()) {
                std::string line = read_file("/proc/" + pid + "/cmdline");
                std::replace(line.begin(), line.end(), '\0', ' ');
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::string stream_path(const std::string& track, const std::string& query) const {
        return "/api/v2/tracks/" + track + "/stream" + query;
    }

    // A client that takes the answer slowly, in the background; its head lands in `head_file`.
    void slow_client(const std::string& auth, const std::string& path, const fs::path& head_file) {
        const std::string pid =
            run_shell("curl -s --limit-rate 8k --max-time 120 -D " + quote(head_file.string()) +
                      " -o /dev/null " + auth + quote("http://" + address + path) +
                      " >/dev/null 2>&1 & echo $!");
        clients.push_back(std::stoi(pid));
    }

    int status_in(const fs::path& head_file) const {
        if (!fs::exists(head_file)) {
            return 0;
        }
        const std::string head = read_file(head_file);
        return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
    }

    void stop_slow_clients() {
        for (const pid_t pid : clients) {
            ::kill(pid, SIGKILL);
        }
        clients.clear();
    }

    void TearDown() override {
        stop_slow_clients();
        MediaServer::TearDown();
    }

    // A second account with the administrator's password, member of the library.
    std::string second_bearer() {
        const std::string id = "22222222-2222-4222-8222-222222222222";
        sql(data, "INSERT INTO account (id, username, password_hash, role, created_at, "
                  "updated_at) SELECT '" +
                      id +
                      "', 'second', password_hash, 'user', 0, 0 FROM account WHERE username = "
                      "'admin'; INSERT INTO library_member (library_id, user_id, role, "
                      "created_at) VALUES ('" +
                      library + "', '" + id + "', 'listener', 0);");
        const auto login = curl("-H 'content-type: application/json' -d '{\"username\":\"second\","
                                "\"password\":\"correct horse 1\",\"device_name\":\"e2e\"}'",
                                "/api/v2/auth/login");
        EXPECT_EQ(login.status, 200) << login.body;
        return "-H 'Authorization: Bearer " + testing::string_member(login.body, "access_token") +
               "' ";
    }

    std::string probe(const std::string& body_file_content) {
        const auto file = work.path() / "probe.bin";
        std::ofstream(file, std::ios::binary) << body_file_content;
        return run_shell("ffprobe -v error -show_entries stream=codec_name,bit_rate -of "
                         "compact=p=0 " +
                         quote(file.string()));
    }

    // The leading pages of an Ogg stream that carry no time: its headers.
    static std::string ogg_header_pages(const std::string& bytes) {
        std::size_t at = 0;
        while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
            const auto segments = static_cast<unsigned char>(bytes[at + 26]);
            std::size_t length = 27 + segments;
            for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i) {
                length += static_cast<unsigned char>(bytes[at + 27 + i]);
            }
            if (bytes.compare(at + 6, 8, std::string(8, '\0')) != 0) {
                break;
            }
            at += length;
        }
        return bytes.substr(0, at);
    }

    // The estimated length a 416 names ("content-range: bytes */N"); 0 without one.
    static std::uint64_t estimate_in(const std::string& head) {
        const std::string mark = "content-range: bytes */";
        const auto at = head.find(mark);
        return at == std::string::npos ? 0 : std::stoull(head.substr(at + mark.size()));
    }

    std::string long_track;
    std::vector<pid_t> clients; // the slow clients started, ended by their ids
};

TEST_F(Transcodes, LiveAnswersThenCacheHitsWithRanges) {
    struct Case {
        std::string query;
        std::string content_type;
        std::string probed; // what ffprobe says of the stream
    };
    const Case cases[] = {
        {"?format=mp3", "audio/mpeg", "codec_name=mp3|bit_rate=192000\n"},
        {"?format=mp3&bitrate=96", "audio/mpeg", "codec_name=mp3|bit_rate=96000\n"},
        {"?format=opus", "audio/ogg", "codec_name=opus"},
        {"?format=aac", "audio/aac", "codec_name=aac"},
    };
    std::string first_live;
    for (const auto& c : cases) {
        // The JSON API announces a live transcode's estimated length and sends exactly that.
        const auto live = curl(bearer, stream_path(flac_track, c.query));
        EXPECT_EQ(live.status, 200) << c.query;
        EXPECT_TRUE(has(live.head, "content-type: " + c.content_type +
                                       "\r\ncontent-length: " + std::to_string(live.body.size()) +
                                       "\r\ncache-control: private, no-store\r\naccept-ranges: "
                                       "bytes"))
            << live.head;
        EXPECT_TRUE(probe(live.body).starts_with(c.probed)) << c.query << probe(live.body);
        if (first_live.empty()) {
            first_live = live.body;
        }
    }

    // The first MP3 was committed under the key of its content hash, format and bit rate, as
    // an answer of an estimated length: the bytes the live answer sent.
    const auto full_hash =
        trimmed(sql(data, "SELECT full_hash FROM track WHERE id = '" + flac_track + "'"));
    const auto key =
        run_shell("printf %s " + quote(full_hash + ":Mp3:192:tarnwick-ffmpeg-v1:estimated") +
                  " | b3sum --no-names");
    const auto entry = cache() / (trimmed(key) + ".mp3");
    // A body is whole once it is padded to its announced length, a moment before the server
    // renames its working copy into the cache: wait for that, which a copy left behind never ends.
    EXPECT_TRUE(eventually([&] { return !has_working_file() && fs::exists(entry); }));
    EXPECT_FALSE(has_working_file());
    ASSERT_TRUE(fs::exists(entry)) << key;
    const std::string stored = read_file(entry);
    EXPECT_TRUE(stored == first_live);
    const auto hit = curl(bearer, stream_path(flac_track, "?format=mp3"));
    EXPECT_EQ(hit.status, 200);
    EXPECT_TRUE(has(hit.head, "content-type: audio/mpeg\r\ncontent-length: " +
                                  std::to_string(stored.size()) + "\r\naccept-ranges: bytes"))
        << hit.head;
    EXPECT_TRUE(hit.body == stored);
    const auto part = curl(bearer + "-r 0-1023", stream_path(flac_track, "?format=mp3"));
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == stored.substr(0, 1024));
}

TEST_F(Transcodes, UncachedTranscodesAnswerRangesAgainstTheEstimateAndRefuseOutOfRangeValues) {
    // A range past the estimate names the estimate; no FFmpeg is started for it.
    const auto beyond =
        curl(bearer + "-H 'Range: bytes=99999999-'", stream_path(flac_track, "?format=opus"));
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(beyond.body.empty());
    const auto total = estimate_in(beyond.head);
    ASSERT_GT(total, 0u) << beyond.head;
    EXPECT_TRUE(has(beyond.head, "content-range: bytes */" + std::to_string(total))) << beyond.head;
    EXPECT_EQ(curl(bearer + "-H 'Range: bytes=" + std::to_string(total) + "-'",
                   stream_path(flac_track, "?format=opus"))
                  .status,
              416);
    // A range inside it is a seek: 206 with exactly the bytes asked, never cached.
    const auto seek =
        curl(bearer + "-H 'Range: bytes=100-'", stream_path(flac_track, "?format=opus"));
    EXPECT_EQ(seek.status, 206);
    EXPECT_TRUE(has(seek.head, "content-range: bytes 100-" + std::to_string(total - 1) + "/" +
                                   std::to_string(total)))
        << seek.head;
    EXPECT_EQ(seek.body.size(), total - 100);
    const auto middle =
        curl(bearer + "-H 'Range: bytes=1000-1999'", stream_path(flac_track, "?format=opus"));
    EXPECT_EQ(middle.status, 206);
    EXPECT_EQ(middle.body.size(), 1000u);
    EXPECT_TRUE(has(middle.head, "content-length: 1000")) << middle.head;
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }));
    EXPECT_TRUE(cache_names().empty());
    for (const std::string query : {"?format=mp3&bitrate=31", "?format=mp3&bitrate=513",
                                    "?format=opus&offset_ms=2001", "?format=raw&bitrate=128"}) {
        EXPECT_EQ(curl(bearer, stream_path(flac_track, query)).status, 422) << query;
    }
    // bytes=0- is the start of a live transcode, teed into the cache.
    const auto start =
        curl(bearer + "-H 'Range: bytes=0-'", stream_path(flac_track, "?format=opus"));
    EXPECT_EQ(start.status, 206);
    EXPECT_EQ(start.body.size(), total);
    EXPECT_TRUE(start.body.starts_with("OggS"));
    EXPECT_TRUE(eventually([&] { return cache_names().size() == 1; }));
}

// A never-played track asked from its middle, in each format: the answer is the tail of the
// estimated length, a stream of its own that decodes without an error from about the time its
// first byte stands for (the seek error, under a second), and nothing of it is cached.
TEST_F(Transcodes, RangesSeekANeverPlayedTranscode) {
    struct Case {
        std::string query;
        std::string codec;
        bool timed; // Ogg pages carry the time of the track
    };
    const Case cases[] = {
        {"?format=mp3&bitrate=128", "mp3", false},
        {"?format=opus&bitrate=64", "opus", true},
        {"?format=aac&bitrate=128", "aac", false},
    };
    const double asked = 90.0; // the middle of the three minutes
    std::vector<std::string> bodies;
    for (const auto& c : cases) {
        const auto refused =
            curl(bearer + "-H 'Range: bytes=999999999-'", stream_path(long_track, c.query));
        const auto total = estimate_in(refused.head);
        ASSERT_GT(total, 0u) << refused.head;
        // What a player asks for that time: the byte at that share of the length.
        const auto first = static_cast<std::uint64_t>(static_cast<double>(total) * asked / 180.0);
        const auto seek = curl(bearer + "-H 'Range: bytes=" + std::to_string(first) + "-'",
                               stream_path(long_track, c.query));
        ASSERT_EQ(seek.status, 206) << c.query << seek.head;
        EXPECT_TRUE(has(seek.head, "content-range: bytes " + std::to_string(first) + "-" +
                                       std::to_string(total - 1) + "/" + std::to_string(total)))
            << seek.head;
        EXPECT_TRUE(has(seek.head, "accept-ranges: bytes")) << seek.head;
        ASSERT_EQ(seek.body.size(), total - first) << c.query;
        // An Ogg continuation has no header pages of its own: a player has them from byte 0
        // (asked for last, since a transcode from byte 0 is teed into the cache).
        bodies.push_back(seek.body);
    }
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }));
    EXPECT_TRUE(cache_names().empty());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::string body = bodies[i];
        if (c.timed) {
            EXPECT_TRUE(body.starts_with("OggS"));
            // As a player has them: the start of the stream from byte 0, left once its header
            // pages came (a bounded range would wait for the whole track's transcode).
            const std::string head = run_shell(
                "curl -s " + bearer + "-H 'Range: bytes=0-' " +
                quote("http://" + address + stream_path(long_track, c.query)) + " | head -c 4096");
            body = ogg_header_pages(head) + body;
        }
        const auto file = work.path() / ("seek." + c.codec);
        std::ofstream(file, std::ios::binary) << body;
        EXPECT_TRUE(probe(body).starts_with("codec_name=" + c.codec)) << probe(body);
        // Decoded whole, without a complaint: what is left of the track after the asked time.
        const std::string decoded =
            run_shell("ffmpeg -nostdin -v error -i " + quote(file.string()) +
                      " -ac 1 -ar 8000 -f s16le - 2>" +
                      quote((work.path() / "decode.err").string()) + " | wc -c");
        EXPECT_EQ(read_file(work.path() / "decode.err"), "") << c.query;
        const double left = std::stod(decoded) / 2.0 / 8000.0;
        const double error = (180.0 - asked) - left;
        std::printf("seek error %s: %.3f s\n", c.query.c_str(), error);
        EXPECT_LT(std::abs(error), 1.0) << c.query << " decoded " << left << " s";
        if (c.timed) {
            const double start = std::stod(
                run_shell("ffprobe -v error -show_entries format=start_time -of csv=p=0 " +
                          quote(file.string())));
            EXPECT_LT(std::abs(start - asked), 1.0) << start;
        }
    }
}

// Chromium's audio element on transcodes it has never played: it learns the length, seeks to
// the middle by range and plays on from there. The install script brings Chromium; without it
// the test fails.
TEST_F(Transcodes, ChromiumSeeksANeverPlayedTranscodeToTheMiddleAndPlays) {
    const std::string browser = trimmed(run_shell(
        "command -v chromium || command -v chromium-browser || command -v google-chrome || true"));
    ASSERT_FALSE(browser.empty()) << "chromium is not installed; scripts/install-deps installs it";
    const auto ticket = curl(bearer + "-X POST", stream_path(long_track, "-ticket"));
    ASSERT_EQ(ticket.status, 200) << ticket.body;
    const std::string url = "http://" + address + testing::string_member(ticket.body, "url");
    const fs::path script =
        fs::path(TARNWICK_TEST_FIXTURES).parent_path() / "e2e" / "audio_seek" / "seek.mjs";
    const std::string out = run_shell("node " + quote(script.string()) + " " + quote(browser) +
                                      " " + quote((work.path() / "profile").string()) + " " +
                                      quote(url + "?format=opus&bitrate=64") + " " +
                                      quote(url + "?format=mp3&bitrate=128") + " 2>&1");
    std::istringstream lines(out);
    int seen = 0;
    for (std::string line; std::getline(lines, line); ++seen) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string verdict;
        double duration = 0;
        double seeked = 0;
        double played = 0;
        fields >> verdict >> duration >> seeked >> played;
        ASSERT_EQ(verdict, "ok") << out;
        EXPECT_NEAR(duration, 180.0, 2.0);
        EXPECT_NEAR(seeked, 90.0, 1.0);
        EXPECT_GE(played, seeked + 0.99); // it plays on a second past the seek
    }
    EXPECT_EQ(seen, 2) << out;
    // Nothing of the seeks is cached; only a transcode from byte 0 may have been.
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }));
}

TEST_F(Transcodes, AnOffsetStreamsLiveAndFillsTheWholeTrackBehind) {
    const std::string query = "?format=opus&bitrate=64&offset_ms=90500";
    const auto head_file = work.path() / "offset.head";
    slow_client(bearer, stream_path(long_track, query), head_file);
    std::vector<std::string> commands;
    ASSERT_TRUE(eventually([&] {
        commands = ffmpeg_children();
        return std::any_of(commands.begin(), commands.end(), [](const std::string& line) {
            return line.find(" -ss 90.500 ") != std::string::npos &&
                   line.find(" pipe:1") != std::string::npos;
        });
    }));
    EXPECT_TRUE(eventually([&] { return status_in(head_file) == 200; }));
    stop_slow_clients();
    // The background fill of the whole track (no offset) commits its entry.
    const auto full_hash =
        trimmed(sql(data, "SELECT full_hash FROM track WHERE id = '" + long_track + "'"));
    const auto key = trimmed(run_shell("printf %s " +
                                       quote(full_hash + ":Opus:64:tarnwick-ffmpeg-v1:estimated") +
                                       " | b3sum --no-names"));
    EXPECT_TRUE(eventually([&] { return fs::exists(cache() / (key + ".opus")); },
                           std::chrono::seconds(120)));
    // A bounded range from the offset waits for that offset's own entry.
    const auto part = curl(bearer + "-r 0-1023", stream_path(long_track, query));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body.size(), 1024u);
    EXPECT_TRUE(part.body.starts_with("OggS"));
    EXPECT_TRUE(eventually([&] { return !has_working_file(); }));
}

TEST_F(Transcodes, LimitsRefuseAtOnceGloballyAndPerAccount) {
    stop();
    extra_env["TARNWICK_TRANSCODE_PER_USER_LIMIT"] = "2";
    start();
    const auto other = second_bearer();
    const fs::path heads[] = {work.path() / "a.head", work.path() / "b.head",
                              work.path() / "c.head"};
    for (const auto& head : heads) {
        slow_client(bearer, stream_path(long_track, "?format=mp3&bitrate=128"), head);
    }
    ASSERT_TRUE(eventually([&] {
        int answered = 0;
        for (const auto& head : heads) {
            answered += status_in(head) != 0 ? 1 : 0;
        }
        return answered == 3;
    }));
    int ok = 0;
    for (const auto& head : heads) {
        const int status = status_in(head);
        ok += status == 200 ? 1 : 0;
        if (status == 429) {
            const std::string text = read_file(head);
            EXPECT_TRUE(has(text, "retry-after: 1")) << text;
            EXPECT_TRUE(has(text, "content-length: 0")) << text;
        }
    }
    EXPECT_EQ(ok, 2);
    // The global limit (4) still has room for another account.
    const auto elsewhere = work.path() / "other.head";
    slow_client(other, stream_path(long_track, "?format=mp3&bitrate=128"), elsewhere);
    EXPECT_TRUE(eventually([&] { return status_in(elsewhere) == 200; }));
    EXPECT_EQ(ffmpeg_children().size(), 3u);
    stop_slow_clients();
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }));

    // With one slot in all, the second listener of the same key is refused.
    stop();
    extra_env["TARNWICK_TRANSCODE_GLOBAL_LIMIT"] = "1";
    extra_env["TARNWICK_TRANSCODE_PER_USER_LIMIT"] = "1";
    start();
    const auto first = work.path() / "first.head";
    slow_client(bearer, stream_path(long_track, "?format=aac"), first);
    ASSERT_TRUE(eventually([&] { return status_in(first) == 200; }));
    const auto refused = curl(other, stream_path(long_track, "?format=aac"));
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.body.empty());
    stop_slow_clients();
}

// Seeks hold transcode slots like any other transcode: an account at its limit is refused once
// the short wait for a slot is over, a slot given back by a player that left admits the next
// seek, and each seek's FFmpeg stops with its connection.
TEST_F(Transcodes, SeeksCountAgainstTheLimitsAndStopWithTheirConnections) {
    stop();
    extra_env["TARNWICK_TRANSCODE_PER_USER_LIMIT"] = "2";
    start();
    // Seven megabytes from the first byte asked: more than the pipe and the sockets hold, so
    // a slow client keeps its FFmpeg running.
    const std::string query = "?format=mp3&bitrate=320";
    const std::string seek = "-H 'Range: bytes=50000-' ";
    const fs::path heads[] = {work.path() / "a.head", work.path() / "b.head"};
    for (const auto& head : heads) {
        slow_client(seek + bearer, stream_path(long_track, query), head);
    }
    ASSERT_TRUE(
        eventually([&] { return status_in(heads[0]) == 206 && status_in(heads[1]) == 206; }));
    EXPECT_EQ(ffmpeg_children().size(), 2u);
    const auto refused = curl(seek + bearer, stream_path(long_track, query));
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(has(refused.head, "retry-after: 1")) << refused.head;
    // The player leaves one seek for another: its FFmpeg stops and the slot serves the next.
    ::kill(clients.front(), SIGKILL);
    const auto next = work.path() / "next.head";
    slow_client("-H 'Range: bytes=60000-' " + bearer, stream_path(long_track, query), next);
    EXPECT_TRUE(eventually([&] { return status_in(next) == 206; }));
    EXPECT_EQ(ffmpeg_children().size(), 2u);
    stop_slow_clients();
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(Transcodes, TwoListenersOfOneUncachedKeyEachGetTheirOwnTranscode) {
    const auto other = second_bearer();
    const auto a = work.path() / "a.head";
    const auto b = work.path() / "b.head";
    slow_client(bearer, stream_path(long_track, "?format=mp3"), a);
    slow_client(other, stream_path(long_track, "?format=mp3"), b);
    EXPECT_TRUE(eventually([&] { return status_in(a) == 200 && status_in(b) == 200; }));
    EXPECT_EQ(ffmpeg_children().size(), 2u);
    stop_slow_clients();
}

TEST_F(Transcodes, AClientThatLeavesTakesItsFFmpegAlong) {
    const auto head_file = work.path() / "gone.head";
    slow_client(bearer, stream_path(long_track, "?format=mp3"), head_file);
    ASSERT_TRUE(eventually([&] { return has_working_file() && !ffmpeg_children().empty(); }));
    stop_slow_clients();
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }));
    EXPECT_FALSE(has_working_file());

    // HEAD drops the body at once, and with it the transcode.
    const auto head = curl(bearer + "-I", stream_path(long_track, "?format=opus"));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }));
    EXPECT_TRUE(eventually([&] { return !has_working_file(); }));
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(Transcodes, AFailingFFmpegBreaksTheTransferAndLeavesNoEntry) {
    stop();
    const auto script = work.path() / "ffmpeg-fails";
    std::ofstream(script) << "#!/bin/sh\n"
                             "if [ \"$1\" = -version ]; then exec ffmpeg -version; fi\n"
                             "ffmpeg \"$@\"\n"
                             "exit 1\n";
    fs::permissions(script, fs::perms::owner_all);
    extra_env["TARNWICK_FFMPEG_PATH"] = script.string();
    start();
    const auto exit_code = run_shell(
        "curl -s -o /dev/null " + bearer +
        quote("http://" + address + stream_path(flac_track, "?format=mp3")) + "; echo $?");
    EXPECT_EQ(exit_code, "18\n"); // the body was cut, never ended as complete
    EXPECT_TRUE(eventually(
        [&] { return server->out().find("ffmpeg transcode failed") != std::string::npos; }));
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(Transcodes, WorkingFilesLeftByACrashAreGoneBeforeTheServerAnswers) {
    stop();
    std::ofstream(cache() / "x.mp3.part-1") << "cut short";
    std::ofstream(cache() / "kept.mp3") << "a complete entry";
    start();
    EXPECT_FALSE(fs::exists(cache() / "x.mp3.part-1"));
    EXPECT_TRUE(fs::exists(cache() / "kept.mp3"));
}

TEST_F(Transcodes, ProfilesAreReadWrittenAndDecideTheDefaultStream) {
    const std::string json = "-H 'content-type: application/json' ";
    const auto put = [&](const std::string& body) {
        return curl(bearer + json + "-X PUT -d '" + body + "'", "/api/v2/transcoding-profiles");
    };
    const auto stored = put(R"({"format":"mp3"})");
    EXPECT_EQ(stored.status, 200);
    EXPECT_TRUE(
        stored.body.starts_with(R"({"client":null,"format":"mp3","bitrate":192,"updated_at":)"))
        << stored.body;
    struct Case {
        std::string body;
        int status;
        std::string answer; // the start of the answer's body
    };
    const Case cases[] = {
        {R"({"format":"raw"})", 422, R"({"code":"validation_error")"},
        {R"({"format":"MP3"})", 422, R"({"code":"validation_error")"},
        {R"({"format":"opus","bitrate":31})", 422, R"({"code":"validation_error")"},
        {R"({"client":"  ","format":"opus"})", 422, R"({"code":"validation_error")"},
        {R"({"format":"mp3","bitrate":-1})", 422, "Failed to deserialize"},
        {R"({"client":" DSub ","format":"raw"})", 200,
         R"({"client":"DSub","format":"raw","bitrate":null,)"},
        {R"({"client":"DSub","format":"raw","bitrate":128})", 422, R"({"code":"validation_error")"},
        {R"({"client":"Sonixd","format":"opus"})", 200,
         R"({"client":"Sonixd","format":"opus","bitrate":128,)"},
    };
    for (const auto& c : cases) {
        const auto answer = put(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.answer)) << c.body << " -> " << answer.body;
    }
    // 32 rows at most: the default, DSub, Sonixd and 29 more.
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(put(R"({"client":"c)" + std::to_string(i) + R"(","format":"aac"})").status, 200);
    }
    EXPECT_EQ(put(R"({"client":"one too many","format":"aac"})").status, 409);
    EXPECT_EQ(put(R"({"client":"dsub","format":"aac"})").status, 200); // rewrites a held row

    const auto listed = curl(bearer, "/api/v2/transcoding-profiles");
    EXPECT_EQ(listed.status, 200);
    EXPECT_TRUE(listed.body.starts_with(R"({"profiles":[{"client":null,"format":"mp3")"))
        << listed.body;
    EXPECT_NE(listed.body.find(R"("seen_clients":[])"), std::string::npos);
    EXPECT_EQ(curl(bearer + "-X DELETE", "/api/v2/transcoding-profiles?client=").status, 422);
    EXPECT_EQ(curl(bearer + "-X DELETE", "/api/v2/transcoding-profiles?client=nobody").status, 204);

    // The default decides a stream that asks for nothing, once the source is above its ceiling.
    sql(data, "UPDATE track SET bitrate = 900 WHERE id = '" + flac_track + "'");
    const auto by_default = curl(bearer, stream_path(flac_track, ""));
    EXPECT_EQ(by_default.status, 200);
    EXPECT_TRUE(probe(by_default.body).starts_with("codec_name=mp3|bit_rate=192000"));
    const auto raw = curl(bearer, stream_path(flac_track, "?format=raw"));
    EXPECT_TRUE(raw.body == read_file(music / "sub" / "song.flac"));
    EXPECT_EQ(curl(bearer + "-X DELETE", "/api/v2/transcoding-profiles").status, 204);
    EXPECT_TRUE(curl(bearer, stream_path(flac_track, "")).body ==
                read_file(music / "sub" / "song.flac"));

    // A token that may only read can list but not write.
    const auto token = curl(bearer + json + "-X POST -d '{\"name\":\"r\",\"scopes\":[\"read\"]}'",
                            "/api/v2/api-tokens");
    ASSERT_EQ(token.status, 201) << token.body;
    const std::string reader =
        "-H 'Authorization: Bearer " + testing::string_member(token.body, "secret") + "' ";
    EXPECT_EQ(curl(reader, "/api/v2/transcoding-profiles").status, 200);
    EXPECT_EQ(
        curl(reader + json + "-X PUT -d '{\"format\":\"mp3\"}'", "/api/v2/transcoding-profiles")
            .status,
        403);
    EXPECT_EQ(curl(reader + "-X DELETE", "/api/v2/transcoding-profiles").status, 403);
}

} // namespace
} // namespace tarnwick::e2e
