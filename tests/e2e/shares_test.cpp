// Shares against the real binary: the public page and its payload, the visit passes of the
// covers and streams, and what the log keeps of them (nothing).

#include "stream_fixture.hpp"

#include <boost/json/parse.hpp>

#include <sstream>

#include "auth/instance_key.hpp"
#include "media/tickets.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace tarnwick::e2e {
namespace {

namespace bj = boost::json;

class PublicShares : public MediaServer {
protected:
    void SetUp() override {
        extra_env["TARNWICK_LOG"] = "trace";
        MediaServer::SetUp();
        red_track = trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'red.mp3'"));
        ASSERT_FALSE(red_track.empty());
    }

    // Creates a share of the tracks; answers its token.
    std::string share(const std::vector<std::string>& tracks, const std::string& more = "") {
        std::string ids;
        for (const auto& id : tracks) {
            ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
        }
        const auto created =
            curl(bearer + "-H 'content-type: application/json' -d '{\"track_ids\":[" + ids + "]" +
                     more + "}'",
                 "/api/v2/shares");
        EXPECT_EQ(created.status, 201) << created.body;
        // No public address is set: the link is built on the address the request came by.
        const std::string url = testing::string_member(created.body, "url");
        const std::string origin = "http://" + address;
        EXPECT_TRUE(url.starts_with(origin + "/share/tws_")) << url;
        const std::string token = url.substr(std::min(url.size(), origin.size() + 7));
        EXPECT_EQ(token.size(), 47u);
        tokens.push_back(token);
        return token;
    }

    std::string sha256_hex(const std::string& text) {
        const auto out = run_shell("printf %s " + quote(text) + " | sha256sum");
        return out.substr(0, 64);
    }

    // The visit pass of a payload address.
    std::string pass_of(const std::string& address) {
        const auto at = address.find("visit=");
        EXPECT_NE(at, std::string::npos) << address;
        std::string pass = address.substr(at + 6);
        passes.push_back(pass);
        return pass;
    }

    std::shared_ptr<const auth::InstanceKey> key() {
        return auth::load_or_create_instance_key(data / "instance.key");
    }

