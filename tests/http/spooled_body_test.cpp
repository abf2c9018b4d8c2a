#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "http/fallback.hpp"
#include "raw_client.hpp"

using namespace tarnwick::http;
using tarnwick::http::testing::RawClient;

namespace {

namespace fs = std::filesystem;

fs::path scratch_dir(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("tw-spool-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server whose memory budget for bodies is 64 KiB, with a route of 1 MiB bodies that spools
// them to a file (/spool) and one that holds them in memory (/memory). The spool handler
// answers what it was handed and remembers the file it saw.
struct SpoolServer {
    explicit SpoolServer(fs::path spool) {
        Router router;
        RouteOptions to_file;
        to_file.body_limit = 1 << 20;
        to_file.body_to_file = true;
        router.add(
            "PUT", "/spool",
            [this](Request& request) {
                std::string answer = "memory=" + std::to_string(request.body.size());
                if (request.body_file) {
                    const auto& file = *request.body_file;
                    const auto content = read_file(file.path);
                    {
                        std::lock_guard lock(mutex);
                        seen = file.path;
                    }
                    answer += " file=" + std::to_string(file.size) +
                              " read=" + std::to_string(content.size()) +
                              " same=" + (content == expected ? "yes" : "no") +
                              " in-budget=" + std::to_string(budget->in_use());
                }
                return text_response(200, answer);
            },
            to_file);
        RouteOptions in_memory;
        in_memory.body_limit = 1 << 20;
        router.add(
            "PUT", "/memory",
            [](Request& request) {
                return text_response(200, std::to_string(request.body.size()));
            },
            in_memory);
        ServerOptions options;
        options.body_budget = budget;
        options.body_budget_wait = std::chrono::milliseconds(100);
        options.spool_dir = std::move(spool);
        server = std::make_unique<Server>(
            std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                                AppOptions{}),
            options);
        server->start("127.0.0.1:0");
    }
    ~SpoolServer() {
        server->shutdown();
        server->wait();
    }

    std::string send(const std::string& request) {
        RawClient client(server->bound_port());
        client.send(request);
        return client.read_all();
    }

    fs::path seen_file() {
        std::lock_guard lock(mutex);
        return seen;
    }

    std::string expected;
    std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(64 << 10);
    std::mutex mutex;
    fs::path seen;
    std::unique_ptr<Server> server;
};

std::string put(std::string_view path, const std::string& body) {
    return "PUT " + std::string(path) +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string pattern(std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return out;
}

// The file goes when the server is done with the request, which may be a moment after the
// client has read the answer.
bool spool_is_empty(const fs::path& dir) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(dir) && !fs::is_empty(dir)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// A body larger than the whole memory budget reaches a spooling route's handler whole, as a
// file, holding none of the budget; the same body on a route that holds it in memory is refused.
// The file is gone once the request has ended.
TEST(SpooledBody, ALargeBodyArrivesAsAFileOutsideTheBudgetAndIsRemovedAfter) {
    const auto spool = scratch_dir("large");
    SpoolServer fixture(spool);
    fixture.expected = pattern(600 << 10);

    const auto answer = fixture.send(put("/spool", fixture.expected));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("memory=0 file=614400 read=614400 same=yes in-budget=0"),
              std::string::npos)
        << answer;
    const auto seen = fixture.seen_file();
    EXPECT_EQ(seen.parent_path(), spool);
    EXPECT_TRUE(spool_is_empty(spool));

    const auto refused = fixture.send(put("/memory", fixture.expected));
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 ", 0), 0u) << refused;
    fs::remove_all(spool);
}

// The spooled body is the body however it was framed: chunked pieces arrive in order.
TEST(SpooledBody, AChunkedBodyIsSpooledInOrder) {
    const auto spool = scratch_dir("chunked");
    SpoolServer fixture(spool);
    fixture.expected = pattern(100000);
    std::string request =
        "PUT /spool HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < fixture.expected.size(); at += 30000) {
        const auto piece = fixture.expected.substr(at, 30000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        request += std::string(size) + "\r\n" + piece + "\r\n";
    }
    request += "0\r\n\r\n";
    const auto answer = fixture.send(request);
    EXPECT_NE(answer.find("memory=0 file=100000 read=100000 same=yes"), std::string::npos)
        << answer;
    EXPECT_TRUE(spool_is_empty(spool));
    fs::remove_all(spool);
}

// A body over the route's limit is refused as on any route and leaves no file behind; a spool
// folder that cannot be written answers 503 with a plain reason, not a broken connection.
TEST(SpooledBody, RefusalsLeaveNothingBehind) {
    const auto spool = scratch_dir("refusals");
    {
        SpoolServer fixture(spool);
        std::string chunked_over =
            "PUT /spool HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n";
        const auto piece = pattern(300 << 10);
        for (int i = 0; i < 4; ++i) {
            chunked_over += "4b000\r\n" + piece + "\r\n";
        }
        chunked_over += "0\r\n\r\n";
        const auto over = fixture.send(chunked_over);
        EXPECT_EQ(over.rfind("HTTP/1.1 413 ", 0), 0u) << over;
        EXPECT_TRUE(spool_is_empty(spool));
    }
    {
        const auto blocker = spool / "not-a-folder";
        std::ofstream(blocker) << "x";
        SpoolServer fixture(blocker / "spool");
        const auto answer = fixture.send(put("/spool", pattern(1000)));
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("Failed to store the request body"), std::string::npos) << answer;
    }
    fs::remove_all(spool);
}

// What a stopped process left in its spool folder goes at the next start; other files stay.
TEST(SpooledBody, ClearingTheSpoolRemovesOnlyBodies) {
    const auto spool = scratch_dir("clear");
    std::ofstream(spool / "body-a1b2c3") << "left over";
    std::ofstream(spool / "keep.txt") << "not ours";
    clear_spool(spool);
    EXPECT_FALSE(fs::exists(spool / "body-a1b2c3"));
    EXPECT_TRUE(fs::exists(spool / "keep.txt"));
    clear_spool(spool / "missing"); // no folder yet: nothing to do
    fs::remove_all(spool);
}
