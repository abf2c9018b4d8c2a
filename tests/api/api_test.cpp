#include <gtest/gtest.h>

#include <set>

#include <filesystem>

#include "api/routes.hpp"
#include "api/server/probes.hpp"
#include "http/api_error.hpp"
#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "util/logging.hpp"

using namespace tarnwick;
using http::ApiError;
using http::OidcErrorKind;

namespace {

std::vector<std::string> captured;

void capture(std::string_view line, void*) {
    captured.emplace_back(line);
}

} // namespace

TEST(ApiError, KindTableHasTwentySixDistinctCodes) {
    std::vector<ApiError> all;
    for (int k = 0; k <= static_cast<int>(ApiError::Kind::NotFound); ++k) {
        if (static_cast<ApiError::Kind>(k) != ApiError::Kind::Oidc) {
            all.emplace_back(static_cast<ApiError::Kind>(k));
        }
    }
    for (int s = 0; s <= static_cast<int>(OidcErrorKind::SetupClosed); ++s) {
        all.push_back(ApiError::oidc(static_cast<OidcErrorKind>(s)));
    }
    ASSERT_EQ(all.size(), 26u);
    std::set<std::string_view> codes;
    for (const auto& e : all) {
        codes.insert(e.code());
        EXPECT_FALSE(e.message().empty());
    }
    EXPECT_EQ(codes.size(), 26u);
    EXPECT_EQ(ApiError::oidc(OidcErrorKind::Failed).status(), 400);
    EXPECT_EQ(ApiError::oidc(OidcErrorKind::Unavailable).status(), 503);
}

TEST(ApiError, ResponsesAndRetryAfter) {
    auto response = ApiError(ApiError::Kind::TooManyAttempts).into_response();
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.headers.get("retry-after"), "60");
    EXPECT_EQ(response.body, R"({"code":"too_many_attempts","message":)"
                             R"("Too many failed sign-in attempts; try again later"})");
    response = ApiError(ApiError::Kind::TooManyRequests).into_response();
    EXPECT_EQ(response.status, 429);
    EXPECT_FALSE(response.headers.contains("retry-after"));
    response = ApiError(ApiError::Kind::Unauthorized).into_response();
    EXPECT_EQ(response.status, 401);
    EXPECT_FALSE(response.headers.contains("www-authenticate"));
    EXPECT_EQ(response.headers.get("content-type"), "application/json");
}

TEST(ApiError, ServiceErrorsMapAndLogOnlyDatabaseAndSecurity) {
    util::install_logging({"error", false, false}, capture);
    const struct {
        util::ServiceError error;
        ApiError::Kind kind;
        std::size_t events;
    } cases[] = {
        {util::ServiceError::not_found(), ApiError::Kind::NotFound, 0},
        {util::ServiceError::forbidden(), ApiError::Kind::NotFound, 0},
        {util::ServiceError::invalid(), ApiError::Kind::Validation, 0},
        {util::ServiceError::conflict(), ApiError::Kind::Conflict, 0},
        {util::ServiceError::busy(), ApiError::Kind::TooManyRequests, 0},
        {util::ServiceError::unavailable(), ApiError::Kind::ServiceUnavailable, 0},
        {util::ServiceError::role_managed_by_provider(), ApiError::Kind::RoleManagedByProvider, 0},
        {util::ServiceError::database("disk I/O error"), ApiError::Kind::ServiceUnavailable, 1},
        {util::ServiceError::security("bad key"), ApiError::Kind::ServiceUnavailable, 1},
    };
    for (const auto& c : cases) {
        captured.clear();
        EXPECT_EQ(http::from_catalog_error(c.error).kind(), c.kind) << c.error.debug();
        EXPECT_EQ(captured.size(), c.events) << c.error.debug();
    }
    captured.clear();
    http::from_catalog_error(util::ServiceError::database("disk I/O error"));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_NE(captured[0].find("catalog database operation failed"), std::string::npos);
    EXPECT_NE(captured[0].find("disk I/O error"), std::string::npos);
    const auto body = ApiError(ApiError::Kind::ServiceUnavailable).into_response();
    EXPECT_EQ(body.status, 503);
    EXPECT_EQ(body.body, R"({"code":"service_unavailable",)"
                         R"("message":"Authentication is temporarily unavailable"})");
}

