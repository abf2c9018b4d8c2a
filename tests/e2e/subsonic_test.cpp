// The Subsonic API against the real binary over a scanned library: envelopes by every sign-in
// way, refusals in the envelope, the limiter, the npm client, media answers, a player that
// leaves, and revoked or disabled credentials.

#include "stream_fixture.hpp"

#include "remote/stub_http.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <signal.h>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view subsonic_password = "subsonic pass 12";

const std::string ok_json =
    R"({"subsonic-response":{"openSubsonic":true,"serverVersion":"2.4.0","status":"ok",)"
    R"("type":"tarnwick","version":"1.16.1"}})";
const std::string ok_xml =
    R"(<subsonic-response openSubsonic="true" serverVersion="2.4.0" status="ok" )"
    R"(type="tarnwick" version="1.16.1" xmlns="http://subsonic.org/restapi"/>)";

std::string failed_json(int code, const std::string& message) {
    return R"({"subsonic-response":{"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
           message +
           R"("},"openSubsonic":true,"serverVersion":"2.4.0","status":"failed",)"
           R"("type":"tarnwick","version":"1.16.1"}})";
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class SubsonicServer : public MediaServer {
protected:
    // A two-minute track: long enough that a slow player keeps its transcode running.
    void add_music() override {
        ASSERT_TRUE(copy_of_fixture("ffmpeg -nostdin -v error -f lavfi -i sine=d=120 {out}",
                                    music / "long.flac"));
    }

    void SetUp() override {
        MediaServer::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        api_key = set_credential("admin");
        red_track = trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'red.mp3'"));
        long_track = trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'long.flac'"));
        ASSERT_FALSE(red_track.empty());
        ASSERT_FALSE(long_track.empty());
    }

    void TearDown() override {
        for (const pid_t pid : clients) {
            ::kill(pid, SIGKILL);
        }
        MediaServer::TearDown();
    }

    // The account's new Subsonic credential (set by the administrator): its API key.
    std::string set_credential(const std::string& username) {
        const auto set =
            curl(bearer + "-X PUT -H 'content-type: application/json' -d '{\"password\":\"" +
                     std::string(subsonic_password) + "\"}'",
                 "/api/v2/admin/users/" + username + "/subsonic-credential");
        EXPECT_EQ(set.status, 200) << set.body;
        return testing::string_member(set.body, "api_key");
    }

    static std::string token_auth(const std::string& salt) {
        const std::string md5 = run_shell(
            "printf %s " + quote(std::string(subsonic_password) + salt) + " | md5sum | cut -c1-32");
        return "u=admin&s=" + salt + "&t=" + trimmed(md5);
    }

    // A GET of /rest/<method>?<query>; XML answers must pass xmllint, JSON ones jq.
    Exchange rest(const std::string& method, const std::string& query,
                  const std::string& options = {}) {
        auto exchange = curl(options, "/rest/" + method + "?" + query);
        check_well_formed(exchange);
        return exchange;
    }

    void check_well_formed(const Exchange& exchange) {
        const auto file = work.path() / "answer";
        std::ofstream(file, std::ios::binary) << exchange.body;
        if (exchange.head.find("content-type: application/json") != std::string::npos) {
            EXPECT_EQ(run_shell("jq -e . " + quote(file.string()) + " >/dev/null && echo ok"),
                      "ok\n")
                << exchange.body;
        } else if (exchange.head.find("/xml; charset=utf-8") != std::string::npos) {
            EXPECT_EQ(run_shell("xmllint --noout " + quote(file.string()) + " && echo ok"), "ok\n")
                << exchange.body;
        }
    }

    std::vector<std::string> ffmpeg_children() const {
        const std::string pids =
            run_shell("pgrep -P " + std::to_string(server->pid()) + " ffmpeg || true");
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < pids.size()) {
            const auto end = pids.find('\n', at);
            out.push_back(pids.substr(at, end - at));
            at = end == std::string::npos ? pids.size() : end + 1;
        }
        return out;
    }

    std::string api_key;
    std::string red_track;
    std::string long_track;
    std::vector<pid_t> clients;
};

TEST_F(SubsonicServer, PingEnvelopesByEverySignInWay) {
    const std::string ways[] = {
        token_auth("a1b2c3"),
        "apiKey=" + api_key,
        "u=admin&p=enc:" + hex(subsonic_password),
        "u=admin&p=subsonic+pass+12",
    };
    for (const auto& way : ways) {
        const auto json = rest("ping.view", "f=json&v=1.16.1&c=e2e&" + way);
        EXPECT_EQ(json.status, 200);
        EXPECT_EQ(json.body, ok_json) << way;
        EXPECT_TRUE(has(json.head, "content-type: application/json; charset=utf-8"));
        const auto xml = rest("ping.view", "f=xml&" + way);
        EXPECT_EQ(xml.body, ok_xml) << way;
        EXPECT_TRUE(has(xml.head, "content-type: application/xml; charset=utf-8"));
        const auto form = curl("-X POST -H 'content-type: application/x-www-form-urlencoded' "
                               "--data-binary " +
                                   quote("f=json&" + way),
                               "/rest/ping.view");
        EXPECT_EQ(form.body, ok_json) << way;
    }
    const auto extensions = rest("getOpenSubsonicExtensions", "f=xml&apiKey=" + api_key);
    EXPECT_NE(extensions.body.find(R"(<openSubsonicExtension name="formPost" versions="[1]"/>)"),
              std::string::npos)
        << extensions.body;
}

