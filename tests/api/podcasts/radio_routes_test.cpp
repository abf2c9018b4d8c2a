// The radio station and podcast episode endpoints in-process: the refusals in their order
// (extraction before the credential), each account's own stations, and the managers' episode
// writes.

#include <gtest/gtest.h>

#include "api/in_process_api.hpp"

namespace tarnwick::test {
namespace {

constexpr std::string_view kMissing = "00000000-0000-4000-8000-000000000009";

class RadioRoutes : public InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        state.services->remote_artwork.enabled = false; // no image is fetched here
        auto& settings = state.services->podcasts->settings;
        settings.enabled = true;
        settings.folder = dir / "podcasts";
        admin = admin_session();
        listener = add_dora();
    }

    http::Response send(const std::string* credential, const std::string& method,
                        const std::string& path, const std::string& body,
                        const std::string& content_type) {
        auto request = api_request(method, path, body);
        if (!content_type.empty()) {
            request.headers.set("content-type", content_type);
        }
        if (credential) {
            request.headers.add("authorization", "Bearer " + *credential);
        }
        return app->handle(std::move(request));
    }

    std::string admin;
    std::string listener;
};

TEST_F(RadioRoutes, RefusalsComeInTheirOrder) {
    const std::string json = "application/json";
    const std::string good = R"({"name":"A","stream_url":"http://a/s"})";
    const std::string station = "/api/v2/radio-stations/" + std::string(kMissing);
    const struct {
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
        const std::string* credential;
        int status;
        std::string_view expected; // the body, when it is one of ours
    } cases[] = {
        {"GET", "/api/v2/radio-stations/nope", "", "", &listener, 400, {}},
        {"PUT", "/api/v2/radio-stations/nope", good, json, nullptr, 400, {}},
        {"PUT", station, good, "text/plain", nullptr, 415, {}},
        {"PUT", station, R"({"name":)", json, nullptr, 400, {}},
        {"PUT", station, R"({"name":"A"})", json, nullptr, 422, {}},
        {"POST",
         "/api/v2/radio-stations",
         R"({"name":"A","name":"B","stream_url":"x"})",
         json,
         nullptr,
         422,
         {}},
        {"POST",
         "/api/v2/radio-stations",
         R"({"name":"A","stream_url":"x","image_url":5})",
         json,
         nullptr,
         422,
         {}},
        {"POST", "/api/v2/radio-stations", good, json, nullptr, 401, {}},
        {"GET", "/api/v2/radio-stations", "", "", nullptr, 401, {}},
        {"PUT", station, good, json, &listener, 404, kNotFound},
        {"DELETE", station, "", "", &listener, 404, kNotFound},
        {"POST", "/api/v2/radio-stations", R"({"name":" ","stream_url":"http://a/s"})", json,
         &listener, 422, kValidation},
        {"POST", "/api/v2/radio-stations", R"({"name":"A","stream_url":"ftp://x"})", json,
         &listener, 422, kValidation},
        {"GET", "/api/v2/podcast-episodes/newest?count=abc", "", "", &listener, 400, {}},
        {"GET", "/api/v2/podcast-episodes/nope", "", "", &listener, 400, {}},
        {"GET", "/api/v2/podcast-episodes/" + std::string(kMissing), "", "", &listener, 404,
         kNotFound},
        {"POST", "/api/v2/podcast-episodes/" + std::string(kMissing) + "/download", "", "", &admin,
         404, kNotFound},
    };
    for (const auto& c : cases) {
        const auto answer = send(c.credential, c.method, c.path, c.body, c.content_type);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (!c.expected.empty()) {
            EXPECT_EQ(answer.body, c.expected) << c.method << " " << c.path << " " << c.body;
        }
    }
    EXPECT_EQ(send(&listener, "GET", "/api/v2/podcast-episodes/newest?count=abc", "", "").body,
              "Failed to deserialize query string: count: invalid digit found in string");
    EXPECT_EQ(count("SELECT COUNT(*) FROM radio_station"), 0);
}

TEST_F(RadioRoutes, EachAccountKeepsItsOwnStations) {
    const auto created =
        as(admin, "POST", "/api/v2/radio-stations",
           R"({"name":" Jazz ","stream_url":" HTTP://Example.ORG/s ",)"
           R"("homepage_url":"https://example.org/","image_url":"http://x/i.png"})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(member(created.body, "name"), "Jazz");
    EXPECT_EQ(member(created.body, "stream_url"), "HTTP://Example.ORG/s");
    EXPECT_NE(created.body.find(R"("artwork_hash":null)"), std::string::npos);
    const std::string path = "/api/v2/radio-stations/" + member(created.body, "id");

    EXPECT_EQ(as(listener, "GET", path).status, 404);
    EXPECT_EQ(as(listener, "GET", "/api/v2/radio-stations").body, "[]");
    const auto listed = as(admin, "GET", "/api/v2/radio-stations");
    EXPECT_TRUE(listed.body.starts_with(R"([{"id":")")) << listed.body;

    // Without image_url the image stays; without homepage_url the page goes.
    const auto kept = as(admin, "PUT", path, R"({"name":"Jazz","stream_url":"http://a/s"})");
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(member(kept.body, "image_url"), "http://x/i.png");
    EXPECT_NE(kept.body.find(R"("homepage_url":null)"), std::string::npos);
    const auto cleared =
        as(admin, "PUT", path, R"({"name":"Jazz","stream_url":"http://a/s","image_url":null})");
    EXPECT_NE(cleared.body.find(R"("image_url":null)"), std::string::npos);
    EXPECT_EQ(as(admin, "PUT", path, R"({"name":"Jazz","stream_url":"ftp://x"})").status, 422);

    EXPECT_EQ(as(listener, "DELETE", path).status, 404);
    EXPECT_EQ(as(admin, "DELETE", path).status, 204);
    EXPECT_EQ(as(admin, "GET", path).status, 404);
}

TEST_F(RadioRoutes, EpisodeWritesAreTheManagers) {
    auto conn = state.db->acquire();
    conn->exec("INSERT INTO podcast_channel (id, feed_url, title, status, created_by, created_at, "
               "updated_at) SELECT '00000000-0000-4000-8000-0000000000c1', 'http://f/', 'Show', "
               "'completed', id, 1, 1 FROM account WHERE username='root'");
    conn->exec("INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, status, "
               "published_at, created_at, updated_at) VALUES "
               "('00000000-0000-4000-8000-0000000000e1', '00000000-0000-4000-8000-0000000000c1', "
               "'g', 'One', 'http://10.0.0.1/e.mp3', 'new', 5, 1, 1)");
    const std::string path = "/api/v2/podcast-episodes/00000000-0000-4000-8000-0000000000e1";

    const auto read = as(listener, "GET", path);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(member(read.body, "status"), "new");
    EXPECT_EQ(as(listener, "GET", "/api/v2/podcast-episodes/newest?count=1000").body.front(), '[');

    EXPECT_EQ(as(listener, "POST", path + "/download").body, kNotFound);
    EXPECT_EQ(as(listener, "DELETE", path).body, kNotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_episode WHERE status='new'"), 1);

    EXPECT_EQ(as(admin, "POST", path + "/download").status, 202);
    EXPECT_EQ(member(as(admin, "GET", path).body, "status"), "downloading");
    EXPECT_EQ(as(admin, "DELETE", path).status, 204);
    EXPECT_EQ(member(as(admin, "GET", path).body, "status"), "deleted");
    EXPECT_EQ(as(admin, "GET", "/api/v2/podcast-episodes/newest").body, "[]");
}

} // namespace
} // namespace tarnwick::test
