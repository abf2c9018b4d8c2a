// The canvas and music-video routes of the media table, in-process: placing and removing a
// canvas with its refusals, serving by hash and by track to members, entity tags and ranges,
// and tickets of each kind.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "api/in_process_api.hpp"

#include "auth/instance_key.hpp"
#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "http/body.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// The bytes of a file answer (the whole announced part of it).
std::string file_bytes(const Response& response) {
    if (response.kind != Response::Kind::File || !response.file) {
        return "<not a file>";
    }
    std::string bytes(response.file->length(), '\0');
    const auto got = ::pread(response.file->fd(), bytes.data(), bytes.size(),
                             static_cast<off_t>(response.file->offset()));
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

std::string header(const Response& response, std::string_view name) {
    return std::string(response.headers.get(name).value_or("<none>"));
}

bool bodiless(const Response& response) {
    return response.kind == Response::Kind::Plain && response.body.empty();
}

class CanvasRoutes : public InProcessApi {
protected:
    static void SetUpTestSuite() {
        videos = new storage::testing::TempDir();
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:rate=10:duration=1 "
            "-c:v libx264 -pix_fmt yuv420p '" +
            (videos->path() / "c.mp4").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete videos;
        videos = nullptr;
    }

    void SetUp() override {
        InProcessApi::SetUp();
        create_admin();
        root = sign_in("root", "phone").token;
        add_admin_library();
        fs::create_directories(music);
        exec("UPDATE library SET accepts_canvas = 1, root_path = '" + music.string() + "'");
        add_track(kA, "a.flac");
        add_track(kB, "b.flac");
        dora = add_dora();
        exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
             std::string(kLibrary) + "', '00000000-0000-4000-8000-0000000000d0', 'listener', 1)");
        stranger_account();
        state.instance_key = auth::load_or_create_instance_key(dir / "instance.key");
        state.stream_ticket_ttl = std::chrono::milliseconds(3600000);
        state.canvas_body_limit = 4194304;
        state.services->canvas_dir = dir / "canvas";
        state.services->ffprobe_path = "ffprobe";
        state.services->canvas_max_duration_secs = 15;
        state.services->canvas_library_quota_bytes = 1073741824;
        app = api::build(api::FrontOptions{}, api::route_context(state));
        clip = core::read_whole_file(videos->path() / "c.mp4", 1 << 20);
        hash = core::extract::hash_bytes(clip);
    }

    void exec(const std::string& sql) { state.db->acquire()->exec(sql); }

    void add_track(std::string_view id, std::string_view path) {
        exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "VALUES ('" +
             std::string(id) + "', '" + std::string(kLibrary) + "', '" + std::string(path) +
             "', 1, 1, '" + std::string(64, 'a') + "', '" + std::string(64, 'b') +
             "', 'T', 1000, 1, 1, 1)");
    }

    // Sam: an account with no membership.
    void stranger_account() {
        exec("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
             "updated_at) VALUES ('00000000-0000-4000-8000-0000000000e0', 'sam', (SELECT "
             "password_hash FROM account WHERE username = 'root'), 'user', 0, 1, 1)");
        sam = login("sam");
    }

    Response put(const std::string& credential, std::string_view track, std::string body,
                 Headers extra = {}) {
        return as(credential, "PUT", "/api/v2/tracks/" + std::string(track) + "/canvas",
                  std::move(body), std::move(extra));
    }

    static storage::testing::TempDir* videos;
    fs::path music = dir / "music";
    std::string root;
    std::string dora;
    std::string sam;
    std::string clip;
    std::string hash;
};

storage::testing::TempDir* CanvasRoutes::videos = nullptr;