// The extensions the server lists are exactly those it has: each listed name has its check here
// (an unknown name fails), and each check runs a request the extension defines.
TEST_F(SubsonicServer, EveryListedExtensionWorksAndNoneIsMissing) {
    const std::string who = "f=json&apiKey=" + api_key;
    const std::map<std::string, std::function<void()>> checks = {
        {"formPost",
         [&] {
             const auto posted =
                 curl("-X POST -H 'content-type: application/x-www-form-urlencoded' "
                      "--data-binary " +
                          quote(who + "&id=" + red_track),
                      "/rest/getSong");
             EXPECT_NE(posted.body.find("\"id\":\"" + red_track + "\",\"isDir\":false"),
                       std::string::npos)
                 << posted.body;
         }},
        {"apiKeyAuthentication",
         [&] {
             EXPECT_NE(rest("tokenInfo", who).body.find(R"("tokenInfo":{"username":"admin"})"),
                       std::string::npos);
             EXPECT_EQ(rest("ping", who + "&u=admin").body,
                       failed_json(43, "Multiple conflicting authentication mechanisms provided"));
             EXPECT_EQ(rest("ping", "f=json&apiKey=twsk_unknown").body,
                       failed_json(44, "Invalid API key"));
         }},
        {"transcodeOffset",
         [&] {
             const auto part = curl("-r 0-9999", "/rest/stream?" + who + "&id=" + long_track +
                                                     "&format=mp3&maxBitRate=128&timeOffset=60");
             EXPECT_TRUE(part.status == 200 || part.status == 206) << part.head;
             EXPECT_TRUE(has(part.head, "content-type: audio/mpeg")) << part.head;
         }},
        {"songLyrics",
         [&] {
             EXPECT_NE(
                 rest("getLyricsBySongId", who + "&id=" + red_track).body.find(R"("lyricsList":)"),
                 std::string::npos);
         }},
        {"getPodcastEpisode",
         [&] {
             EXPECT_EQ(
                 rest("getPodcastEpisode", who + "&id=0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c").body,
                 failed_json(70, "The requested data was not found"));
         }},
    };
    const std::string body = rest("getOpenSubsonicExtensions", who).body;
    std::set<std::string> listed;
    for (auto at = body.find(R"("name":")"); at != std::string::npos;
         at = body.find(R"("name":")", at + 1)) {
        const auto start = at + 8;
        listed.insert(body.substr(start, body.find('"', start) - start));
    }
    for (const auto& [name, check] : checks) {
        EXPECT_TRUE(listed.contains(name)) << name << " is built but not listed: " << body;
    }
    for (const auto& name : listed) {
        const auto check = checks.find(name);
        if (check == checks.end()) {
            ADD_FAILURE() << name << " is listed but has no check";
            continue;
        }
        SCOPED_TRACE(name);
        check->second();
    }
}

TEST_F(SubsonicServer, RefusalsAreEnvelopesWithStatus200) {
    const auto wrong =
        rest("ping.view", "f=json&u=admin&s=a1b2c3&t=00000000000000000000000000000000");
    EXPECT_EQ(wrong.status, 200);
    EXPECT_EQ(wrong.body, failed_json(40, "Wrong username or password"));
    const auto unknown = rest("getNothing.view", "f=json&apiKey=" + api_key);
    EXPECT_EQ(unknown.body, failed_json(0, "Requested method is not implemented"));
    const auto bitrate =
        rest("stream", "f=json&apiKey=" + api_key + "&id=" + flac_track + "&maxBitRate=abc");
    EXPECT_EQ(bitrate.status, 200);
    EXPECT_EQ(bitrate.body, failed_json(10, "Invalid bitrate"));
    const auto unknown_id =
        rest("stream",
             "f=xml&apiKey=" + api_key + "&id=0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c&maxBitRate=abc");
    EXPECT_NE(unknown_id.body.find(R"(<error code="70")"), std::string::npos) << unknown_id.body;

    // A form one byte over the limit, sent with its length and in chunks.
    const auto body = work.path() / "form";
    std::string text = "f=json&apiKey=" + api_key + "&pad=";
    text.resize(705537, 'x');
    std::ofstream(body, std::ios::binary) << text;
    for (const std::string framing : {"", "-H 'transfer-encoding: chunked' "}) {
        const auto over = curl("-X POST -H 'content-type: application/x-www-form-urlencoded' " +
                                   framing + "--data-binary @" + quote(body.string()),
                               "/rest/ping.view?f=json");
        EXPECT_EQ(over.status, 200) << framing;
        EXPECT_EQ(over.body, failed_json(10, "Invalid form body")) << framing;
    }
    // Far over every limit, the answer still follows the query's `f`, in either form.
    const auto large = work.path() / "large-form";
    std::ofstream(large, std::ios::binary) << text << std::string(24 << 20, 'x');
    for (const std::string form : {"json", "xml"}) {
        for (const std::string framing :
             {"", "-H 'transfer-encoding: chunked' ", "-H 'expect: 100-continue' "}) {
            const auto over = curl("-X POST -H 'content-type: application/x-www-form-urlencoded' " +
                                       framing + "--data-binary @" + quote(large.string()),
                                   "/rest/ping.view?f=" + form);
            // (curl's own head holds the "100 Continue" before the answer's.)
            EXPECT_NE(over.head.find("HTTP/1.1 200 "), std::string::npos) << framing << form;
            EXPECT_EQ(over.body.find(form == "json" ? R"("code":10)" : R"(code="10")") ==
                          std::string::npos,
                      false)
                << framing << form << over.head << over.body;
        }
    }
    text.pop_back();
    std::ofstream(body, std::ios::binary | std::ios::trunc) << text;
    const auto exact = curl("-X POST -H 'content-type: application/x-www-form-urlencoded' "
                            "--data-binary @" +
                                quote(body.string()),
                            "/rest/ping.view");
    EXPECT_EQ(exact.body, ok_json);
}

TEST_F(SubsonicServer, TwentyWrongPasswordsHoldBackTheRightOne) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(rest("ping", "f=json&u=admin&p=wrong").body,
                  failed_json(40, "Wrong username or password"));
    }
    EXPECT_EQ(rest("ping", "f=json&u=admin&p=subsonic+pass+12").body,
              failed_json(40, "Wrong username or password"));
    EXPECT_EQ(rest("ping", "f=json&apiKey=" + api_key).body, ok_json);
}

