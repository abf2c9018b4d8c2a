// The Subsonic API against the real binary over a scanned library: envelopes by every sign-in
// way, refusals in the envelope, the limiter, the npm client, media answers, a player that
// leaves, and revoked or disabled credentials.

#include "stream_fixture.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <signal.h>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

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

bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto deadline = steady_clock::now() + bound;
    while (steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class SubsonicServer : public MediaServer {
protected:
    // A two-minute track: long enough that a slow player keeps its transcode running.
    void add_music() override {
        ASSERT_EQ(run_shell("ffmpeg -nostdin -v error -f lavfi -i sine=d=120 " +
                            quote((music / "long.flac").string()) + " && echo ok"),
                  "ok\n");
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

    const auto cover = rest("getCoverArt", who + "&id=" + red_track);
    EXPECT_EQ(cover.status, 200);
    EXPECT_TRUE(has(cover.head, "content-type: image/jpeg")) << cover.head;
    EXPECT_TRUE(has(cover.head, "cache-control: private, max-age=86400")) << cover.head;
    EXPECT_EQ(cover.head.find("etag"), std::string::npos);

    // Another account that is a member of no library sees neither the cover nor the track.
    sql(data, "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
              "SELECT '33333333-3333-4333-8333-333333333333', 'bob', password_hash, 'user', 0, 0 "
              "FROM account WHERE username = 'admin'");
    const std::string bob = "apiKey=" + set_credential("bob");
    EXPECT_EQ(rest("getCoverArt", "f=json&" + bob + "&id=" + red_track).body,
              failed_json(70, "The requested data was not found"));
    EXPECT_EQ(rest("stream", "f=json&" + bob + "&id=" + flac_track).body,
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

TEST_F(SubsonicServer, RevokedOrDisabledCredentialsNoLongerSignIn) {
    const std::string token = token_auth("feed01");
    ASSERT_EQ(rest("ping.view", "f=json&" + token).body, ok_json);
    const auto revoked =
        curl(bearer + "-X DELETE", "/api/v2/admin/users/admin/subsonic-credential");
    EXPECT_EQ(revoked.status, 204) << revoked.body;
    EXPECT_EQ(rest("ping.view", "f=json&" + token).body,
              failed_json(40, "Wrong username or password"));
    EXPECT_EQ(rest("ping.view", "f=json&apiKey=" + api_key).body,
              failed_json(40, "Wrong username or password"));

    const std::string key = set_credential("admin");
    ASSERT_EQ(rest("ping.view", "f=json&apiKey=" + key).body, ok_json);
    sql(data, "UPDATE account SET disabled = 1 WHERE username = 'admin'");
    EXPECT_EQ(rest("ping.view", "f=json&" + token).body,
              failed_json(40, "Wrong username or password"));
    EXPECT_EQ(rest("ping.view", "f=json&apiKey=" + key).body,
              failed_json(40, "Wrong username or password"));
}

} // namespace
} // namespace tarnwick::e2e
