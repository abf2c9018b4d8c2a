#include "api/in_process_api.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include "api/shares/share_json.hpp"
#include "auth/instance_key.hpp"
#include "config/ip_network.hpp"
#include "http/body.hpp"
#include "services/shares/shares.hpp"

namespace tarnwick {
namespace {

namespace bj = boost::json;

// The administrator's library with tracks a and b; Dora, another account outside it; the
// instance key the tokens are derived under.
class ShareRoutes : public test::InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        std::array<std::uint8_t, 32> key{};
        key.fill(3);
        state.instance_key =
            std::make_shared<const auth::InstanceKey>(std::span<const std::uint8_t, 32>(key));
        rebuild();
        session = admin_session();
        add_admin_library();
        for (const auto id : {kA, kB}) {
            state.db->acquire()->exec(
                "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
                "quick_hash, full_hash, title, duration_ms, is_available, created_at, "
                "updated_at) VALUES ('" +
                std::string(id) + "', '" + std::string(kLibrary) + "', '" + std::string(id) +
                ".mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), 'T', 3000, 1, 1, 1)");
        }
        dora = add_dora();
        const auto token =
            as(session, "POST", "/api/v2/api-tokens", R"({"name":"reader","scopes":["read"]})");
        reader = member(token.body, "secret");
        const auto unrestricted = as(session, "POST", "/api/v2/api-tokens", R"({"name":"all"})");
        everything = member(unrestricted.body, "secret");
    }

    void rebuild() { app = api::build(api::FrontOptions{}, api::route_context(state)); }

    // A request as it arrives through the ingress listener.
    http::Response through_ingress(std::string method, std::string path, std::string body) {
        auto request = test::api_request(std::move(method), std::move(path), std::move(body));
        request.headers.set("content-type", "application/json");
        request.headers.set("authorization", "Bearer " + session);
        request.context.ingress_path =
            std::make_shared<const std::string>("/api/hassio_ingress/abc");
        return app->handle(std::move(request));
    }

    std::string create(const std::string& body, Headers extra = {}) {
        const auto answer = as(session, "POST", "/api/v2/shares", body, std::move(extra));
        EXPECT_EQ(answer.status, 201) << answer.body;
        return member(answer.body, "id");
    }

    static std::string ids(std::size_t n, std::string_view id) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) {
            out += (i ? ",\"" : "\"") + std::string(id) + "\"";
        }
        return out + "]";
    }

    std::string session, dora, reader, everything;
};

