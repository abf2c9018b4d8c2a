// The library folder routes in process: what is refused before the caller is known, the
// answers' statuses and bodies, and the listener's view.
#include "api/browse_fixture.hpp"

#include <boost/json.hpp>

namespace tarnwick::browse_test {
namespace {

class FolderRoutes : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        library = cat.library("Music", owner);
        cat.member(library, listener, "listener");
        owner_token = token_of(owner);
        listener_token = token_of(listener);
        base = "/api/v2/libraries/" + library.to_string();
    }

    // A JSON request: every route here but the reads takes a JSON body.
    http::Response send(std::string method, std::string target, std::string body,
                        const std::string& token) {
        return call(std::move(method), std::move(target), token, std::move(body),
                    "application/json");
    }

    std::string create(const std::string& body, int status = 201) {
        const auto answer = send("POST", base + "/folders", body, owner_token);
        EXPECT_EQ(answer.status, status) << body << ": " << answer.body;
        if (answer.status != 201) {
            return {};
        }
        return std::string(boost::json::parse(answer.body).at("id").as_string());
    }

    static std::string ids_body(const std::vector<Uuid>& ids, const std::string& folder) {
        std::string body = "{\"track_ids\":[";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            body += (i ? ",\"" : "\"") + ids[i].to_string() + "\"";
        }
        return body + "],\"folder_id\":" + folder + "}";
    }

    static std::string quoted(const std::string& id) { return "\"" + id + "\""; }

    Uuid owner, listener, library;
    std::string owner_token, listener_token, base;
};

constexpr std::string_view kNotFound = R"({"code":"not_found","message":"Resource not found"})";
constexpr std::string_view kInvalid =
    R"({"code":"validation_error","message":"The request is invalid"})";

TEST_F(FolderRoutes, CreateAnswers201WithTheFolderAndRefusals) {
    const auto created = send("POST", base + "/folders", R"({"name":"  Rock "})", owner_token);
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id(boost::json::parse(created.body).at("id").as_string());
    EXPECT_EQ(created.body,
              R"({"id":")" + id + R"(","parent_id":null,"name":"Rock","track_count":0})");
    EXPECT_EQ(created.headers.get("content-type"), "application/json");

    const auto conflict = send("POST", base + "/folders", R"({"name":"rock"})", owner_token);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body,
              R"({"code":"conflict","message":"The request conflicts with existing state"})");
    const auto child =
        send("POST", base + "/folders", R"({"name":"Été","parent_id":")" + id + "\"}", owner_token);
    EXPECT_EQ(child.status, 201);
    EXPECT_EQ(boost::json::parse(child.body).at("parent_id").as_string(), id);

    // The name rule comes before any lookup, even of a library that does not exist.
    const auto long_name = send("POST", "/api/v2/libraries/" + Uuid::v4().to_string() + "/folders",
                                R"({"name":")" + std::string(121, 'x') + "\"}", owner_token);
    EXPECT_EQ(long_name.status, 422);
    EXPECT_EQ(long_name.body, kInvalid);
    const auto listener_try = send("POST", base + "/folders", R"({"name":"Mine"})", listener_token);
    EXPECT_EQ(listener_try.status, 404);
    EXPECT_EQ(listener_try.body, kNotFound);
}