TEST_F(SubsonicServer, TheNpmClientPingsWithPasswordKeyAndPost) {
    const fs::path client =
        fs::path(TARNWICK_TEST_FIXTURES).parent_path() / "e2e" / "subsonic_client";
    ASSERT_TRUE(fs::exists(client / "node_modules" / "subsonic-api" / "package.json"))
        << "scripts/install-deps installs the npm client";
    const auto out =
        run_shell("cd " + quote(client.string()) + " && node ping.mjs " +
                  quote("http://" + address) + " admin " + quote(std::string(subsonic_password)) +
                  " " + quote(api_key) + " 2>&1; echo \"exit $?\"");
    EXPECT_EQ(out, "password ok\napiKey ok\npost ok\nexit 0\n");
}

TEST_F(SubsonicServer, MediaAnswers) {
    const std::string who = "apiKey=" + api_key;
    const auto file = read_file(music / "sub" / "song.flac");
    const auto whole = rest("stream", who + "&id=" + flac_track);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, file);
    const auto part = rest("stream", who + "&id=" + flac_track, "-r 100-299");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, file.substr(100, 200));
    // Track serving's own refusal of a range passes through.
    const auto beyond = rest("stream", who + "&id=" + flac_track, "-r 99999999-");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(has(beyond.head, "content-range: bytes */" + std::to_string(file.size())))
        << beyond.head;

    const auto mp3 =
        curl("", "/rest/stream?" + who + "&id=" + flac_track + "&format=mp3&maxBitRate=128");
    EXPECT_EQ(mp3.status, 200);
    const auto mp3_file = work.path() / "out.mp3";
    std::ofstream(mp3_file, std::ios::binary) << mp3.body;
    EXPECT_EQ(run_shell("ffprobe -v error -select_streams a:0 -show_entries "
                        "stream=codec_name,bit_rate -of csv=p=0 " +
                        quote(mp3_file.string())),
              "mp3,128000\n");

    const auto download = rest("download", who + "&id=" + flac_track + "&format=mp3");
    EXPECT_EQ(download.body, file);
    EXPECT_TRUE(has(download.head, "content-disposition: attachment")) << download.head;

    // The first answer is looked up; the second, known since the last commit, is the same.
    std::string first_cover;
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        const auto cover = rest("getCoverArt", who + "&id=" + red_track);
        EXPECT_EQ(cover.status, 200);
        EXPECT_TRUE(has(cover.head, "content-type: image/jpeg")) << cover.head;
        EXPECT_TRUE(has(cover.head, "cache-control: private, max-age=86400")) << cover.head;
        EXPECT_EQ(cover.head.find("etag"), std::string::npos);
        EXPECT_FALSE(cover.body.empty());
        if (first_cover.empty()) {
            first_cover = cover.body;
        }
        EXPECT_TRUE(cover.body == first_cover);
    }

    // Another account that is a member of no library sees neither the cover nor the track.
    sql(data, "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
              "SELECT '33333333-3333-4333-8333-333333333333', 'bob', password_hash, 'user', 0, 0 "
              "FROM account WHERE username = 'admin'");
    const std::string bob = "apiKey=" + set_credential("bob");
    EXPECT_EQ(rest("getCoverArt", "f=json&" + bob + "&id=" + red_track).body,
              failed_json(70, "The requested data was not found"));
    EXPECT_EQ(rest("stream", "f=json&" + bob + "&id=" + flac_track).body,
              failed_json(70, "The requested data was not found"));

    // Nor does the first account, from the next request on, once another process takes its
    // memberships away.
    sql(data, "DELETE FROM library_member WHERE user_id = (SELECT id FROM account WHERE "
              "username = 'admin')");
    EXPECT_EQ(rest("getCoverArt", "f=json&" + who + "&id=" + red_track).body,
              failed_json(70, "The requested data was not found"));
}

TEST_F(SubsonicServer, APlayerThatLeavesTakesItsFFmpegAlong) {
    const std::string pid = run_shell("curl -s --limit-rate 8k --max-time 120 -o /dev/null " +
                                      quote("http://" + address + "/rest/stream?apiKey=" + api_key +
                                            "&id=" + long_track + "&format=mp3&maxBitRate=128") +
                                      " >/dev/null 2>&1 & echo $!");
    clients.push_back(std::stoi(pid));
    ASSERT_TRUE(eventually([&] { return !ffmpeg_children().empty(); }));
    ::kill(clients.back(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return ffmpeg_children().empty(); }, std::chrono::seconds(10)));
}