TEST_F(CanvasRoutes, APlacedCanvasIsServedByHashByTrackAndByTicket) {
    const std::string device = sign_in("root", "tablet").device;
    const auto placed = put(root, kA, clip, {{"x-tarnwick-device-id", device}});
    ASSERT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(placed.body, R"({"url":"/api/v2/canvas/)" + hash + R"(","hash":")" + hash +
                               R"(","format":"mp4","byte_size":)" + std::to_string(clip.size()) +
                               "}");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_id = '" + std::string(kA) +
                    "' AND origin_device_id = '" + device + "'"),
              1);

    const auto by_hash = as(dora, "GET", "/api/v2/canvas/" + hash);
    ASSERT_EQ(by_hash.status, 200);
    EXPECT_EQ(header(by_hash, "content-type"), "video/mp4");
    EXPECT_EQ(header(by_hash, "cache-control"), "private, max-age=31536000, immutable");
    EXPECT_EQ(header(by_hash, "etag"), "\"" + hash + "\"");
    EXPECT_EQ(file_bytes(by_hash), clip);

    const auto unchanged =
        as(dora, "GET", "/api/v2/canvas/" + hash, {}, {{"if-none-match", "\"" + hash + "\""}});
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(bodiless(unchanged));
    EXPECT_EQ(header(unchanged, "etag"), "\"" + hash + "\"");

    const auto part = as(dora, "GET", "/api/v2/canvas/" + hash, {}, {{"range", "bytes=0-99"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(header(part, "content-range"), "bytes 0-99/" + std::to_string(clip.size()));
    EXPECT_EQ(file_bytes(part), clip.substr(0, 100));

    const auto by_track = as(dora, "GET", "/api/v2/tracks/" + std::string(kA) + "/canvas");
    ASSERT_EQ(by_track.status, 200);
    EXPECT_EQ(header(by_track, "cache-control"), "private, no-cache");
    EXPECT_EQ(header(by_track, "etag"), "\"" + hash + "\"");
    EXPECT_EQ(file_bytes(by_track), clip);

    const auto minted = as(dora, "POST", "/api/v2/tracks/" + std::string(kA) + "/canvas-ticket");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const auto url = member(minted.body, "url");
    ASSERT_TRUE(url.starts_with("/api/v2/canvas-stream/")) << url;
    const auto played = call("GET", url);
    EXPECT_EQ(played.status, 200);
    EXPECT_EQ(file_bytes(played), clip);
    // A canvas ticket opens nothing on the other ticket routes.
    const auto ticket = url.substr(std::string_view("/api/v2/canvas-stream/").size());
    EXPECT_EQ(call("GET", "/api/v2/clip-stream/" + ticket).status, 404);
    EXPECT_EQ(call("GET", "/api/v2/stream/" + ticket).status, 404);
    // Access is judged again at use: a member no more, the ticket plays nothing.
    exec("DELETE FROM library_member WHERE user_id = '00000000-0000-4000-8000-0000000000d0'");
    EXPECT_EQ(call("GET", url).status, 404);
}

TEST_F(CanvasRoutes, PlacingIsRefusedBodilessWithTheRightStatus) {
    exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
         std::string(kLibrary) + "', '00000000-0000-4000-8000-0000000000e0', 'manager', 1)");
    const auto token = as(root, "POST", "/api/v2/api-tokens", R"({"name":"r","scopes":["read"]})");
    ASSERT_EQ(token.status, 201) << token.body;
    const auto read_only = member(token.body, "secret");
    struct Case {
        std::string name;
        Response answer;
        int status;
    };
    const std::vector<Case> cases = {
        {"no credential", call("PUT", "/api/v2/tracks/" + std::string(kA) + "/canvas", clip), 401},
        {"bad credential", put("nonsense", kA, clip), 401},
        {"read-only scope", put(read_only, kA, clip), 403},
        {"listener", put(dora, kA, clip), 404},
        {"unknown track", put(root, "00000000-0000-4000-8000-0000000000ff", clip), 404},
        {"a text file", put(root, kA, "plain words\n"), 422},
        {"manager", put(sam, kB, clip), 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(bodiless(c.answer)) << c.name << ": " << c.answer.body;
        }
    }
    EXPECT_EQ(as(read_only, "DELETE", "/api/v2/tracks/" + std::string(kB) + "/canvas").status, 403);
    exec("UPDATE library SET accepts_canvas = 0");
    const auto closed = put(root, kA, clip);
    EXPECT_EQ(closed.status, 409);
    EXPECT_TRUE(bodiless(closed));
    // The front's refusals come before the handler.
    const auto bad_id = put(root, "not-a-uuid", clip);
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL: ")) << bad_id.body;
    EXPECT_EQ(
        call("PUT", "/api/v2/tracks/" + std::string(kA) + "/canvas", std::string(4194305, 'x'))
            .status,
        413);
    EXPECT_EQ(put(root, kA, std::string(4194304, 'x')).status, 409);
}

TEST_F(CanvasRoutes, ServingAnswersMembersOnly) {
    ASSERT_EQ(put(root, kA, clip).status, 200);
    const std::string by_track = "/api/v2/tracks/" + std::string(kA) + "/canvas";
    struct Case {
        std::string name;
        std::string credential;
        std::string path;
        int status;
    };
    const std::vector<Case> cases = {
        {"member by hash", dora, "/api/v2/canvas/" + hash, 200},
        {"stranger by hash", sam, "/api/v2/canvas/" + hash, 404},
        {"stranger by track", sam, by_track, 404},
        {"stranger's ticket", sam, by_track + "-ticket", 404},
        {"no credential", "", "/api/v2/canvas/" + hash, 401},
        {"upper-case hash", dora, "/api/v2/canvas/" + std::string(64, 'A'), 404},
        {"short hash", dora, "/api/v2/canvas/" + hash.substr(1), 404},
        {"unknown hash", dora, "/api/v2/canvas/" + std::string(64, 'f'), 404},
        {"track without canvas", dora, "/api/v2/tracks/" + std::string(kB) + "/canvas", 404},
        {"ticket of track without canvas", dora,
         "/api/v2/tracks/" + std::string(kB) + "/canvas-ticket", 404},
        {"forged ticket", "", "/api/v2/canvas-stream/" + std::string(92, 'A'), 404},
    };
    for (const auto& c : cases) {
        const std::string method = c.path.ends_with("-ticket") ? "POST" : "GET";
        const auto answer =
            c.credential.empty() ? call(method, c.path) : as(c.credential, method, c.path);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(bodiless(answer)) << c.name;
        }
    }
    // A matching tag is answered without the file: it is not even looked for.
    fs::remove(dir / "canvas" / (hash + ".mp4"));
    EXPECT_EQ(as(dora, "GET", "/api/v2/canvas/" + hash, {}, {{"if-none-match", "\"" + hash + "\""}})
                  .status,
              304);
    EXPECT_EQ(as(dora, "GET", "/api/v2/canvas/" + hash).status, 404);
}

