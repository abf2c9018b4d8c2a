// The podcast channel endpoints in-process, with feeds from a local server: the order of the
// refusals, the managers' writes, what a listener reads, and podcasts switched off.

#include <gtest/gtest.h>

#include <mutex>

#include "api/in_process_api.hpp"
#include "remote/stub_http.hpp"

namespace tarnwick::test {
namespace {

class PodcastRoutes : public InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        auto& settings = state.services->podcasts->settings;
        settings.enabled = true;
        settings.allow_loopback = true; // the feeds come from this machine
        settings.folder = dir / "podcasts";
        admin = admin_session();
        listener = add_dora();
        stub = std::make_unique<StubHttp>([](const std::string& head) {
            if (head.starts_with("GET /missing")) {
                return http_reply(404, "gone");
            }
            if (head.starts_with("GET /entity")) {
                return StubReply{ok_feed("<!DOCTYPE rss [<!ENTITY e \"x\">]><rss/>")};
            }
            return StubReply{
                ok_feed("<rss><channel><title>Show</title><item><guid>g</guid><title>One</title>"
                        "<enclosure url=\"/e.mp3\"/></item></channel></rss>")};
        });
    }

    static std::string ok_feed(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    http::Response subscribe(const std::string& credential, const std::string& url) {
        return as(credential, "POST", "/api/v2/podcasts", R"({"url":")" + url + "\"}");
    }

    std::string admin;
    std::string listener;
    std::unique_ptr<StubHttp> stub;
};

TEST_F(PodcastRoutes, RefusalsComeInTheirOrder) {
    const struct {
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
        const std::string* credential;
        int status;
    } cases[] = {
        {"GET", "/api/v2/podcasts/nope", "", "", &listener, 400},
        {"DELETE", "/api/v2/podcasts/nope", "", "", &admin, 400},
        {"POST", "/api/v2/podcasts", "{}", "application/json", nullptr, 422},
        {"POST", "/api/v2/podcasts", R"({"url":"x"})", "text/plain", nullptr, 415},
        {"POST", "/api/v2/podcasts", R"({"url":)", "application/json", nullptr, 400},
        {"POST", "/api/v2/podcasts", R"({"url":"x"})", "application/json", nullptr, 401},
        {"GET", "/api/v2/podcasts", "", "", nullptr, 401},
        {"POST", "/api/v2/podcasts", R"({"url":"http://10.0.0.1/"})", "application/json", &listener,
         404},
        {"POST", "/api/v2/podcasts/refresh", "", "", &listener, 404},
        {"DELETE", "/api/v2/podcasts/00000000-0000-4000-8000-000000000009", "", "", &listener, 404},
        {"POST", "/api/v2/podcasts", R"({"url":"ftp://x/"})", "application/json", &admin, 422},
        {"POST", "/api/v2/podcasts", R"({"url":"http://u:p@11.0.0.1/"})", "application/json",
         &admin, 422},
        {"GET", "/api/v2/podcasts/00000000-0000-4000-8000-000000000009", "", "", &listener, 404},
    };
    for (const auto& c : cases) {
        auto request = api_request(c.method, c.path, c.body);
        if (!c.content_type.empty()) {
            request.headers.set("content-type", c.content_type);
        }
        if (c.credential) {
            request.headers.add("authorization", "Bearer " + *c.credential);
        }
        const auto answer = app->handle(std::move(request));
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (c.status == 404 && c.credential) {
            EXPECT_EQ(answer.body, kNotFound) << c.path;
        }
        if (c.status == 422 && c.credential) {
            EXPECT_EQ(answer.body, kValidation) << c.body;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_channel"), 0);
    EXPECT_EQ(stub->request_count(), 0u);
}

TEST_F(PodcastRoutes, ManagersSubscribeListenersRead) {
    const auto created = subscribe(admin, " " + stub->origin() + "/feed.xml ");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(member(created.body, "url"), stub->origin() + "/feed.xml");
    const std::string id = member(created.body, "id");
    EXPECT_NE(created.body.find(R"("episodes":[{)"), std::string::npos);

    const auto again = subscribe(admin, stub->origin() + "/feed.xml");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, kConflict);

    const std::pair<std::string, std::string> refusals[] = {
        {"/missing", "http_404"},
        {"/entity", "invalid_feed"},
    };
    for (const auto& [path, reason] : refusals) {
        const auto refused = subscribe(admin, stub->origin() + path);
        EXPECT_EQ(refused.status, 422);
        EXPECT_EQ(refused.body, R"({"code":"feed_rejected","message":"The feed could not be )"
                                R"(fetched or read","reason":")" +
                                    reason + "\"}");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_channel"), 1);

    const auto overview = as(listener, "GET", "/api/v2/podcasts");
    ASSERT_EQ(overview.status, 200);
    EXPECT_TRUE(overview.body.starts_with(R"({"enabled":true,"can_manage":false,"channels":[{)"))
        << overview.body;
    EXPECT_NE(overview.body.find(R"("url":null)"), std::string::npos);
    EXPECT_NE(overview.body.find(R"("image_url":null)"), std::string::npos);
    EXPECT_EQ(overview.body.find(R"("episodes")"), std::string::npos);
    EXPECT_NE(as(admin, "GET", "/api/v2/podcasts").body.find(R"("can_manage":true)"),
              std::string::npos);

    const auto one = as(listener, "GET", "/api/v2/podcasts/" + id);
    ASSERT_EQ(one.status, 200);
    EXPECT_NE(one.body.find(R"("title":"One")"), std::string::npos);
    EXPECT_NE(one.body.find(R"("position_ms":null)"), std::string::npos);

    EXPECT_EQ(as(admin, "POST", "/api/v2/podcasts/refresh").status, 202);
    EXPECT_EQ(as(admin, "DELETE", "/api/v2/podcasts/" + id).status, 204);
    EXPECT_EQ(as(admin, "GET", "/api/v2/podcasts/" + id).status, 404);
}

TEST_F(PodcastRoutes, SwitchedOffNothingIsManaged) {
    state.services->podcasts->settings.enabled = false;
    const auto refused = subscribe(admin, stub->origin() + "/feed.xml");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(stub->request_count(), 0u);
    const auto overview = as(admin, "GET", "/api/v2/podcasts");
    EXPECT_EQ(overview.body, R"({"enabled":false,"can_manage":false,"channels":[]})");
}

} // namespace
} // namespace tarnwick::test
