#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/app.hpp"
#include "http/fallback.hpp"
#include "http/shed_log.hpp"
#include "util/logging.hpp"

using namespace tarnwick;
using namespace tarnwick::http;

namespace {

std::vector<std::string> lines;

void capture(std::string_view line, void*) {
    lines.emplace_back(line);
}

Response answer(Request& request, const Application& app) {
    lines.clear();
    return app.handle(request);
}

} // namespace

TEST(RequestLog, EventsCarryTheSpanAndFailuresAreErrors) {
    Router router;
    router.add("GET", "/api/v2/stream/{ticket}", [](Request&) { return Response(503); });
    router.add("GET", "/api/v2/items", [](Request&) {
        util::log_info("tarnwick_server::test", "inside handler");
        return Response(200);
    });
    const Application app(std::move(router), fallback_without_web_client, AppOptions{});
    util::install_logging({"debug", true, false}, capture);

    Request request;
    request.method = "GET";
    request.path = "/api/v2/stream/SECRET-TICKET";
    request.query = "u=alice&p=secret";
    Response response = answer(request, app);
    ASSERT_EQ(lines.size(), 3u);
    const std::string id(*response.headers.get("x-request-id"));
    for (const auto& line : lines) {
        EXPECT_NE(line.find(R"("path":"/api/v2/stream/{redacted}")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"("request_id":")" + id + "\""), std::string::npos) << line;
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_NE(lines[0].find("started processing request"), std::string::npos);
    EXPECT_NE(lines[1].find("finished processing request"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("status":503)"), std::string::npos);
    EXPECT_NE(lines[1].find(R"(ms")"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("level":"ERROR")"), std::string::npos);
    EXPECT_NE(lines[2].find("Status code: 503 Service Unavailable"), std::string::npos);

    // Handler events are inside the span too; a 404 is logged at DEBUG only.
    request.path = "/api/v2/items";
    answer(request, app);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("inside handler"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("path":"/api/v2/items")"), std::string::npos);
    request.path = "/api/v2/none";
    EXPECT_EQ(answer(request, app).status, 404);
    EXPECT_EQ(lines.size(), 2u);

    // At the default filter the request runs quietly.
    util::install_logging({"info", true, false}, capture);
    request.path = "/api/v2/stream/t";
    answer(request, app);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("response failed"), std::string::npos);
}

TEST(RequestLog, ShedRequestsMakeOneWarningASecondWithTheirCount) {
    util::install_logging({"info", true, false}, capture);
    lines.clear();
    const auto start = std::chrono::steady_clock::now();
    // A flood: the first refusal is reported at once, the rest of the second only counted.
    for (int i = 0; i < 500; ++i) {
        log_shed(start);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("level":"WARN")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("requests shed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"("shed":1)"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("response failed"), std::string::npos) << lines[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    log_shed(start);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(R"("shed":500)"), std::string::npos) << lines[1];
}