TEST(ErrorBodies, SpecialisedBodies) {
    EXPECT_EQ(http::rule_error_response("must be a list", "conditions[2].operator").body,
              R"({"code":"invalid_rules","message":"must be a list",)"
              R"("at":"conditions[2].operator"})");
    const auto feed = http::feed_error_response("http_404");
    EXPECT_EQ(feed.status, 422);
    EXPECT_EQ(feed.body, R"({"code":"feed_rejected","message":"The feed could not be fetched )"
                         R"(or read","reason":"http_404"})");
    EXPECT_EQ(http::evaluation_budget_response().status, 503);
    EXPECT_EQ(http::header_value_error().body, "failed to parse header value");
    const auto failed = http::json_response([](std::string&) { throw json::BufferFull(); });
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "failed to write whole buffer");
    EXPECT_EQ(failed.headers.get("content-type"), "text/plain; charset=utf-8");
}

TEST(Probes, HealthAndReady) {
    const auto health = api::server::health();
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok","version":"2.4.0","schema":2,"source":")" +
                               api::server::source_address() + R"("})");
    EXPECT_NE(api::server::source_address().find("/tree/v2.4.0"), std::string::npos);

    EXPECT_EQ(api::server::ready([](std::string&) { return true; }).body,
              R"({"status":"ready","database":"ok"})");
    util::install_logging({"warn", false, false}, capture);
    captured.clear();
    const auto down = api::server::ready([](std::string& error) {
        error = "pool timed out";
        return false;
    });
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body, R"({"status":"unavailable","database":"unavailable"})");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_NE(captured[0].find("readiness database probe failed"), std::string::npos);
}

TEST(Routes, LimitsAndTheAssembledApplication) {
    api::RouteContext ctx;
    ctx.state.negotiate_body_limit = 33024;
    ctx.state.chunk_body_limit = 4198400;
    ctx.state.canvas_body_limit = 8392704;
    EXPECT_EQ(api::queue_body_limit, 644096u);

    ctx.database_ping = [](std::string&) { return true; };
    // Without a database the state's own readiness check reports not ready.
    std::string error;
    EXPECT_FALSE(api::route_context(state::AppState{}).database_ping(error));
    EXPECT_EQ(error, "no database");
    const auto app = api::build({}, ctx);
    const auto call = [&](const char* method, const char* path) {
        http::Request request;
        request.method = method;
        request.path = path;
        return app->handle(request);
    };
    EXPECT_EQ(call("GET", "/ready").body, R"({"status":"ready","database":"ok"})");
    // The routes whose limits are the state's settings carry the values the state holds.
    const struct {
        const char* method;
        const char* path;
        std::uint64_t limit;
    } settings[] = {
        {"PUT", "/api/v2/uploads/00000000-0000-4000-8000-000000000001/chunks/0", 4198400},
        {"POST", "/api/v2/libraries/00000000-0000-4000-8000-000000000001/uploads", 33024},
        {"PUT", "/api/v2/tracks/00000000-0000-4000-8000-000000000001/canvas", 8392704},
    };
    for (const auto& setting : settings) {
        const auto match = app->router().match(setting.method, setting.path);
        ASSERT_EQ(match.outcome, http::RouteMatch::Outcome::Found) << setting.path;
        EXPECT_EQ(match.endpoint->options.body_limit, setting.limit) << setting.path;
    }
    auto response = call("POST", "/health");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.headers.get("allow"), "GET,HEAD");
    response = call("GET", "/api/v2/nope");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"code":"not_found","message":"Resource not found"})");
    // Without configured origins OPTIONS reaches the routes.
    EXPECT_EQ(call("OPTIONS", "/health").status, 405);
    EXPECT_FALSE(call("GET", "/health").headers.contains("access-control-expose-headers"));
    api::FrontOptions wildcard;
    wildcard.allowed_origins = {"*"};
    EXPECT_THROW(api::build(wildcard, ctx), std::invalid_argument);
}

TEST(Probes, ReadyPingsTheRealPoolAndFailsWhenItIsExhausted) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarnwick-ready-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    storage::PoolOptions options;
    options.path = dir / "tarnwick.db";
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::milliseconds(100);
    auto pool = std::make_shared<storage::Pool>(options);
    state::AppState state;
    state.db = std::make_shared<storage::Database>(pool);
    const auto ctx = api::route_context(state);
    EXPECT_EQ(api::server::ready(ctx.database_ping).status, 200);
    {
        auto held = pool->acquire(); // the only connection is busy
        util::install_logging({"warn", false, false}, capture);
        captured.clear();
        const auto response = api::server::ready(ctx.database_ping);
        EXPECT_EQ(response.status, 503);
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_NE(captured[0].find(storage::kPoolTimedOut), std::string::npos);
    }
    EXPECT_EQ(api::server::ready(ctx.database_ping).status, 200);
    pool.reset();
    std::filesystem::remove_all(dir);
}