    std::string red_track;
    std::vector<std::string> tokens;
    std::vector<std::string> passes;
};

TEST_F(PublicShares, ThePageCountsVisitsOnlyForThePayload) {
    const std::string token = share({red_track, red_track, flac_track});
    EXPECT_EQ(sql(data, "SELECT lower(hex(token_hash)) FROM share"), sha256_hex(token) + "\n");
    EXPECT_EQ(run_shell("sqlite3 -cmd '.timeout 10000' " + quote((data / "tarnwick.db").string()) +
                        " .dump | grep -c tws_"),
              "0\n");
    const std::string page = "/share/" + token;
    const struct {
        std::string options;
        bool payload;
    } cases[] = {
        {"-I", false},
        {"-H 'Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8'", false},
        {"-H 'Accept: TEXT/HTML'", false},
        {"-H 'Accept: text/html;q=0'", true},
        {"-H 'Accept: */*'", true},
        {"-H 'Accept: application/json'", true},
        {"-H 'Accept:'", true},
    };
    std::int64_t expected = 0;
    for (const auto& c : cases) {
        const auto answer = curl(c.options, page);
        expected += c.payload ? 1 : 0;
        EXPECT_TRUE(has(answer.head, "vary: accept")) << c.options << answer.head;
        EXPECT_TRUE(has(answer.head, "cache-control: no-store")) << c.options;
        EXPECT_TRUE(has(answer.head, "x-frame-options: DENY")) << c.options;
        EXPECT_TRUE(has(answer.head, "referrer-policy: no-referrer")) << c.options;
        if (c.payload) {
            EXPECT_EQ(answer.status, 200) << c.options;
            EXPECT_TRUE(has(answer.head, "content-type: application/json")) << c.options;
            EXPECT_EQ(bj::parse(answer.body).at("visitCount").as_int64(), expected);
        } else {
            // The web client's page, under the share page's own policy.
            EXPECT_EQ(answer.status, 200) << c.options;
            EXPECT_TRUE(has(answer.head, "content-type: text/html; charset=utf-8")) << c.options;
            EXPECT_NE(answer.head.find("frame-ancestors 'none'\r\n"), std::string::npos)
                << c.options;
        }
        EXPECT_EQ(sql(data, "SELECT visit_count FROM share"), std::to_string(expected) + "\n")
            << c.options;
    }

    // The payload: sorted members at every level, the owner's figures left out.
    const auto answer = curl("-H 'Accept: application/json'", page);
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.starts_with(R"({"description":null,"expiresAt":null,"id":")"))
        << answer.body.substr(0, 80);
    const auto payload = bj::parse(answer.body).as_object();
    const auto& tracks = payload.at("tracks").as_array();
    ASSERT_EQ(tracks.size(), 3u);
    for (const auto& track : tracks) {
        std::string previous;
        for (const auto& member : track.as_object()) {
            const std::string name(member.key());
            EXPECT_LT(previous, name);
            previous = name;
            for (const auto hidden : {"starred_at", "user_rating", "play_count", "last_played_at",
                                      "full_hash", "relative_path"}) {
                EXPECT_NE(name, hidden);
            }
        }
    }
    EXPECT_TRUE(tracks[0].as_object().contains("coverUrl"));
    EXPECT_FALSE(tracks[2].as_object().contains("coverUrl"));
    EXPECT_NE(pass_of(std::string(tracks[0].at("streamUrl").as_string())),
              pass_of(std::string(tracks[1].at("streamUrl").as_string())));
    EXPECT_EQ(payload.at("visitCount").as_int64(), expected + 1);
}

TEST_F(PublicShares, PassesServeTheirOwnTrackOfTheirOwnShare) {
    const std::string token = share({red_track, flac_track}, ",\"max_visits\":1");
    const auto answer = curl("", "/share/" + token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto tracks = bj::parse(answer.body).at("tracks").as_array();
    const std::string red_stream(tracks[0].at("streamUrl").as_string());
    const std::string red_cover(tracks[0].at("coverUrl").as_string());
    const std::string flac_stream(tracks[1].at("streamUrl").as_string());
    const std::string red_pass = pass_of(red_stream);
    const std::string flac_pass = pass_of(flac_stream);
    // The one visit is used: the payload and the page close, the passes keep working.
    const auto closed = curl("", "/share/" + token);
    EXPECT_EQ(closed.status, 404);
    EXPECT_TRUE(closed.body.empty());
    EXPECT_TRUE(has(closed.head, "vary: accept"));
    EXPECT_EQ(curl("-H 'Accept: text/html'", "/share/" + token).status, 404);

    const auto flac = curl("", flac_stream);
    EXPECT_EQ(flac.status, 200);
    EXPECT_TRUE(flac.body == read_file(music / "sub" / "song.flac"));
    const auto mp3 = curl("", flac_stream + "&format=mp3");
    EXPECT_EQ(mp3.status, 200);
    EXPECT_TRUE(has(mp3.head, "content-type: audio/mpeg")) << mp3.head;
    const auto cover = curl("", red_cover);
    ASSERT_EQ(cover.status, 200);
    EXPECT_TRUE(has(cover.head, "cache-control: private, no-cache"));
    const auto etag_at = cover.head.find("etag: ");
    ASSERT_NE(etag_at, std::string::npos);
    const std::string tag = cover.head.substr(etag_at + 6, 66);

    const std::string other = share({red_track});
    const std::string flac_base = "/share/" + token + "/tracks/" + flac_track;
    const std::string red_base = "/share/" + token + "/tracks/" + red_track;
    const auto now = util::now_millis();
    const auto share_id =
        *util::Uuid::parse(trimmed(sql(data, "SELECT id FROM share WHERE max_visits = 1")));
    const auto red_id = *util::Uuid::parse(red_track);
    const std::string expired =
        media::mint_ticket(*key(), media::TicketKind::ShareVisit, share_id, red_id, now - 1);
    const std::string stream_kind =
        media::mint_ticket(*key(), media::TicketKind::Stream, share_id, red_id, now + 60000);
    passes.push_back(expired);
    passes.push_back(stream_kind);
    const struct {
        std::string path;
        std::string headers;
        int status;
    } cases[] = {
        {red_base + "/stream?visit=" + flac_pass, "", 404},
        {red_base + "/stream?visit=" + expired, "", 404},
        {red_base + "/stream?visit=" + stream_kind, "", 404},
        {red_base + "/stream", "", 404},
        {"/share/" + other + "/tracks/" + red_track + "/stream?visit=" + red_pass, "", 404},
        {red_base + "/stream?visit=" + red_pass + "&format=MP3", "", 400},
        {red_base + "/stream?visit=nonsense&format=ogg", "", 400},
        {red_base + "/stream?visit=" + red_pass + "&format=raw", "", 200},
        {red_base + "/stream?visit=" + red_pass + "&visit=" + red_pass, "", 400},
        {flac_base + "/cover?visit=" + flac_pass, "", 404},
        {red_base + "/cover?visit=" + red_pass, "-H 'If-None-Match: " + tag + "'", 304},
        {red_base + "/cover?visit=" + red_pass, "-H 'If-None-Match: \"x\", " + tag + "'", 304},
        {red_base + "/cover?visit=" + red_pass, "-H 'If-None-Match: W/" + tag + "'", 200},
        {red_base + "/cover?visit=" + red_pass, "-H 'If-None-Match: *'", 200},
    };
    for (const auto& c : cases) {
        const auto got = curl(c.headers, c.path);
        EXPECT_EQ(got.status, c.status) << c.path << " " << c.headers;
        if (c.status == 404 || c.status == 304) {
            EXPECT_TRUE(got.body.empty()) << c.path;
        }
    }
    // Nothing here counted a visit; a track deleted from the catalogue ends its pass at once.
    EXPECT_EQ(sql(data, "SELECT visit_count FROM share WHERE max_visits = 1"), "1\n");
    sql(data, "PRAGMA foreign_keys = ON; DELETE FROM track WHERE id = '" + flac_track + "'");
    EXPECT_EQ(sql(data, "SELECT COUNT(*) FROM share_track WHERE track_id = '" + flac_track + "'"),
              "0\n");
    EXPECT_EQ(curl("", flac_stream).status, 404);
}

TEST_F(PublicShares, SimultaneousVisitsOfTheLastVisitCountOne) {
    const std::string token = share({red_track}, ",\"max_visits\":1");
    const std::string url = "http://" + address + "/share/" + token;
    const auto statuses =
        run_shell("for i in $(seq 64); do curl -s -o /dev/null -w '%{http_code}\\n' " + quote(url) +
                  " & done; wait");
    std::size_t ok = 0;
    std::size_t gone = 0;
    for (std::size_t at = 0; at + 3 <= statuses.size(); at += 4) {
        const auto code = statuses.substr(at, 3);
        ok += code == "200" ? 1 : 0;
        gone += code == "404" ? 1 : 0;
    }
    EXPECT_EQ(ok, 1u) << statuses;
    EXPECT_EQ(gone, 63u) << statuses;
    EXPECT_EQ(sql(data, "SELECT visit_count FROM share"), "1\n");
}

TEST_F(PublicShares, NoTokenOrPassReachesTheLog) {
    const std::string token = share({red_track, flac_track});
    const auto answer = curl("", "/share/" + token);
    ASSERT_EQ(answer.status, 200);
    const auto tracks = bj::parse(answer.body).at("tracks").as_array();
    const std::string stream(tracks[0].at("streamUrl").as_string());
    const std::string cover(tracks[0].at("coverUrl").as_string());
    pass_of(stream);
    // Every road: page, payload, streams, covers, refusals, a malformed request, a query the
    // reader refuses.
    for (const std::string& path : std::vector<std::string>{
             "/share/" + token, stream, stream + "&format=mp3", stream + "&format=bad", cover,
             cover + "&visit=x", "/share/" + token + "/tracks/xyz/cover?visit=" + passes.back(),
             "/share/nope", "/share/" + token + "/tracks/" + red_track + "/stream?visit=zz"}) {
        curl("", path);
        curl("-H 'Accept: text/html'", path);
        curl("-I", path);
    }
    run_shell("printf 'GET /share/" + token + "?visit=" + passes.back() +
              " HTTP/1.1\\r\\nHost: x\\r\\nBad Header\\r\\n\\r\\n' | curl -s --max-time 2 "
              "telnet://" +
              address + " > /dev/null");
    // The last road is the only POST of a share page here, so the log is read once that request
    // has been logged as finished (the line is written after the answer is sent), whatever the
    // machine's speed.
    curl("-X POST", "/share/" + token);
    const auto finished_last = [&] {
        std::istringstream lines(server->out() + server->err());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("finished processing request") != std::string::npos &&
                line.find("POST") != std::string::npos &&
                line.find("/share/{redacted}") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(eventually(finished_last)) << server->err();
    const std::string log = server->out() + server->err();
    EXPECT_NE(log.find("/share/{redacted}"), std::string::npos);
    for (const auto& secret : tokens) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret.substr(4, 20)), std::string::npos);
    }
    for (const auto& secret : passes) {
        EXPECT_EQ(log.find(secret.substr(0, 30)), std::string::npos) << secret;
    }
}

} // namespace
} // namespace tarnwick::e2e