TEST_F(ShareRoutes, RequestsAreAnsweredInTheirOrderOfChecks) {
    const std::string existing = create(R"({"track_ids":[")" + std::string(kA) + R"("]})");
    const std::string path = "/api/v2/shares/" + existing;
    const std::string other = "/api/v2/shares/00000000-0000-4000-8000-0000000000f1";
    const std::string plain = "Failed to deserialize the JSON body into the target type";
    enum class Who { Nobody, Admin, Reader, Everything, Dora };
    const struct {
        std::string method;
        std::string path;
        std::string body;
        Who who;
        Headers headers;
        int status;
        std::string starts;
    } cases[] = {
        {"PATCH", "/api/v2/shares/xyz", "{", Who::Nobody, {}, 400, "Invalid URL: share_id: "},
        {"DELETE", "/api/v2/shares/xyz", "", Who::Admin, {}, 400, "Invalid URL: share_id: "},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":)",
         Who::Nobody,
         {},
         400,
         "Failed to parse the request body as JSON"},
        {"POST", "/api/v2/shares", R"({"track_ids":"x"})", Who::Nobody, {}, 422, plain},
        {"POST",
         "/api/v2/shares",
         R"({"description":"x"})",
         Who::Nobody,
         {},
         422,
         plain + ": missing field `track_ids`"},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[],"max_visits":2.0})",
         Who::Admin,
         {},
         422,
         plain},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[],"track_ids":[]})",
         Who::Admin,
         {},
         422,
         plain},
        {"PATCH", path, R"({"clear":null})", Who::Admin, {}, 422, plain},
        {"PATCH", path, R"({"expires_at":"soon"})", Who::Admin, {}, 422, plain},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[]})",
         Who::Nobody,
         {},
         401,
         R"({"code":"unauthorized")"},
        {"GET", "/api/v2/shares", "", Who::Nobody, {}, 401, R"({"code":"unauthorized")"},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[]})",
         Who::Reader,
         {},
         403,
         R"({"code":"forbidden")"},
        {"PATCH", path, "{}", Who::Reader, {}, 403, R"({"code":"forbidden")"},
        {"DELETE", path, "", Who::Reader, {}, 403, R"({"code":"forbidden")"},
        {"GET", "/api/v2/shares", "", Who::Reader, {}, 200, "[{"},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[]})",
         Who::Admin,
         {{"x-tarnwick-operation-id", "nope"}},
         422,
         std::string(kValidation)},
        {"PATCH",
         path,
         "{}",
         Who::Admin,
         {{"x-tarnwick-device-id", "nope"}},
         422,
         std::string(kValidation)},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[]})",
         Who::Admin,
         {},
         422,
         std::string(kValidation)},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":)" + ids(401, kA) + "}",
         Who::Admin,
         {},
         422,
         std::string(kValidation)},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[")" + std::string(kA) + R"("],"max_visits":0})",
         Who::Admin,
         {},
         422,
         std::string(kValidation)},
        {"PATCH", path, R"({"max_visits":-2})", Who::Admin, {}, 422, std::string(kValidation)},
        {"PATCH",
         path,
         R"({"clear":["Max_visits"]})",
         Who::Admin,
         {},
         422,
         std::string(kValidation)},
        {"PATCH",
         path,
         R"({"clear":["description","url"]})",
         Who::Admin,
         {},
         422,
         std::string(kValidation)},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":[")" + std::string(kA) + R"("]})",
         Who::Dora,
         {},
         404,
         std::string(kNotFound)},
        {"PATCH", path, "{}", Who::Dora, {}, 404, std::string(kNotFound)},
        {"DELETE", path, "", Who::Dora, {}, 404, std::string(kNotFound)},
        {"PATCH", other, "{}", Who::Admin, {}, 404, std::string(kNotFound)},
        {"DELETE", other, "", Who::Admin, {}, 404, std::string(kNotFound)},
        {"PATCH",
         path,
         R"({"clear":["description","description"],"unknown":1})",
         Who::Everything,
         {},
         200,
         R"({"id":")" + existing + R"(","description":null,)"},
        {"POST",
         "/api/v2/shares",
         R"({"track_ids":)" + ids(400, kB) + "}",
         Who::Everything,
         {},
         201,
         R"({"id":")"},
    };
    for (const auto& c : cases) {
        Headers headers;
        switch (c.who) {
        case Who::Nobody:
            break;
        case Who::Admin:
            headers = bearer(session);
            break;
        case Who::Reader:
            headers = bearer(reader);
            break;
        case Who::Everything:
            headers = bearer(everything);
            break;
        case Who::Dora:
            headers = bearer(dora);
            break;
        }
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        const auto answer = call(c.method, c.path, c.body, headers);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.starts)) << c.body << " -> " << answer.body;
    }
    // Only the last creation was stored beside the first share.
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 2);
}

TEST_F(ShareRoutes, CreationAnswersTheAddressAndReplaysByOperationId) {
    const std::string op = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d07";
    const std::string body = R"({"track_ids":[")" + std::string(kA) + R"(",")" + std::string(kA) +
                             R"(",")" + std::string(kB) + R"("],"max_visits":1})";
    const auto first =
        as(session, "POST", "/api/v2/shares", body, {{"x-tarnwick-operation-id", op}});
    ASSERT_EQ(first.status, 201) << first.body;
    const auto created = bj::parse(first.body).as_object();
    const std::string url(created.at("url").as_string());
    ASSERT_TRUE(url.starts_with("http://tw.test/share/tws_")) << url;
    EXPECT_EQ(url.size(), 14 + 7 + services::shares::kTokenLength);
    EXPECT_EQ(bj::serialize(created.at("track_ids")), "[\"" + std::string(kA) + "\",\"" +
                                                          std::string(kA) + "\",\"" +
                                                          std::string(kB) + "\"]");
    EXPECT_TRUE(first.body.starts_with(R"({"id":")" + member(first.body, "id") + R"(","url":)"));
    const auto again =
        as(session, "POST", "/api/v2/shares", body, {{"x-tarnwick-operation-id", op}});
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_type = 'share'"), 1);
    const auto conflict =
        as(session, "POST", "/api/v2/shares", R"({"track_ids":[")" + std::string(kA) + R"("]})",
           {{"x-tarnwick-operation-id", op}});
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body, kConflict);

    // Listings and amendments never carry the address.
    const auto listed = as(session, "GET", "/api/v2/shares");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.find("\"url\""), std::string::npos);
    EXPECT_NE(listed.body.find(R"("max_visits":1,)"), std::string::npos);
    const std::string path = "/api/v2/shares/" + member(first.body, "id");
    const std::string amend_op = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d08";
    const auto amended = as(session, "PATCH", path, R"({"clear":["max_visits"]})",
                            {{"x-tarnwick-operation-id", amend_op}});
    EXPECT_EQ(amended.status, 200);
    EXPECT_EQ(amended.body.find("\"url\""), std::string::npos);
    EXPECT_NE(amended.body.find(R"("max_visits":null,)"), std::string::npos);
    EXPECT_EQ(as(session, "PATCH", path, R"({"clear":["max_visits"]})",
                 {{"x-tarnwick-operation-id", amend_op}})
                  .body,
              amended.body);

    // Deletion twice under one operation id: one row gone, one event; a new id finds nothing.
    const std::string delete_op = "7d0a5a8e-3c59-4d2c-9a53-2a4b0b8c1d09";
    EXPECT_EQ(as(session, "DELETE", path, "", {{"x-tarnwick-operation-id", delete_op}}).status,
              204);
    EXPECT_EQ(as(session, "DELETE", path, "", {{"x-tarnwick-operation-id", delete_op}}).status,
              204);
    EXPECT_EQ(as(session, "DELETE", path).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_type = 'share'"), 3);
    EXPECT_EQ(as(session, "GET", "/api/v2/shares").body, "[]");
}

