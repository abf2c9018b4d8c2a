// The quality routes in process: the re-analysis request (what is refused before the caller is
// known, the scopes and roles it lets through, the empty 202) and the three reads (their refusals
// in order, and the JSON forms).
#include "api/browse_fixture.hpp"

#include "core/support.hpp"

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace tarnwick::browse_test {
namespace {

using namespace std::chrono_literals;

class QualityRoutes : public BrowseApi {
protected:
    void SetUp() override {
        state.services = std::make_shared<services::DomainServices>();
        state.services->quality = std::make_shared<services::QualityState>(1, 20s);
        app = api::build(api::FrontOptions{}, api::route_context(state));
        owner = cat.account("owner");
        manager = cat.account("manager");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        library = cat.library("Music", owner);
        cat.member(library, manager, "manager");
        cat.member(library, listener, "listener");
        TrackSpec spec;
        spec.title = "a";
        track = cat.track(library, spec);
        cat.exec("INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
                 "failure, analyzed_at) VALUES (?, ?, 1, ?, 'unreadable', 'decode', 1)",
                 {track.to_string(), reads_test::hash_of('b'), std::string(64, 'f')});
    }

    std::int64_t rows() {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT count(*) FROM track_quality").scalar_int().value_or(-1);
    }

    Uuid owner, manager, listener, stranger, library, track;
};

TEST_F(QualityRoutes, CallersAndScopesToStatus) {
    const std::string path = "/api/v2/libraries/" + library.to_string() + "/quality/analysis";
    struct Row {
        std::string name;
        std::string target;
        std::string token;
        int status;
        bool deleted;
    };
    const std::vector<Row> rows_table = {
        {"not a UUID, no credential", "/api/v2/libraries/xyz/quality/analysis", "", 400, false},
        {"no credential", path, "", 401, false},
        {"read scope", path, token_of(owner, {"read"}), 403, false},
        {"listener", path, token_of(listener), 404, false},
        {"stranger", path, token_of(stranger), 404, false},
        {"unknown library", "/api/v2/libraries/" + Uuid::v4().to_string() + "/quality/analysis",
         token_of(owner), 404, false},
        {"manager with write scope", path, token_of(manager, {"write"}), 202, true},
        {"owner", path, token_of(owner), 202, true},
    };
    for (const auto& row : rows_table) {
        const auto answer = call("POST", row.target, row.token);
        EXPECT_EQ(answer.status, row.status) << row.name << ": " << answer.body;
        EXPECT_EQ(rows(), row.deleted ? 0 : 1) << row.name;
        if (row.status == 202) {
            EXPECT_TRUE(answer.body.empty()) << row.name;
            EXPECT_FALSE(answer.headers.get("content-type")) << row.name;
            EXPECT_TRUE(state.services->quality->wake_pending());
        } else {
            EXPECT_FALSE(state.services->quality->wake_pending()) << row.name;
        }
        if (row.status == 404) {
            EXPECT_EQ(answer.body, R"({"code":"not_found","message":"Resource not found"})");
        }
        state.services->quality->wait_for_wake([] { return true; });
        cat.exec("INSERT OR IGNORE INTO track_quality (track_id, full_hash, version, decoder, "
                 "outcome, failure, analyzed_at) SELECT id, full_hash, 1, ?, 'unreadable', "
                 "'decode', 1 FROM track",
                 {std::string(64, 'f')});
    }
}

TEST_F(QualityRoutes, ListRefusalsInTheirOrder) {
    const std::string base = "/api/v2/libraries/" + library.to_string() + "/quality/tracks";
    const std::string foreign = "/api/v2/libraries/" + Uuid::v4().to_string() + "/quality/tracks";
    struct Row {
        std::string target;
        bool credential;
        int status;
        std::string body; // the exact body, when not empty
    };
    const std::vector<Row> table = {
        {base + "?offset=x", true, 400,
         "Failed to deserialize query string: offset: invalid digit found in string"},
        {base + "?verdict=lossy&verdict=pending", true, 400,
         "Failed to deserialize query string: duplicate field `verdict`"},
        {base + "?offset=x", false, 400, ""},
        {base + "?verdict=LOSSY", false, 401, ""},
        {base + "?verdict=LOSSY", true, 422, ""},
        {base + "?limit=0", true, 422, ""},
        {base + "?limit=501", true, 422, ""},
        {base + "?offset=-1", true, 422, ""},
        // Parameter values are judged before membership.
        {foreign + "?verdict=LOSSY", true, 422, ""},
        {foreign, true, 404, R"({"code":"not_found","message":"Resource not found"})"},
        {base + "?limit=500&verdict=&codec=", true, 200, ""},
        {base + "?offset=7", true, 200, "[]"},
    };
    const std::string token = token_of(owner);
    for (const auto& row : table) {
        const auto answer = call("GET", row.target, row.credential ? token : "");
        EXPECT_EQ(answer.status, row.status) << row.target << ": " << answer.body;
        if (!row.body.empty()) {
            EXPECT_EQ(answer.body, row.body) << row.target;
        }
        if (row.status == 422) {
            EXPECT_NE(answer.body.find(R"("code":"validation_error")"), std::string::npos)
                << row.target << ": " << answer.body;
        }
    }
}

TEST_F(QualityRoutes, ReadsAnswerTheirForms) {
    const std::string token = token_of(listener);
    const auto list =
        get_json("/api/v2/libraries/" + library.to_string() + "/quality/tracks", token);
    ASSERT_EQ(list.as_array().size(), 1u);
    const auto& entry = list.as_array()[0].as_object();
    // `quality` follows the last song member, with all six members even when null.
    EXPECT_EQ((entry.end() - 1)->key(), "quality");
    EXPECT_EQ(entry.at("id").as_string(), track.to_string());
    const auto& quality = entry.at("quality").as_object();
    std::vector<std::string> names;
    for (const auto& member : quality) {
        names.push_back(std::string(member.key()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"verdict", "cutoff_hz", "wall_db", "nyquist_hz",
                                               "effective_bits", "analyzed_at"}));

    cat.exec("UPDATE track SET codec = 'FLAC', bit_depth = 16, sample_rate = 44100");
    {
        std::vector<std::uint8_t> spectrum(256, 0);
        spectrum[1] = 3;
        spectrum[2] = 12;
        spectrum[255] = 255;
        auto conn = cat.db().acquire();
        conn->prepare("UPDATE track_quality SET outcome = 'measured', failure = NULL, "
                      "cutoff_hz = 16000, wall_db = 40.5, effective_bits = 16, spectrum = ?1")
            .bind(1, spectrum)
            .run();
    }
    std::string bands = "-0.0,-1.5,-6.0";
    for (int i = 3; i < 255; ++i) {
        bands += ",-0.0";
    }
    bands += ",-127.5";
    const auto detail = call("GET", "/api/v2/tracks/" + track.to_string() + "/quality", token);
    EXPECT_EQ(detail.status, 200);
    EXPECT_EQ(
        detail.body,
        R"({"verdict":"lossy_source","cutoff_hz":16000.0,"wall_db":40.5,"nyquist_hz":22050.0,)"
        R"("effective_bits":16,"analyzed_at":1,"spectrum":[)" +
            bands + "]}");
    EXPECT_EQ(
        call("GET", "/api/v2/tracks/" + track.to_string() + "/quality", token_of(stranger)).status,
        404);

    const auto summary =
        get_json("/api/v2/libraries/" + library.to_string() + "/quality", token).as_object();
    EXPECT_EQ(boost::json::serialize(summary.at("verdicts").as_array()[0]),
              R"({"verdict":"lossy_source","count":1})");
    EXPECT_EQ(summary.at("verdicts").as_array().size(), 9u);
    EXPECT_EQ(boost::json::serialize(summary.at("analysis")),
              R"({"state":"idle","in_flight":0,"pass_started_at":null,"last_measured_at":1})");
    EXPECT_EQ(
        call("GET", "/api/v2/libraries/" + library.to_string() + "/quality", token_of(stranger))
            .status,
        404);
}

// The spectrogram with a fake FFmpeg: each run appends a line to `runs` and, while `hold`
// exists, waits for it to go before it draws.
class SpectrogramRoutes : public QualityRoutes {
protected:
    void SetUp() override {
        QualityRoutes::SetUp();
        root = artwork_root.path() / "music";
        test::write_file(root / (track.to_string() + ".flac"), "audio");
        cat.exec("UPDATE library SET root_path = ?", {root.string()});
        const auto ffmpeg = artwork_root.path() / "ffmpeg";
        test::write_file(ffmpeg, "#!/bin/sh\necho run >> " + test::quote(runs()) + "\nwhile [ -e " +
                                     test::quote(hold()) +
                                     " ]; do sleep 0.02; done\nprintf 'RIFF0000WEBPVP8 '\n");
        ::chmod(ffmpeg.c_str(), 0755);
        state.services->ffmpeg_path = ffmpeg;
        state.services->quality->set_tools({std::string(64, 'f'), true});
    }
    std::filesystem::path runs() { return artwork_root.path() / "runs"; }
    std::filesystem::path hold() { return artwork_root.path() / "hold"; }
    std::size_t run_count() {
        const auto text = test::read_file(runs());
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string path() { return "/api/v2/tracks/" + track.to_string() + "/spectrogram"; }
    http::Response get(const std::string& token, std::optional<std::string> if_none_match = {}) {
        auto request = test::api_request("GET", path(), "");
        request.headers.set("authorization", "Bearer " + token);
        if (if_none_match) {
            request.headers.set("if-none-match", *if_none_match);
        }
        return app->handle(std::move(request));
    }
    std::filesystem::path root;
};

TEST_F(SpectrogramRoutes, DrawsAndRevalidatesOnlyAfterAccess) {
    const std::string tag = "\"8a8a42afeddc6d2f081d8c2f77edff35\"";
    const std::string token = token_of(listener);
    const auto first = get(token);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "RIFF0000WEBPVP8 ");
    EXPECT_EQ(first.headers.get("content-type"), "image/webp");
    EXPECT_EQ(first.headers.get("cache-control"), "private, no-cache");
    EXPECT_EQ(first.headers.get("etag"), tag);
    EXPECT_EQ(run_count(), 1u);

    struct Row {
        std::string if_none_match;
        int status;
    };
    const std::vector<Row> table = {
        {tag, 304},
        {"W/" + tag, 304},
        {"\"older\", " + tag, 304},
        {tag.substr(1, 32), 200}, // without its quotes
        {"*", 200},
    };
    for (const auto& row : table) {
        const std::size_t before = run_count();
        const auto answer = get(token, row.if_none_match);
        EXPECT_EQ(answer.status, row.status) << row.if_none_match;
        EXPECT_EQ(answer.headers.get("etag"), tag) << row.if_none_match;
        EXPECT_EQ(answer.headers.get("cache-control"), "private, no-cache");
        EXPECT_EQ(run_count(), before + (row.status == 200 ? 1 : 0)) << row.if_none_match;
        if (row.status == 304) {
            EXPECT_TRUE(answer.body.empty());
        }
    }
    // Whoever may not see the track never learns the tag.
    EXPECT_EQ(get(token_of(stranger), tag).status, 404);

    // Without libwebp: JPEG under another tag.
    state.services->quality->set_tools({std::string(64, 'f'), false});
    const auto jpeg = get(token, tag);
    EXPECT_EQ(jpeg.status, 200);
    EXPECT_EQ(jpeg.headers.get("content-type"), "image/jpeg");
    EXPECT_EQ(jpeg.headers.get("etag"), "\"84c3e8ff48bd643e99514fafc305bb5f\"");

    // A missing file is 503 and gives both permits back.
    std::filesystem::rename(root / (track.to_string() + ".flac"), root / "moved.flac");
    EXPECT_EQ(get(token).status, 503);
    std::filesystem::rename(root / "moved.flac", root / (track.to_string() + ".flac"));
    EXPECT_EQ(get(token).status, 200);
    cat.set_available(track, false);
    EXPECT_EQ(get(token, tag).status, 404);
}

TEST_F(SpectrogramRoutes, GatesRefuseWithoutWaiting) {
    test::write_file(hold(), "");
    // Parallelism 1: two drawings on the server at once.
    std::vector<std::thread> drawings;
    std::atomic<int> drawn{0};
    for (const Uuid& account : {owner, manager}) {
        drawings.emplace_back([this, &drawn, token = token_of(account)] {
            if (get(token).status == 200) {
                ++drawn;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::size_t expected = drawings.size();
        while (run_count() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The owner's second drawing, of any track: the account's gate.
    const auto busy = get(token_of(owner));
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.headers.get("retry-after"), "2");
    EXPECT_EQ(busy.body,
              R"({"code":"too_many_requests","message":"The previous request is still running"})");
    // A third account: the server's gate, and the account's permit is given back.
    EXPECT_EQ(get(token_of(listener)).status, 429);
    EXPECT_EQ(state.services->quality->spectrogram_per_account(listener)->available(), 1u);
    // A revalidation takes no gate.
    EXPECT_EQ(get(token_of(listener), "\"8a8a42afeddc6d2f081d8c2f77edff35\"").status, 304);
    std::filesystem::remove(hold());
    for (auto& drawing : drawings) {
        drawing.join();
    }
    EXPECT_EQ(drawn.load(), 2);
    EXPECT_EQ(get(token_of(listener)).status, 200);
    EXPECT_EQ(state.services->quality->spectrogram_permits.available(), 2u);
}

} // namespace
} // namespace tarnwick::browse_test
