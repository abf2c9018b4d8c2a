#include "api/in_process_api.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

class SmartPlaylistRoutes : public test::InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        session = admin_session();
        // One library of the administrator with two tracks.
        add_admin_library();
        auto conn = state.db->acquire();
        conn->exec("INSERT INTO track (id, library_id, relative_path, file_size, "
                   "file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, "
                   "created_at, updated_at) VALUES "
                   "('00000000-0000-4000-8000-0000000000a2', "
                   "'00000000-0000-4000-8000-000000000001', 'b.FLAC', 1, 1, printf('%064d', 1), "
                   "printf('%064d', 1), 'Bee', 2000, 1, 1, 1), "
                   "('00000000-0000-4000-8000-0000000000a1', "
                   "'00000000-0000-4000-8000-000000000001', 'a.mp3', 1, 1, printf('%064d', 2), "
                   "printf('%064d', 2), 'ant', 3000, 1, 1, 1)");
    }

    http::Response authed(std::string method, std::string path, std::string body = {}) {
        return call(std::move(method), std::move(path), std::move(body), bearer(session));
    }

    std::string session;
};

TEST_F(SmartPlaylistRoutes, InputsAreRefusedInPlainTextBeforeTheCredential) {
    const struct {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string starts;
    } cases[] = {
        {"GET", "/api/v2/smart-playlists/xyz", "", 400, "Invalid URL: playlist_id: "},
        {"DELETE", "/api/v2/smart-playlists/xyz", "", 400, "Invalid URL: playlist_id: "},
        {"GET", "/api/v2/smart-playlists?include_public=yes", "", 400,
         "Failed to deserialize query string: "},
        {"GET", "/api/v2/smart-playlists?include_public=1", "", 400,
         "Failed to deserialize query string: "},
        {"POST", "/api/v2/smart-playlists/preview", R"({"rules":)", 400,
         "Failed to parse the request body as JSON"},
        {"POST", "/api/v2/smart-playlists/preview", R"({"other":1})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `rules`"},
        {"POST", "/api/v2/smart-playlists", R"({"name":"x","public":null,"rules":{}})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", "/api/v2/smart-playlists", R"({"name":"x"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `rules`"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
    }
    EXPECT_EQ(call("POST", "/api/v2/smart-playlists/preview", R"({"rules":{}})").status, 401);
    EXPECT_EQ(call("GET", "/api/v2/smart-playlists?include_public=true").status, 401);
}

TEST_F(SmartPlaylistRoutes, RefusedRulesAnswerWithTheirPath) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"rules":{"match":null}})",
         R"({"code":"invalid_rules","message":"must be \"all\" or \"any\"","at":"match"})"},
        {R"({"rules":null})",
         R"({"code":"invalid_rules","message":"must be an object","at":"rules"})"},
        {R"({"rules":"all"})",
         R"({"code":"invalid_rules","message":"must be an object","at":"rules"})"},
        {R"({"rules":{"conditions":[{"field":"year","operator":"contains","value":1990}]}})",
         R"({"code":"invalid_rules","message":"does not apply to this field","at":"conditions[0].operator"})"},
    };
    for (const auto& [body, expected] : cases) {
        const auto answer = authed("POST", "/api/v2/smart-playlists/preview", body);
        EXPECT_EQ(answer.status, 422);
        EXPECT_EQ(answer.body, expected);
    }
    // Rules are judged before the name.
    const auto create =
        authed("POST", "/api/v2/smart-playlists", R"({"name":" ","rules":{"limit":0}})");
    EXPECT_EQ(create.status, 422);
    EXPECT_EQ(member(create.body, "code"), "invalid_rules");
    const auto blank = authed("POST", "/api/v2/smart-playlists", R"({"name":" ","rules":{}})");
    EXPECT_EQ(blank.body, R"({"code":"validation_error","message":"The request is invalid"})");
}

TEST_F(SmartPlaylistRoutes, CreateReadListUpdateAndDelete) {
    const auto created = authed("POST", "/api/v2/smart-playlists",
                                R"({"name":" All ","comment":"  ","rules":{},"songs":[1]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = member(created.body, "id");
    EXPECT_NE(
        created.body.find(
            R"("name":"All","comment":null,"public":false,"rules":{"match":"all","conditions":[],"sort":null,"order":"asc","limit":null},"created_at":)"),
        std::string::npos)
        << created.body;
    EXPECT_NE(
        created.body.find(
            R"("song_count":2,"duration_ms":5000,"songs":[{"id":"00000000-0000-4000-8000-0000000000a1")"),
        std::string::npos)
        << created.body;

    // A listing carries no songs, and the counts the read-back showed.
    const auto listed = authed("GET", "/api/v2/smart-playlists");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.find("\"songs\""), std::string::npos);
    EXPECT_NE(listed.body.find(R"("song_count":2,"duration_ms":5000})"), std::string::npos)
        << listed.body;

    // An upper-case id addresses the same playlist; the preview's one-element array form.
    std::string upper = id;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto updated = authed(
        "PATCH", "/api/v2/smart-playlists/" + upper,
        R"({"public":null,"rules":{"conditions":[{"field":"format","operator":"is","value":"flac"}]}})");
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_NE(updated.body.find(R"("public":false)"), std::string::npos);
    EXPECT_NE(updated.body.find(R"("song_count":1,"duration_ms":2000,)"), std::string::npos);
    const auto preview = authed("POST", "/api/v2/smart-playlists/preview",
                                R"([{"limit":1,"sort":"title","order":"desc"}])");
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_TRUE(preview.body.starts_with(
        R"({"song_count":1,"duration_ms":2000,"songs":[{"id":"00000000-0000-4000-8000-0000000000a2")"))
        << preview.body;

    EXPECT_EQ(authed("GET", "/api/v2/smart-playlists/" + id).status, 200);
    const auto removed = authed("DELETE", "/api/v2/smart-playlists/" + id);
    EXPECT_EQ(removed.status, 204);
    EXPECT_TRUE(removed.body.empty());
    const auto again = authed("DELETE", "/api/v2/smart-playlists/" + id);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, R"({"code":"not_found","message":"Resource not found"})");
    EXPECT_EQ(authed("GET", "/api/v2/smart-playlists/" + id).status, 404);
    EXPECT_EQ(authed("GET", "/api/v2/smart-playlists?include_public=false").body, "[]");
}

TEST_F(SmartPlaylistRoutes, AnEvaluationPastItsBudgetAnswers503AndTheSaveStays) {
    // Enough tracks for the statement to reach the handler's first call.
    state.db->acquire()->exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200) "
        "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
        "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
        "SELECT printf('00000000-0000-4000-8000-%012d', 1000 + x), "
        "'00000000-0000-4000-8000-000000000001', x || '.flac', 1, 1, printf('%064d', x), "
        "printf('%064d', x), 't' || x, 1000, 1, 1, 1 FROM n");
    state.services->smart_playlists->step_budget = 1000;
    const auto created = authed("POST", "/api/v2/smart-playlists", R"({"name":"x","rules":{}})");
    EXPECT_EQ(created.status, 503);
    EXPECT_EQ(created.body, R"({"code":"evaluation_budget","message":"These rules take more work )"
                            R"(to evaluate than this server allows"})");
    const auto listed = authed("GET", "/api/v2/smart-playlists");
    EXPECT_NE(listed.body.find(R"("name":"x")"), std::string::npos);
    EXPECT_EQ(authed("POST", "/api/v2/smart-playlists/preview", R"({"rules":{}})").status, 503);
}

} // namespace
} // namespace tarnwick