// A phone's player on mobile data: a transcode it has never played, asked with its length
// estimated, comes with that length and exactly that many bytes, and seeks by range; without the
// flag the answer from byte 0 stays chunked, while a range is still served.
TEST_F(SubsonicServer, EstimatedLengthsAndRangesOfANeverPlayedTranscode) {
    const std::string stream =
        "/rest/stream?apiKey=" + api_key + "&id=" + long_track + "&format=opus&maxBitRate=64";
    // The estimate, named by the refusal of a range past it.
    const auto beyond = curl("-r 99999999-", stream);
    EXPECT_EQ(beyond.status, 416);
    const std::string mark = "content-range: bytes */";
    const auto at = beyond.head.find(mark);
    ASSERT_NE(at, std::string::npos) << beyond.head;
    const std::uint64_t total = std::stoull(beyond.head.substr(at + mark.size()));
    // Two minutes at 64 kbit/s with Ogg's framing and headers.
    EXPECT_GT(total, 120u * 8000u);
    EXPECT_LT(total, 120u * 8000u + 20000u);

    // A seek into it before it was ever played: a stream of its own from there.
    const auto seek = curl("-r " + std::to_string(total / 3) + "-", stream);
    EXPECT_EQ(seek.status, 206);
    EXPECT_TRUE(has(seek.head, "content-range: bytes " + std::to_string(total / 3) + "-" +
                                   std::to_string(total - 1) + "/" + std::to_string(total)))
        << seek.head;
    EXPECT_EQ(seek.body.size(), total - total / 3);
    EXPECT_TRUE(seek.body.starts_with("OggS"));

    const auto estimated = curl("", stream + "&estimateContentLength=true");
    EXPECT_EQ(estimated.status, 200);
    EXPECT_TRUE(has(estimated.head, "content-length: " + std::to_string(total))) << estimated.head;
    EXPECT_TRUE(has(estimated.head, "accept-ranges: bytes")) << estimated.head;
    EXPECT_EQ(estimated.body.size(), total);
    EXPECT_TRUE(estimated.body.starts_with("OggS"));

    // Only its head is read: the player leaves after the first bytes, and its FFmpeg with it.
    const auto plain_head = work.path() / "plain.head";
    run_shell("curl -s -D " + quote(plain_head.string()) + " " +
              quote("http://" + address + stream + "&estimateContentLength=false") +
              " | head -c 1 >/dev/null");
    const std::string plain = read_file(plain_head);
    EXPECT_TRUE(plain.starts_with("HTTP/1.1 200 ")) << plain;
    EXPECT_EQ(plain.find("content-length"), std::string::npos) << plain;
    EXPECT_TRUE(has(plain, "accept-ranges: none")) << plain;
    // A player that asks for a range from byte 0 (FFmpeg's reader, and mpv with it) learns the
    // length without the flag, so it can seek.
    const auto from_zero = curl("-r 0-", stream);
    EXPECT_EQ(from_zero.status, 206);
    EXPECT_TRUE(has(from_zero.head, "content-range: bytes 0-" + std::to_string(total - 1) + "/" +
                                        std::to_string(total)))
        << from_zero.head;

    // Once played, the cache answers ranges against the same length, with the same bytes: its
    // entry is whole a moment after the answer that filled it.
    const auto cache = data / "transcode-cache";
    EXPECT_TRUE(eventually([&] {
        bool whole = false;
        for (const auto& entry : fs::directory_iterator(cache)) {
            const auto name = entry.path().filename().string();
            if (name.find(".part-") != std::string::npos) {
                return false;
            }
            whole = true;
        }
        return whole;
    }));
    const auto again = curl("-r " + std::to_string(total / 3) + "-", stream);
    EXPECT_EQ(again.status, 206);
    EXPECT_TRUE(has(again.head, "content-range: bytes " + std::to_string(total / 3) + "-" +
                                    std::to_string(total - 1) + "/" + std::to_string(total)))
        << again.head;
    EXPECT_TRUE(again.body == estimated.body.substr(total / 3));
}

// Ten seconds of sine over pink noise at 44.1 kHz: dense enough that AAC keeps its rate.
class SubsonicRates : public SubsonicServer {
protected:
    void add_music() override {
        SubsonicServer::add_music();
        ASSERT_TRUE(copy_of_fixture(
            "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=10:sample_rate=44100 "
            "-f lavfi -i anoisesrc=d=10:c=pink:r=44100:a=0.3:seed=7 -filter_complex "
            "'[0][1]amix=inputs=2,aformat=channel_layouts=stereo' {out}",
            music / "rates.flac"));
    }

    void SetUp() override {
        SubsonicServer::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        rates_track = trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'rates.flac'"));
        ASSERT_FALSE(rates_track.empty());
    }

    // Seconds of audio the bytes decode to, and what ffprobe says of the first stream.
    double decoded_seconds(const std::string& bytes) {
        const auto file = work.path() / "decoded.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string count = run_shell("ffmpeg -nostdin -v quiet -i " + quote(file.string()) +
                                            " -ac 1 -ar 8000 -f s16le - | wc -c");
        return std::stod(count) / 2.0 / 8000.0;
    }

    std::string probed(const std::string& bytes, const std::string& entries) {
        const auto file = work.path() / "probed.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        return trimmed(run_shell("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                                 " -of csv=p=0 " + quote(file.string())));
    }

    std::string rates_track;
};

// Each asked rate is a ceiling the encoder keeps to: its own rate at or below it (its lowest
// under them all), the whole track decodes, and the body ends in padding, never short of the
// audio. Each case whole (with the estimated length) and from a range from byte 0.
TEST_F(SubsonicRates, TranscodesKeepTheirAudioAtEveryAskedRate) {
    struct Case {
        std::string format;
        std::uint32_t asked;
        std::uint32_t encoded;
    };
    const Case cases[] = {
        {"mp3", 150, 128},  {"mp3", 88, 80},   {"mp3", 100, 96},   {"mp3", 300, 256},
        {"mp3", 20, 32},    {"mp3", 320, 320}, {"opus", 150, 150}, {"opus", 20, 32},
        {"opus", 300, 256}, {"aac", 150, 150}, {"aac", 88, 88},    {"aac", 20, 32},
        {"aac", 300, 192},
    };
    for (const auto& c : cases) {
        for (const bool ranged : {false, true}) {
            const std::string name =
                c.format + "@" + std::to_string(c.asked) + (ranged ? " ranged" : " whole");
            const std::string query = "apiKey=" + api_key + "&id=" + rates_track +
                                      "&format=" + c.format +
                                      "&maxBitRate=" + std::to_string(c.asked) +
                                      (ranged ? "" : "&estimateContentLength=true");
            const auto answer = curl(ranged ? "-r 0-" : "", "/rest/stream?" + query);
            ASSERT_EQ(answer.status, ranged ? 206 : 200) << name << answer.body;
            const std::string size = std::to_string(answer.body.size());
            EXPECT_TRUE(has(answer.head, ranged ? "content-range: bytes 0-" +
                                                      std::to_string(answer.body.size() - 1) + "/" +
                                                      size
                                                : "content-length: " + size))
                << name << answer.head;
            // The audio, and the padding the estimate's slack leaves after it.
            std::string audio = answer.body;
            while (!audio.empty() && audio.back() == '\0') {
                audio.pop_back();
            }
            if (c.format == "mp3" && audio.ends_with("TAG")) {
                audio.resize(audio.size() - 3);
            }
            EXPECT_GT(answer.body.size(), audio.size() + 100) << name << ": no padding";
            const double seconds = decoded_seconds(answer.body);
            EXPECT_LT(std::abs(seconds - 10.0), 0.5) << name << " decodes to " << seconds;
            if (c.format == "mp3") {
                EXPECT_EQ(probed(audio, "stream=bit_rate"), std::to_string(c.encoded * 1000))
                    << name;
            } else {
                // Opus keeps its rate, with Ogg's framing on top (under 3 kbit/s, as ADTS's);
                // AAC keeps within a few percent up to 192, and above it stays at or under the
                // rate where the material needs no more (this one about 225).
                const double rate = static_cast<double>(audio.size()) * 8.0 / seconds / 1000.0;
                if (c.format == "opus" || c.encoded <= 192) {
                    EXPECT_GT(rate, c.encoded * (c.format == "aac" ? 0.95 : 1.0)) << name;
                }
                EXPECT_LT(rate, c.encoded * 1.02 + 3.0) << name;
            }
        }
    }
}

