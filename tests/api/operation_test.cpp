// What a descriptor turns into: the route's name, the body it reads, its limit, its time-out and
// the handler bound to the state or to the context.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <stdexcept>
#include <string>

#include "api/operation.hpp"
#include "api/routes.hpp"

namespace tarnwick::api {
namespace {

http::Response named(const state::AppState& state, http::Request&) {
    http::Response response;
    response.body = "handler " + std::to_string(state.chunk_body_limit);
    return response;
}

http::Response probed(const RouteContext& ctx, http::Request&) {
    std::string error;
    http::Response response;
    response.body = ctx.database_ping(error) ? "ping ok" : "ping " + error;
    return response;
}

std::optional<http::Response> refuse(const state::AppState&, http::Request&) {
    return http::Response(403);
}

struct Body {
    static Body from_body(std::string_view) { return {}; }
};

const Operation table[] = {
    {.method = "GET", .path = "/t/read", .id = "read", .access = Access::Read, .handler = named},
    {.method = "POST", .path = "/t/post", .id = "post", .handler = named},
    {.method = "POST", .path = "/t/none", .id = "none", .handler = named, .body_in = BodyIn::None},
    {.method = "PUT",
     .path = "/t/file/{id}",
     .id = "file",
     .handler = named,
     .params = {{"id"}},
     .body = json_body<Body>,
     .body_in = BodyIn::File,
     .body_limit_setting = &state::AppState::chunk_body_limit,
     .admit = refuse},
    {.method = "PUT",
     .path = "/t/own",
     .id = "own",
     .handler = named,
     .body_limit = 77,
     .timeout = std::chrono::milliseconds(5)},
    {.method = "GET",
     .path = "/t/probe",
     .id = "probe",
     .probe = probed,
     .on_io_thread = true,
     .also_at = "/t/probe/"},
    {.method = "GET",
     .path = "/t/quick",
     .id = "quick",
     .handler = named,
     .quick = never_blocks<named>},
};

struct Expected {
    const char* method;
    const char* path;
    const char* name;
    bool reads_body;
    bool to_file;
    std::optional<std::uint64_t> limit;
    std::optional<std::int64_t> timeout_ms;
    const char* body;
};

TEST(Operations, EachDescriptorBecomesItsRoute) {
    RouteContext ctx;
    ctx.state.chunk_body_limit = 4096;
    ctx.database_ping = [](std::string& error) {
        error = "down";
        return false;
    };
    http::Router router;
    add_operations(router, "area", table, ctx, Layers{.timeout = std::chrono::milliseconds(30)});
    const Expected cases[] = {
        {"GET", "/t/read", "area::read", false, false, std::nullopt, 30, "handler 4096"},
        {"POST", "/t/post", "area::post", true, false, std::nullopt, 30, "handler 4096"},
        {"POST", "/t/none", "area::none", false, false, std::nullopt, 30, "handler 4096"},
        {"PUT", "/t/file/x", "area::file", true, true, 4096, 30, "handler 4096"},
        {"PUT", "/t/own", "area::own", true, false, 77, 5, "handler 4096"},
        {"GET", "/t/probe", "area::probe", false, false, std::nullopt, 30, "ping down"},
        {"GET", "/t/probe/", "area::probe", false, false, std::nullopt, 30, "ping down"},
        {"GET", "/t/quick", "area::quick", false, false, std::nullopt, 30, "handler 4096"},
    };
    ASSERT_EQ(router.endpoints().size(), std::size(cases));
    for (const auto& c : cases) {
        const auto match = router.match(c.method, c.path);
        ASSERT_EQ(match.outcome, http::RouteMatch::Outcome::Found) << c.path;
        const auto& options = match.endpoint->options;
        EXPECT_EQ(options.name, c.name) << c.path;
        EXPECT_EQ(options.reads_body, c.reads_body) << c.path;
        EXPECT_EQ(options.body_to_file, c.to_file) << c.path;
        EXPECT_EQ(options.body_limit, c.limit) << c.path;
        ASSERT_TRUE(options.timeout) << c.path;
        EXPECT_EQ(options.timeout->count(), *c.timeout_ms) << c.path;
        EXPECT_TRUE(options.compress) << c.path;
        http::Request request;
        EXPECT_EQ(match.endpoint->handler(request).body, c.body) << c.path;
    }

    const auto read = router.match("GET", "/t/read").endpoint->options;
    EXPECT_EQ(read.access, Access::Read);
    EXPECT_FALSE(read.json_body);
    EXPECT_FALSE(read.quick);

    const auto file = router.match("PUT", "/t/file/x").endpoint->options;
    EXPECT_TRUE(file.json_body);
    ASSERT_EQ(file.path_params.size(), 1u);
    EXPECT_EQ(file.path_params[0].name, "id");
    EXPECT_EQ(file.path_params[0].kind, json::Kind::Uuid);
    http::Request request;
    ASSERT_TRUE(file.admit_body);
    EXPECT_EQ(file.admit_body(request)->status, 403);
    file.decode_body(request);
    EXPECT_TRUE(request.decoded_body.has_value());

    EXPECT_TRUE(router.match("GET", "/t/probe").endpoint->options.on_io_thread);
    const auto quick = router.match("GET", "/t/quick").endpoint->options;
    ASSERT_TRUE(quick.quick);
    EXPECT_EQ(quick.quick(request)->body, "handler 4096");
}

// A group without compression or time-out (the media routes) leaves both off unless the
// descriptor names its own time-out.
TEST(Operations, TheGroupsLayersApplyUnlessTheDescriptorSaysOtherwise) {
    http::Router router;
    add_operations(router, "media", table, RouteContext{}, Layers{.compress = false});
    const auto read = router.match("GET", "/t/read").endpoint->options;
    EXPECT_FALSE(read.compress);
    EXPECT_FALSE(read.timeout);
    const auto own = router.match("PUT", "/t/own").endpoint->options;
    ASSERT_TRUE(own.timeout);
    EXPECT_EQ(own.timeout->count(), 5);
}

// A descriptor that names no handler, or both kinds, stops the registration at start-up.
TEST(Operations, ADescriptorWithoutOneHandlerIsRefused) {
    const Operation neither[] = {{.method = "GET", .path = "/t/none", .id = "none"}};
    const Operation both[] = {
        {.method = "GET", .path = "/t/both", .id = "both", .handler = named, .probe = probed}};
    for (const auto operations :
         {std::span<const Operation>(neither), std::span<const Operation>(both)}) {
        http::Router router;
        EXPECT_THROW(add_operations(router, "area", operations, RouteContext{}, Layers{}),
                     std::logic_error);
        EXPECT_TRUE(router.endpoints().empty());
    }
}

} // namespace
} // namespace tarnwick::api