// The list names each share's tracks by id alone, without reading their song rows: the same
// bytes as the shares written from the owner's songs, a track gone unavailable left out of
// every share that holds it (twice in one of them), the others kept in position order.
TEST_F(ShareRoutes, TheListShowsTheTracksTheOwnerStillSeesInTheirOrder) {
    create(R"({"track_ids":[")" + std::string(kA) + R"(",")" + std::string(kB) + R"(",")" +
           std::string(kA) + R"("],"description":"both"})");
    create(R"({"track_ids":[")" + std::string(kB) + R"(",")" + std::string(kA) + R"("]})");
    state.db->acquire()->exec("UPDATE track SET is_available = 0 WHERE id = '" + std::string(kA) +
                              "'");
    const auto listed = as(session, "GET", "/api/v2/shares");
    ASSERT_EQ(listed.status, 200);
    const auto owner = [&] {
        auto stmt = state.db->acquire()->prepare("SELECT id FROM account WHERE username = 'root'");
        EXPECT_TRUE(stmt.step());
        return util::Uuid::parse(stmt.row().text(0));
    }();
    ASSERT_TRUE(owner);
    std::vector<services::shares::ShareResponse> from_songs;
    for (auto& record : services::shares::list_shares(state, *owner)) {
        from_songs.push_back(services::shares::share_url(state, false, std::move(record), {}));
    }
    std::string expected;
    api::shares::write_list(expected, std::span(from_songs));
    EXPECT_EQ(listed.body, expected);
    const auto shares = bj::parse(listed.body).as_array();
    ASSERT_EQ(shares.size(), 2u);
    for (const auto& share : shares) {
        EXPECT_EQ(bj::serialize(share.at("track_ids")), "[\"" + std::string(kB) + "\"]");
    }
}

TEST_F(ShareRoutes, TheAddressFollowsThePublicAddressAndTheIngress) {
    const std::string body = R"({"track_ids":[")" + std::string(kA) + R"("]})";
    const auto refused = through_ingress("POST", "/api/v2/shares", body);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"code":"share_address_missing","message":"A share link needs the )"
                            R"(server's external address, TARNWICK_PUBLIC_URL"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 0);
    // The body and the credential come first.
    auto anonymous = test::api_request("POST", "/api/v2/shares", body);
    anonymous.headers.set("content-type", "application/json");
    anonymous.context.ingress_path = std::make_shared<const std::string>("/api/hassio_ingress/a");
    EXPECT_EQ(app->handle(std::move(anonymous)).status, 401);

    state.public_url = "https://music.example";
    rebuild();
    std::vector<http::Response> answers;
    answers.push_back(through_ingress("POST", "/api/v2/shares", body));
    answers.push_back(as(session, "POST", "/api/v2/shares", body));
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 201);
        EXPECT_TRUE(member(answer.body, "url").starts_with("https://music.example/share/tws_"))
            << answer.body;
    }
}

