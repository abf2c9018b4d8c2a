// The attention and credit-decision routes in process: one table of requests (path, query,
// body, credential, role) to status in the order the checks run, the front's refusals answered
// without any database, and the forms of the answers.
#include "api/browse_fixture.hpp"

namespace tarnwick::browse_test {
namespace {

class AttentionRoutes : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        manager = cat.account("manager");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        library = cat.library("Music", owner);
        cat.member(library, manager, "manager");
        cat.member(library, listener, "listener");
        joined = cat.artist(library, "Ann Vale, Ben Moor");
        single = cat.artist(library, "Ben Moor");
        TrackSpec spec;
        spec.title = "Duet";
        const Uuid track = cat.track(library, spec);
        cat.credit(library, track, joined, "artist", 0);
        base = "/api/v2/libraries/" + library.to_string();
    }

    Uuid owner, manager, listener, stranger, library, joined, single;
    std::string base;
};

struct Row {
    std::string name;
    std::string method;
    std::string target; // after the library's path, or a whole path when it starts with "/x"
    std::string body;
    std::string content_type;
    std::string caller; // "", "owner", "manager", "listener", "stranger", "read"
    int status;
    std::string starts; // the answer's beginning, when not empty
};

TEST_F(AttentionRoutes, RequestsToStatusInTheOrderOfTheChecks) {
    const std::string split = R"({"artist_id":")" + joined.to_string() + R"(","decision":"split"})";
    const std::string keep_single =
        R"({"artist_id":")" + single.to_string() + R"(","decision":"keep"})";
    const std::string not_found = R"({"code":"not_found","message":"Resource not found"})";
    const std::string bad_decision =
        "/api/v2/libraries/" + library.to_string() + "/credit-decisions/" + Uuid::v4().to_string();
    // The front answers these before any credential or database is looked at.
    const std::vector<Row> front = {
        {"summary, bad path", "GET", "/x/api/v2/libraries/xyz/attention", "", "", "", 400, ""},
        {"tracks, no category", "GET", "/attention/tracks", "", "", "", 400,
         "Failed to deserialize query string: missing field `category`"},
        {"tracks, bad offset", "GET", "/attention/tracks?category=missing_year&offset=x", "", "",
         "", 400, ""},
        {"tracks, offset past i64", "GET",
         "/attention/tracks?category=missing_year&offset=9223372036854775808", "", "", "", 400, ""},
        {"decision, bad id", "DELETE", "/credit-decisions/xyz", "", "", "", 400, "Invalid URL"},
        {"post, text/plain", "POST", "/credit-decisions", split, "text/plain", "", 415,
         "Expected request with `Content-Type: application/json`"},
        {"post, not JSON", "POST", "/credit-decisions", "{", "application/json", "", 400,
         "Failed to parse the request body as JSON"},
        {"post, Split", "POST", "/credit-decisions",
         R"({"artist_id":")" + joined.to_string() + R"(","decision":"Split"})", "application/json",
         "", 422, "Failed to deserialize the JSON body into the target type"},
        {"post, no artist", "POST", "/credit-decisions", R"({"decision":"keep"})",
         "application/json", "", 422, "Failed to deserialize the JSON body into the target type"},
    };
    state::AppState bare;
    const auto front_only = api::build(api::FrontOptions{}, api::route_context(bare));
    for (const auto& row : front) {
        const std::string target =
            row.target.starts_with("/x") ? row.target.substr(2) : base + row.target;
        auto request = test::api_request(row.method, target, row.body);
        if (!row.content_type.empty()) {
            request.headers.set("content-type", row.content_type);
        }
        const auto answer = front_only->handle(std::move(request));
        EXPECT_EQ(answer.status, row.status) << row.name << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(row.starts)) << row.name << ": " << answer.body;
    }

    const std::vector<Row> table = {
        {"summary, no credential", "GET", "/attention", "", "", "", 401, ""},
        {"summary, listener", "GET", "/attention", "", "", "listener", 404, not_found},
        {"summary, stranger", "GET", "/attention", "", "", "stranger", 404, not_found},
        {"summary, manager", "GET", "/attention", "", "", "manager", 200, "[{\"category\""},
        {"tracks, no credential, bogus", "GET", "/attention/tracks?category=bogus", "", "", "", 401,
         ""},
        {"tracks, listener, bogus", "GET", "/attention/tracks?category=bogus", "", "", "listener",
         422, ""},
        {"tracks, split_credits", "GET", "/attention/tracks?category=split_credits", "", "",
         "owner", 422, ""},
        {"tracks, upper case", "GET", "/attention/tracks?category=Missing_year", "", "", "owner",
         422, ""},
        {"tracks, blank around", "GET", "/attention/tracks?category=%20missing_year", "", "",
         "owner", 422, ""},
        {"tracks, stranger, limit 0", "GET", "/attention/tracks?category=missing_year&limit=0", "",
         "", "stranger", 422, ""},
        {"tracks, limit 501", "GET", "/attention/tracks?category=missing_year&limit=501", "", "",
         "owner", 422, ""},
        {"tracks, offset -1", "GET", "/attention/tracks?category=missing_year&offset=-1", "", "",
         "owner", 422, ""},
        {"tracks, listener", "GET", "/attention/tracks?category=missing_year", "", "", "listener",
         404, not_found},
        {"tracks, limit 500", "GET", "/attention/tracks?category=missing_year&limit=500&x=1", "",
         "", "owner", 200, "[{"},
        {"tracks, past the end", "GET", "/attention/tracks?category=missing_year&offset=1", "", "",
         "owner", 200, "[]"},
        {"credits, listener", "GET", "/attention/credits", "", "", "listener", 404, not_found},
        {"credits, read scope", "GET", "/attention/credits", "", "", "read", 200, "[{"},
        {"decisions, read scope", "GET", "/credit-decisions", "", "", "read", 200, "[]"},
        {"post, no credential", "POST", "/credit-decisions", split, "application/json", "", 401,
         ""},
        {"post, read scope", "POST", "/credit-decisions", split, "application/json", "read", 403,
         ""},
        {"post, listener", "POST", "/credit-decisions", split, "application/json", "listener", 404,
         not_found},
        {"post, not a candidate", "POST", "/credit-decisions", keep_single, "application/json",
         "owner", 422, R"({"code":"validation_error")"},
        {"post, unknown artist", "POST", "/credit-decisions",
         R"({"artist_id":")" + Uuid::v4().to_string() + R"(","decision":"keep"})",
         "application/json", "owner", 404, not_found},
        {"delete, read scope", "DELETE", "/x" + bad_decision, "", "", "read", 403, ""},
        {"delete, unknown", "DELETE", "/x" + bad_decision, "", "", "owner", 404, not_found},
        {"post, keep with a client's parts", "POST", "/credit-decisions",
         R"({"artist_id":")" + joined.to_string() + R"(","decision":"keep","parts":["x"]})",
         "application/json", "manager", 201, "{\"id\""},
        {"post, again", "POST", "/credit-decisions", split, "application/json", "owner", 409,
         R"({"code":"conflict")"},
    };
    const std::map<std::string, std::string> tokens = {
        {"owner", token_of(owner)},          {"manager", token_of(manager)},
        {"listener", token_of(listener)},    {"stranger", token_of(stranger)},
        {"read", token_of(owner, {"read"})},
    };
    for (const auto& row : table) {
        const std::string target =
            row.target.starts_with("/x") ? row.target.substr(2) : base + row.target;
        const auto answer =
            call(row.method, target, row.caller.empty() ? std::string() : tokens.at(row.caller),
                 row.body, row.content_type);
        EXPECT_EQ(answer.status, row.status) << row.name << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(row.starts)) << row.name << ": " << answer.body;
    }
    EXPECT_EQ(count("SELECT count(*) FROM artist_credit_decision WHERE parts IS NULL"), 1);
}