// A time offset on a stream that would be the stored file: the audio from there, copied in its
// own container (chunked, as a copy has no estimate), or transcoded when a length is asked.
TEST_F(SubsonicRates, ATimeOffsetOnTheStoredFileStartsThere) {
    struct Case {
        std::string query;
        std::string content_type;
        std::string codec;
        bool length;
    };
    const Case cases[] = {
        {"&id=" + rates_track + "&timeOffset=4", "audio/flac", "flac", false},
        {"&id=" + rates_track + "&timeOffset=4&format=raw", "audio/flac", "flac", false},
        {"&id=" + rates_track + "&timeOffset=4&maxBitRate=5000", "audio/flac", "flac", false},
        {"&id=" + rates_track + "&timeOffset=4&estimateContentLength=true", "audio/mpeg", "mp3",
         true},
        {"&id=" + red_track + "&timeOffset=1", "audio/mpeg", "mp3", false},
    };
    for (const auto& c : cases) {
        const auto answer = curl("", "/rest/stream?apiKey=" + api_key + c.query);
        ASSERT_EQ(answer.status, 200) << c.query << answer.body;
        EXPECT_TRUE(has(answer.head, "content-type: " + c.content_type)) << c.query << answer.head;
        EXPECT_EQ(answer.head.find("content-length") != std::string::npos, c.length)
            << c.query << answer.head;
        EXPECT_EQ(probed(answer.body, "stream=codec_name"), c.codec) << c.query;
        const double source = c.query.find(red_track) != std::string::npos ? 2.0 : 10.0;
        const double offset = c.query.find(red_track) != std::string::npos ? 1.0 : 4.0;
        const double seconds = decoded_seconds(answer.body);
        EXPECT_LT(std::abs(seconds - (source - offset)), 0.5) << c.query << " " << seconds;
    }
    // An offset past the end is still refused.
    EXPECT_EQ(
        rest("stream", "f=json&apiKey=" + api_key + "&id=" + rates_track + "&timeOffset=11").body,
        failed_json(10, "Invalid media parameters"));
}

TEST_F(SubsonicServer, RevokedOrDisabledCredentialsNoLongerSignIn) {
    const std::string token = token_auth("feed01");
    ASSERT_EQ(rest("ping.view", "f=json&" + token).body, ok_json);
    const auto revoked =
        curl(bearer + "-X DELETE", "/api/v2/admin/users/admin/subsonic-credential");
    EXPECT_EQ(revoked.status, 204) << revoked.body;
    EXPECT_EQ(rest("ping.view", "f=json&" + token).body,
              failed_json(40, "Wrong username or password"));
    EXPECT_EQ(rest("ping.view", "f=json&apiKey=" + api_key).body,
              failed_json(44, "Invalid API key"));

    const std::string key = set_credential("admin");
    ASSERT_EQ(rest("ping.view", "f=json&apiKey=" + key).body, ok_json);
    sql(data, "UPDATE account SET disabled = 1 WHERE username = 'admin'");
    EXPECT_EQ(rest("ping.view", "f=json&" + token).body,
              failed_json(40, "Wrong username or password"));
    EXPECT_EQ(rest("ping.view", "f=json&apiKey=" + key).body, failed_json(44, "Invalid API key"));
}

// The catalogue methods against the real binary: a second library with a second account that
// belongs to it only, the legacy pruning, and the npm client's walk.
class CatalogueServer : public SubsonicServer {
protected:
    CatalogueServer() { extra_env["TARNWICK_SUBSONIC_LEGACY_CLIENTS"] = "OldPlayer"; }

    void add_music() override {
        SubsonicServer::add_music();
        ASSERT_TRUE(copy_of_fixture("ffmpeg -nostdin -v error -f lavfi -i sine=d=3 -c:a "
                                    "libmp3lame {out} && /usr/bin/mid3v2 -a Band -A Record -t "
                                    "Tagged -g Rock -y 2001 -T 1/2 {out}",
                                    music / "tagged.mp3"));
    }