TEST_F(CanvasRoutes, RemovalTakesTheCanvasAwayOnce) {
    ASSERT_EQ(put(root, kA, clip).status, 200);
    const std::string path = "/api/v2/tracks/" + std::string(kA) + "/canvas";
    EXPECT_EQ(as(dora, "DELETE", path).status, 404);
    EXPECT_EQ(as(root, "DELETE", path).status, 204);
    EXPECT_EQ(as(root, "DELETE", path).status, 404);
    EXPECT_FALSE(fs::exists(dir / "canvas" / (hash + ".mp4")));
    EXPECT_EQ(as(root, "GET", "/api/v2/canvas/" + hash).status, 404);
}

TEST_F(CanvasRoutes, ClipsAreServedFromTheLibraryToMembers) {
    std::ofstream(music / "a.mp4", std::ios::binary) << clip;
    exec("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
         "byte_size, modified_at) VALUES ('" +
         std::string(kA) + "', '" + std::string(kLibrary) + "', 'a.mp4', 'mp4', 'sibling', " +
         std::to_string(clip.size()) + ", 1)");
    exec("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
         "byte_size, modified_at) VALUES ('" +
         std::string(kB) + "', '" + std::string(kLibrary) + "', '../escape.mp4', 'mp4', " +
         "'sibling', 1, 1)");
    const std::string path = "/api/v2/tracks/" + std::string(kA) + "/clip";
    const auto whole = as(dora, "GET", path);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(header(whole, "content-type"), "video/mp4");
    EXPECT_EQ(file_bytes(whole), clip);
    const auto part = as(dora, "GET", path, {}, {{"range", "bytes=10-19"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(file_bytes(part), clip.substr(10, 10));
    EXPECT_EQ(as(sam, "GET", path).status, 404);
    EXPECT_EQ(as(sam, "POST", path + "-ticket").status, 404);
    EXPECT_EQ(call("GET", path).status, 401);
    // A stored path that leaves the library serves nothing.
    EXPECT_EQ(as(dora, "GET", "/api/v2/tracks/" + std::string(kB) + "/clip").status, 404);

    const auto minted = as(dora, "POST", path + "-ticket");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const auto url = member(minted.body, "url");
    ASSERT_TRUE(url.starts_with("/api/v2/clip-stream/")) << url;
    EXPECT_EQ(file_bytes(call("GET", url)), clip);
    const auto ticket = url.substr(std::string_view("/api/v2/clip-stream/").size());
    EXPECT_EQ(call("GET", "/api/v2/canvas-stream/" + ticket).status, 404);
    exec("UPDATE track SET is_available = 0 WHERE id = '" + std::string(kA) + "'");
    EXPECT_EQ(call("GET", url).status, 404);
}

} // namespace
} // namespace tarnwick::test