// Without a public address the link is built on the request's own scheme and Host, so the owner
// gets one they can hand on; a Host that is not a valid host and port gives the relative path as
// before, and the scheme is "https" only when a trusted proxy says so.
TEST_F(ShareRoutes, WithoutAPublicAddressTheLinkIsBuiltOnTheRequestsHost) {
    const std::string body = R"({"track_ids":[")" + std::string(kA) + R"("]})";
    const auto link = [&](std::optional<std::string> host, std::optional<std::string> proto = {},
                          std::string peer = "127.0.0.1:5000") {
        auto request = test::api_request("POST", "/api/v2/shares", body);
        request.headers.set("content-type", "application/json");
        request.headers.set("authorization", "Bearer " + session);
        request.context.peer_address = std::move(peer);
        if (host) {
            request.headers.set("host", *host);
        } else {
            request.headers.remove("host");
        }
        if (proto) {
            request.headers.set("x-forwarded-proto", *proto);
        }
        const auto answer = app->handle(std::move(request));
        EXPECT_EQ(answer.status, 201) << answer.body;
        const std::string url = member(answer.body, "url");
        const auto at = url.find("/share/tws_");
        EXPECT_NE(at, std::string::npos) << url;
        return url.substr(0, at);
    };
    EXPECT_EQ(link("192.168.1.20:4533"), "http://192.168.1.20:4533");
    EXPECT_EQ(link("music.home.arpa"), "http://music.home.arpa");
    EXPECT_EQ(link("[fd00::20]:4533"), "http://[fd00::20]:4533");
    for (const char* bad : {"evil.example/x", "a b", "tw.test:99999", "user@tw.test", ""}) {
        EXPECT_EQ(link(bad), "") << bad;
    }
    EXPECT_EQ(link(std::nullopt), "");
    // A forwarded scheme counts only from a trusted proxy.
    EXPECT_EQ(link("music.example", "https"), "http://music.example");
    state.trusted_proxies = std::make_shared<const std::vector<config::IpNetwork>>(
        std::vector<config::IpNetwork>{*config::IpNetwork::parse("127.0.0.1")});
    rebuild();
    EXPECT_EQ(link("music.example", "HTTPS, http"), "https://music.example");
    EXPECT_EQ(link("music.example", "http"), "http://music.example");
    EXPECT_EQ(link("music.example", "https", "192.0.2.9:5000"), "http://music.example");
    // The listing builds the same addresses; the setting holds over the Host.
    const auto listed = as(session, "GET", "/api/v2/shares");
    EXPECT_EQ(listed.body.find("\"url\""), std::string::npos);
    state.public_url = "https://public.example";
    rebuild();
    EXPECT_EQ(link("192.168.1.20:4533"), "https://public.example");
}

TEST_F(ShareRoutes, TheDocumentDescribesTheFourOperations) {
    // The uncompressed document is answered as a file body over its kept text.
    const auto answer = call("GET", "/openapi.json");
    std::string text(answer.plain_bytes());
    if (answer.kind == http::Response::Kind::File) {
        text.assign(answer.file->length(), '\0');
        const auto got = ::pread(answer.file->fd(), text.data(), text.size(),
                                 static_cast<off_t>(answer.file->offset()));
        text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    }
    const auto document = bj::parse(text).as_object();
    const auto& paths = document.at("paths").as_object();
    EXPECT_TRUE(paths.at("/api/v2/shares").as_object().contains("get"));
    EXPECT_TRUE(paths.at("/api/v2/shares").as_object().contains("post"));
    EXPECT_TRUE(paths.at("/api/v2/shares/{share_id}").as_object().contains("patch"));
    EXPECT_TRUE(paths.at("/api/v2/shares/{share_id}").as_object().contains("delete"));
    for (const auto& path : paths) {
        EXPECT_FALSE(std::string_view(path.key()).starts_with("/share/")) << path.key();
    }
    const auto& schemas = document.at("components").as_object().at("schemas").as_object();
    const auto& update = schemas.at("UpdateShareRequest").as_object();
    EXPECT_FALSE(update.contains("required"));
    EXPECT_EQ(update.at("properties").at("max_visits").at("minimum").as_int64(), 1);
    EXPECT_EQ(bj::serialize(schemas.at("CreateShareRequest").at("required")), R"(["track_ids"])");
    const auto& create = paths.at("/api/v2/shares").at("post").as_object();
    EXPECT_EQ(create.at("tags").at(0).as_string(), "user-data");
    EXPECT_EQ(std::string_view(create.at("responses").at("409").at("description").as_string()),
              "Inside Home Assistant, with no `TARNWICK_PUBLIC_URL`: the link would have no "
              "address (`share_address_missing`)");
}

} // namespace
} // namespace tarnwick