    // The second library and its account, scanned at the one start with the first.
    void add_rows() override {
        const fs::path other = work.path() / "other";
        fs::create_directories(other);
        ASSERT_TRUE(copy_of_fixture("ffmpeg -nostdin -v error -f lavfi -i sine=d=2 -c:a "
                                    "libmp3lame {out} && /usr/bin/mid3v2 -a Stranger -A "
                                    "Elsewhere -t Far {out}",
                                    other / "far.mp3"));
        sql(data, "INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                  "created_at, updated_at) VALUES ('" +
                      second_library + "', '" + account + "', 'other', '" + other.string() +
                      "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, "
                      "role, created_at) VALUES ('" +
                      second_library + "', '" + account +
                      "', 'owner', 0); INSERT INTO account (id, username, password_hash, role, "
                      "disabled, created_at, updated_at) VALUES ('" +
                      second_account +
                      "', 'second', 'x', 'user', 0, 1, 1); INSERT INTO "
                      "library_member (library_id, user_id, role, created_at) VALUES ('" +
                      second_library + "', '" + second_account + "', 'listener', 0);");
    }

    void SetUp() override {
        SubsonicServer::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        second_key = set_credential("second");
        covers = trimmed(sql(data, "SELECT id FROM album WHERE title = 'Covers'"));
        record = trimmed(sql(data, "SELECT id FROM album WHERE title = 'Record'"));
        band = trimmed(sql(data, "SELECT id FROM artist WHERE name = 'Band'"));
        tagged = trimmed(sql(data, "SELECT id FROM track WHERE title = 'Tagged'"));
        ASSERT_FALSE(covers.empty() || record.empty() || band.empty() || tagged.empty());
    }

    // The answer's JSON passed through a jq filter.
    std::string jq(const Exchange& exchange, const std::string& filter) {
        const auto file = work.path() / "jq-input";
        std::ofstream(file, std::ios::binary) << exchange.body;
        return run_shell("jq -c " + quote(filter) + " " + quote(file.string()));
    }

    const std::string second_library = "0d3c6f4e-2a43-4f0e-9d55-6f1f5c3a9b21";
    const std::string second_account = "5b0e8a9c-7d1f-4c2a-8e3b-9f4d6a1c2e37";
    std::string second_key;
    std::string covers;
    std::string record;
    std::string band;
    std::string tagged;
};

TEST_F(CatalogueServer, EveryMethodAnswersInBothFormsWithItsRefusals) {
    const std::string admin = token_auth("c0ffee") + "&c=e2e&v=1.16.1";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"getMusicFolders", ""},
        {"getIndexes", ""},
        {"getArtists", ""},
        {"getMusicDirectory", "id=" + record},
        {"getMusicDirectory", "id=" + band},
        {"getMusicDirectory", "id=" + library},
        {"getArtist", "id=" + band},
        {"getAlbum", "id=" + record},
        {"getSong", "id=" + tagged},
        {"getGenres", ""},
        {"getAlbumList", "type=newest"},
        {"getAlbumList2", "type=byGenre&genre=rock"},
        {"getAlbumList2", "type=byYear&fromYear=2010&toYear=1990"},
        {"getRandomSongs", "size=3"},
        {"getSongsByGenre", "genre=Rock"},
        {"getNowPlaying", ""},
        {"getStarred", ""},
        {"getStarred2", ""},
        {"search2", "query=red"},
        {"search3", "query=%22%22"},
        {"getTopSongs", "artist=Band"},
        {"getLyrics", "artist=Band&title=Tagged"},
        {"getLyricsBySongId", "id=" + tagged},
    };
    for (const auto& [method, query] : calls) {
        for (const std::string form : {"&f=json", ""}) {
            const auto answer = rest(method, admin + form + "&" + query);
            EXPECT_EQ(answer.status, 200) << method;
            EXPECT_TRUE(answer.body.find(form.empty() ? "status=\"ok\"" : "\"status\":\"ok\"") !=
                        std::string::npos)
                << method << " " << query << ": " << answer.body;
        }
    }
    const auto album = rest("getAlbum", admin + "&f=json&id=" + record);
    EXPECT_EQ(jq(album, ".[\"subsonic-response\"].album | [.name, .year, .genre, "
                        "(.song | length), .song[0].title, .song[0].track, .song[0].parent]"),
              "[\"Record\",2001,null,1,\"Tagged\",1,\"" + record + "\"]\n");
    const auto indexes = rest("getIndexes", admin + "&f=json");
    EXPECT_EQ(jq(indexes, ".[\"subsonic-response\"].indexes | [.ignoredArticles, "
                          "[.index[].name], [.child[].title]]"),
              "[\"The El La Les Le L'\",[\"B\",\"P\",\"S\"],[\"long\",\"song\"]]\n");

    EXPECT_EQ(rest("getAlbumList2", admin + "&f=json&type=byGenre").body,
              failed_json(10, "Invalid parameters"));
    EXPECT_EQ(rest("getAlbumList2", admin + "&f=json&size=-").body,
              failed_json(10, "Invalid number"));
    EXPECT_EQ(rest("getAlbum", admin + "&f=json").body,
              failed_json(10, "Required parameter is missing"));

    // The legacy client gets no OpenSubsonic additions.
    const auto legacy = rest("getAlbum", token_auth("c0ffee") + "&c=OldPlayer&id=" + record);
    EXPECT_NE(legacy.head.find("content-type: text/xml; charset=utf-8"), std::string::npos);
    EXPECT_EQ(legacy.body.find("displayArtist"), std::string::npos) << legacy.body;
    EXPECT_EQ(legacy.body.find("replayGain"), std::string::npos) << legacy.body;
    EXPECT_NE(legacy.body.find("title=\"Tagged\""), std::string::npos) << legacy.body;
}