// Path, query and body refusals are plain text and come before the credential.
TEST_F(FolderRoutes, MalformedInputIsRefusedBeforeAuthentication) {
    const struct {
        const char* method;
        std::string target;
        std::string body;
        int status;
        std::string_view starts;
    } cases[] = {
        {"PATCH", "/api/v2/folders/xyz", "{}", 400, "Invalid URL: folder_id: UUID parsing failed"},
        {"DELETE", "/api/v2/folders/xyz", "", 400, "Invalid URL: folder_id: UUID parsing failed"},
        {"GET", "/api/v2/libraries/xyz/folders", "", 400,
         "Invalid URL: library_id: UUID parsing failed"},
        {"POST", base + "/folders", R"({"name":1})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"POST", base + "/folders", R"({"name":"a","parent_id":"nope"})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PATCH", "/api/v2/folders/" + Uuid::v4().to_string(), R"({"name":"a","name":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PUT", base + "/placements", R"({"folder_id":null})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"PUT", base + "/placements", R"({"track_ids":[)", 400,
         "Failed to parse the request body as JSON"},
        {"PUT", base + "/placements", R"({"track_ids":[)" + std::string(25100, ' ') + "]}", 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"GET", base + "/folders/unfiled/tracks?limit=ten", "", 400,
         "Failed to deserialize query string"},
    };
    for (const auto& c : cases) {
        const auto answer = send(c.method, c.target, c.body, "");
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
        EXPECT_TRUE(answer.headers.get("content-type").value_or("").starts_with("text/plain"));
    }
    // The body limit of placements is 25,024 bytes: one byte more is refused.
    const std::string at_limit = R"({"track_ids":[)" + std::string(25024 - 16, ' ') + "]}";
    ASSERT_EQ(at_limit.size(), 25024u);
    EXPECT_EQ(send("PUT", base + "/placements", at_limit, owner_token).status, 200);
    EXPECT_EQ(send("PUT", base + "/placements", at_limit + " ", owner_token).status, 413);
    EXPECT_EQ(send("GET", base + "/folders", "", "").status, 401);
}

TEST_F(FolderRoutes, PlacementsTreeTracksAndDelete) {
    std::vector<Uuid> tracks;
    for (const char* title : {"c", "a", "b"}) {
        tracks.push_back(cat.track(library, TrackSpec{.title = title}));
    }
    const Uuid gone = cat.track(library, TrackSpec{.title = "gone", .available = false});
    cat.track(library, TrackSpec{.title = "loose"});
    const std::string rock = create(R"({"name":"Rock"})");
    create(R"({"name":"Disc 10"})");
    create(R"({"name":"Disc 2"})");

    const auto placed =
        send("PUT", base + "/placements", ids_body(tracks, quoted(rock)), owner_token);
    EXPECT_EQ(placed.status, 200);
    EXPECT_EQ(placed.body, R"({"placed":3})");
    auto with_gone = tracks;
    with_gone.push_back(gone);
    const auto refused =
        send("PUT", base + "/placements", ids_body(with_gone, "null"), owner_token);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, kNotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_placement"), 3);
    const auto too_many = send("PUT", base + "/placements",
                               ids_body(std::vector<Uuid>(501, tracks[0]), "null"), owner_token);
    EXPECT_EQ(too_many.status, 422);
    EXPECT_EQ(too_many.body, kInvalid);

    for (const auto& token : {owner_token, listener_token}) {
        const auto tree = get_json(base + "/folders", token);
        EXPECT_EQ(members(tree.at("folders"), "name"),
                  (std::vector<std::string>{"Disc 2", "Disc 10", "Rock"}));
        EXPECT_EQ(members(tree.at("folders"), "track_count"),
                  (std::vector<std::string>{"0", "0", "3"}));
        EXPECT_EQ(tree.at("unfiled_track_count").as_int64(), 1);
        const auto page = get_json(base + "/folders/" + rock + "/tracks", token);
        EXPECT_EQ(members(page, "title"), (std::vector<std::string>{"a", "b", "c"}));
    }
    EXPECT_EQ(members(get_json(base + "/folders/unfiled/tracks?limit=500&offset=0", owner_token),
                      "title"),
              std::vector<std::string>{"loose"});

    const struct {
        std::string folder;
        std::string query;
        int status;
    } pages[] = {
        {"UNFILED", "", 404},
        {"unfiled", "?limit=501", 422},
        {"unfiled", "?offset=-1", 422},
        {"nothing", "?limit=0", 404},
        {Uuid::v4().to_string(), "", 404},
    };
    for (const auto& p : pages) {
        const auto answer =
            call("GET", base + "/folders/" + p.folder + "/tracks" + p.query, listener_token);
        EXPECT_EQ(answer.status, p.status) << p.folder << p.query << ": " << answer.body;
    }

    const auto removed = send("DELETE", "/api/v2/folders/" + rock, "", owner_token);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, R"({"unfiled":3})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_placement"), 0);
    EXPECT_EQ(send("DELETE", "/api/v2/folders/" + rock, "", owner_token).status, 404);
}

TEST_F(FolderRoutes, MovesAndRenames) {
    const std::string rock = create(R"({"name":"Rock"})");
    const std::string child = create(R"({"name":"Child","parent_id":")" + rock + "\"}");
    const auto cycle =
        send("PATCH", "/api/v2/folders/" + rock, R"({"parent_id":")" + child + "\"}", owner_token);
    EXPECT_EQ(cycle.status, 422);
    EXPECT_EQ(cycle.body, kInvalid);
    const auto renamed =
        send("PATCH", "/api/v2/folders/" + rock, R"({"name":"ROCK"})", owner_token);
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body,
              R"({"id":")" + rock + R"(","parent_id":null,"name":"ROCK","track_count":0})");
    const auto to_root =
        send("PATCH", "/api/v2/folders/" + child, R"({"parent_id":null})", owner_token);
    EXPECT_EQ(to_root.status, 200);
    EXPECT_TRUE(boost::json::parse(to_root.body).at("parent_id").is_null());
    EXPECT_EQ(send("PATCH", "/api/v2/folders/" + child, "{}", listener_token).status, 404);
    EXPECT_EQ(send("DELETE", "/api/v2/folders/" + child, "", listener_token).status, 404);
}

} // namespace
} // namespace tarnwick::browse_test