TEST_F(AttentionRoutes, AnswersTheirForms) {
    const std::string token = token_of(owner);
    const auto summary = get_json(base + "/attention", token);
    std::vector<std::string> words;
    for (const auto& entry : summary.as_array()) {
        words.push_back(std::string(entry.at("category").as_string()));
    }
    EXPECT_EQ(words, (std::vector<std::string>{
                         "split_credits", "missing_artist", "missing_album", "missing_year",
                         "missing_track_number", "missing_cover", "album_year_conflict",
                         "compilation_no_album_artist", "duplicate_track_number",
                         "track_number_gap", "probable_duplicate", "probable_fake_lossless"}));
    EXPECT_EQ(boost::json::serialize(summary.as_array()[0]),
              R"({"category":"split_credits","count":1})");

    const auto credits = call("GET", base + "/attention/credits", token);
    EXPECT_EQ(credits.body, R"([{"artist_id":")" + joined.to_string() +
                                R"(","name":"Ann Vale, Ben Moor","track_count":1,"fragments":[)"
                                R"({"name":"Ann Vale","artist_id":null,"album_count":0},)"
                                R"({"name":"Ben Moor","artist_id":null,"album_count":0}]}])");

    const auto page = get_json(base + "/attention/tracks?category=missing_album", token);
    ASSERT_EQ(page.as_array().size(), 1u);
    EXPECT_FALSE(page.as_array()[0].as_object().contains("duplicate_group"));
    EXPECT_EQ(page.as_array()[0].at("title").as_string(), "Duet");

    const auto created = call("POST", base + "/credit-decisions", token,
                              R"({"artist_id":")" + joined.to_string() + R"(","decision":"keep"})",
                              "application/json");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto record = boost::json::parse(created.body).as_object();
    EXPECT_FALSE(record.contains("parts"));
    EXPECT_EQ(record.at("decided_by").as_string(), "owner");
    const auto listing = call("GET", base + "/credit-decisions", token);
    EXPECT_EQ(listing.body, "[" + created.body + "]");
    EXPECT_EQ(call("GET", base + "/attention/credits", token).body, "[]");
    const std::string id(record.at("id").as_string());
    EXPECT_EQ(call("DELETE", base + "/credit-decisions/" + id, token).status, 204);
    EXPECT_EQ(call("DELETE", base + "/credit-decisions/" + id, token).status, 404);
}

} // namespace
} // namespace tarnwick::browse_test