TEST_F(CatalogueServer, TheSecondAccountSeesOnlyItsLibrary) {
    const std::string second = "f=json&apiKey=" + second_key;
    const auto folders = rest("getMusicFolders", second);
    EXPECT_EQ(jq(folders, ".[\"subsonic-response\"].musicFolders.musicFolder | "
                          "[type, length, .[0].name]"),
              "[\"array\",1,\"other\"]\n");
    EXPECT_EQ(rest("getAlbum", second + "&id=" + covers).body,
              failed_json(70, "The requested data was not found"));
    const auto foreign = rest("getAlbumList2", second + "&musicFolderId=" + library);
    EXPECT_EQ(jq(foreign, ".[\"subsonic-response\"].albumList2.album | length"), "0\n");
    const auto own = rest("getAlbumList2", second);
    EXPECT_EQ(jq(own, "[.[\"subsonic-response\"].albumList2.album[].name]"), "[\"Elsewhere\"]\n");
}

TEST_F(CatalogueServer, StoredLyricsAndStarsComeBack) {
    sql(data, "INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
              "content) SELECT id, library_id, 0, 'embedded', 'eng', 0, 'one\ntwo' FROM track "
              "WHERE id = '" +
                  tagged +
                  "'; INSERT INTO user_star (user_id, entity_type, entity_id, "
                  "starred_at) VALUES ('" +
                  account + "', 'track', '" + tagged + "', 5);");
    const std::string admin = "f=json&apiKey=" + api_key;
    const auto lyrics = rest("getLyricsBySongId", admin + "&id=" + tagged);
    EXPECT_EQ(jq(lyrics, ".[\"subsonic-response\"].lyricsList.structuredLyrics | "
                         "[length, .[0].lang, .[0].synced, [.[0].line[].value], .[0].source]"),
              "[1,\"eng\",false,[\"one\",\"two\"],null]\n");
    const auto classic = rest("getLyrics", admin + "&artist=band&title=tagged");
    EXPECT_EQ(jq(classic, ".[\"subsonic-response\"].lyrics | [.title, .value]"),
              "[\"Tagged\",\"one\\ntwo\"]\n");
    const auto starred = rest("getStarred2", admin);
    EXPECT_EQ(jq(starred, "[.[\"subsonic-response\"].starred2.song[].id]"),
              "[\"" + tagged + "\"]\n");
}

TEST_F(CatalogueServer, TheNpmClientWalksTheCatalogue) {
    const fs::path client =
        fs::path(TARNWICK_TEST_FIXTURES).parent_path() / "e2e" / "subsonic_client";
    ASSERT_TRUE(fs::exists(client / "node_modules" / "subsonic-api" / "package.json"));
    sql(data, "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES ('" +
                  account + "', 'track', '" + tagged + "', 5);");
    const auto out =
        run_shell("cd " + quote(client.string()) + " && node walk.mjs " +
                  quote("http://" + address) + " admin " + quote(std::string(subsonic_password)) +
                  " " + band + " " + record + " " + tagged + " Rock 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

// Stars, ratings, scrobbles, bookmarks, the queue, playlists and accounts through the real
// binary, each answer also in XML (xmllint), and the npm client's user-data calls.
TEST_F(CatalogueServer, UserDataPlaylistsAndAccounts) {
    const std::string admin = "f=json&apiKey=" + api_key;
    const std::string second = "f=json&apiKey=" + second_key;
    const auto count = [&](const std::string& query) { return trimmed(sql(data, query)); };
    // The same call in XML first (checked by xmllint), then in JSON.
    const auto both = [&](const std::string& method, const std::string& query) {
        rest(method, query.substr(std::string_view("f=json&").size()));
        return rest(method, query);
    };
    const std::string far = trimmed(sql(data, "SELECT id FROM track WHERE title = 'Far'"));
    const std::string elsewhere =
        trimmed(sql(data, "SELECT id FROM album WHERE title = 'Elsewhere'"));

    // Stars: three kinds in one request, one journal event each; another library's album is
    // nothing to the second account.
    EXPECT_EQ(
        rest("star", admin + "&id=" + tagged + "&albumId=" + record + "&artistId=" + band).body,
        ok_json);
    EXPECT_EQ(jq(rest("getStarred2", admin),
                 ".[\"subsonic-response\"].starred2 | [(.artist|length), (.album|length), "
                 "(.song|length)]"),
              "[1,1,1]\n");
    EXPECT_EQ(count("SELECT count(*) FROM sync_event WHERE entity_type = 'favorite'"), "3");
    both("unstar", admin + "&id=" + red_track);
    EXPECT_EQ(rest("star", second + "&albumId=" + record).body,
              failed_json(70, "The requested data was not found"));
    EXPECT_EQ(count("SELECT count(*) FROM user_star WHERE user_id = '" + second_account + "'"),
              "0");
    std::string many;
    for (int i = 0; i < 401; ++i) {
        many += "&id=" + tagged;
    }
    EXPECT_EQ(rest("star", admin + many).body,
              failed_json(10, "Too many identifiers in one request"));

    // Ratings.
    EXPECT_EQ(rest("setRating", admin + "&id=" + record + "&rating=4").body, ok_json);
    EXPECT_EQ(jq(rest("getAlbumList2", admin + "&type=highest"),
                 "[.[\"subsonic-response\"].albumList2.album[].id]"),
              "[\"" + record + "\"]\n");
    EXPECT_EQ(rest("setRating", admin + "&id=" + record + "&rating=6").body,
              failed_json(10, "Invalid parameters"));
    EXPECT_EQ(both("setRating", admin + "&id=" + record + "&rating=0").body, ok_json);
    EXPECT_EQ(count("SELECT count(*) FROM user_rating"), "0");

    // Scrobbles: two listens per request, applied again when repeated; one time too far ahead
    // keeps nothing.
    const std::string listens = "&id=" + tagged + "&id=" + red_track + "&time=1700000000000";
    EXPECT_EQ(rest("scrobble", admin + listens).body, ok_json);
    EXPECT_EQ(both("scrobble", admin + listens).body, ok_json);
    EXPECT_EQ(count("SELECT count(*) || ':' || sum(played_at = 1700000000000) || ':' || "
                    "sum(played_at > strftime('%s', 'now') * 1000 - 60000) FROM play_event"),
              "6:3:3");
    const std::string ahead =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       400000);
    EXPECT_EQ(rest("scrobble", admin + "&id=" + tagged + "&time=" + ahead).body,
              failed_json(10, "Invalid parameters"));
    EXPECT_EQ(count("SELECT count(*) FROM play_event"), "6");

    // Bookmarks and the play queue.
    EXPECT_EQ(both("createBookmark", admin + "&id=" + tagged + "&position=5000&comment=").body,
              ok_json);
    EXPECT_EQ(jq(both("getBookmarks", admin),
                 ".[\"subsonic-response\"].bookmarks.bookmark | [length, .[0].comment, "
                 ".[0].entry.bookmarkPosition]"),
              "[1,\"\",5000]\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(both("deleteBookmark", admin + "&id=" + tagged).body, ok_json);
    }
    EXPECT_EQ(rest("getPlayQueue", second).body, ok_json);
    EXPECT_EQ(both("savePlayQueue", admin + "&id=" + tagged + "&id=" + tagged +
                                        "&current=" + tagged + "&position=42&c=cli")
                  .body,
              ok_json);
    EXPECT_EQ(jq(both("getPlayQueue", admin),
                 ".[\"subsonic-response\"].playQueue | [(.entry|length), .changedBy, .position]"),
              "[2,\"cli\",42]\n");

    // Playlists: the administrator reads the second account's, not the other way round.
    const auto created =
        rest("createPlaylist", second + "&name=Mix&songId=" + far + "&songId=" + far);
    EXPECT_EQ(jq(created, ".[\"subsonic-response\"].playlist | [.name, (.entry|length)]"),
              "[\"Mix\",2]\n");
    const std::string playlist =
        trimmed(jq(created, ".[\"subsonic-response\"].playlist.id | ascii_downcase"));
    const std::string mix = playlist.substr(1, playlist.size() - 2);
    EXPECT_EQ(rest("updatePlaylist", second + "&playlistId=" + mix + "&songIndexToRemove=2").body,
              failed_json(10, "Invalid parameters"));
    EXPECT_EQ(jq(both("getPlaylists", admin + "&username=SECOND"),
                 "[.[\"subsonic-response\"].playlists.playlist[].name]"),
              "[\"Mix\"]\n");
    EXPECT_EQ(rest("getPlaylists", second + "&username=admin").body,
              failed_json(70, "The requested data was not found"));
    EXPECT_EQ(both("getPlaylist", admin + "&id=" + mix).status, 200);
    EXPECT_EQ(rest("getAlbumInfo2", admin + "&id=" + elsewhere).body.find("\"albumInfo2\":{}") !=
                  std::string::npos,
              true);
    rest("getAlbumInfo", "apiKey=" + api_key + "&id=" + elsewhere);
    rest("getArtistInfo2", "apiKey=" + api_key + "&id=" + band);

    // Accounts: a new listener of the first library signs in by token.
    EXPECT_EQ(rest("createUser",
                   admin + "&username=newbie&password=correcthorse1&musicFolderId=" + library)
                  .body,
              ok_json);
    EXPECT_EQ(jq(both("getUser", admin + "&username=NEWBIE"),
                 ".[\"subsonic-response\"].user | [.username, (.folder|length)]"),
              "[\"newbie\",1]\n");
    const std::string salt = "5a17ed";
    const std::string token =
        trimmed(run_shell("printf %s " + quote("correcthorse1" + salt) + " | md5sum | cut -c1-32"));
    EXPECT_EQ(rest("ping", "f=json&u=newbie&s=" + salt + "&t=" + token).body, ok_json);
    EXPECT_EQ(rest("createUser", admin + "&username=other&password=short").body,
              failed_json(10, "Invalid parameters"));
    EXPECT_EQ(rest("createUser", second + "&username=other&password=correcthorse1").body,
              failed_json(50, "User is not authorized for the given operation"));
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'subsonic.user_created'"), "1");
    both("getUsers", admin);

    // The npm client's user-data calls, by GET and by POST.
    const fs::path client =
        fs::path(TARNWICK_TEST_FIXTURES).parent_path() / "e2e" / "subsonic_client";
    ASSERT_TRUE(fs::exists(client / "node_modules" / "subsonic-api" / "package.json"));
    const auto out =
        run_shell("cd " + quote(client.string()) + " && node userdata.mjs " +
                  quote("http://" + address) + " admin " + quote(std::string(subsonic_password)) +
                  " " + tagged + " " + record + " 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

// With a remote lyrics source, a track without lyrics of its own answers the source's sheet,
// never naming the source.
class CatalogueWithRemoteLyrics : public CatalogueServer {
protected:
    CatalogueWithRemoteLyrics() {
        extra_env["TARNWICK_LYRICS_PROVIDERS"] = "lrclib";
        extra_env["TARNWICK_LYRICS_LRCLIB_URL"] = lrclib.origin() + "/";
    }

    test::StubHttp lrclib{[](const std::string&) {
        return test::http_reply(200, R"({"instrumental":false,"plainLyrics":"la la",)"
                                     R"("syncedLyrics":"[00:01.00]la la","duration":2.0})");
    }};
};

TEST_F(CatalogueWithRemoteLyrics, TheRemoteSheetComesWithoutItsSource) {
    const auto answer = rest("getLyricsBySongId", "f=json&apiKey=" + api_key + "&id=" + red_track);
    EXPECT_EQ(jq(answer, ".[\"subsonic-response\"].lyricsList.structuredLyrics | [length, "
                         ".[0].synced, [.[0].line[].value], (.[0] | has(\"source\"))]"),
              "[1,true,[\"la la\"],false]\n")
        << answer.body;
}

} // namespace
} // namespace tarnwick::e2e
