#include "http/server.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// Files of the spool folder and their bytes, as a watcher sees them while requests run.
struct SpoolWatch {
    explicit SpoolWatch(fs::path dir) : dir_(std::move(dir)), thread_([this] { run(); }) {}
    ~SpoolWatch() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::size_t most_files() const { return most_files_; }
    std::uint64_t most_bytes() const { return most_bytes_; }

private:
    void run() {
        while (!done_) {
            std::size_t files = 0;
            std::uint64_t bytes = 0;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir_, ec)) {
                ++files;
                std::error_code size_ec;
                const auto size = entry.file_size(size_ec);
                bytes += size_ec ? 0 : size;
            }
            most_files_ = std::max<std::size_t>(most_files_, files);
            most_bytes_ = std::max<std::uint64_t>(most_bytes_, bytes);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    fs::path dir_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> most_files_{0};
    std::atomic<std::uint64_t> most_bytes_{0};
    std::thread thread_;
};

// A spooling route behind a credential ("Bearer good") and an admission that knows one upload
// ("/guarded/known", whose bodies are 4096 bytes exactly), with a spool budget.
struct GuardedServer {
    GuardedServer(fs::path spool, std::shared_ptr<SpoolBudget> spool_budget) {
        Router router;
        RouteOptions to_file;
        to_file.body_limit = 1 << 20;
        to_file.body_to_file = true;
        to_file.access = AccessLevel::Write;
        to_file.admit_body = [](Request& request) -> std::optional<Response> {
            if (*request.param("name") != "known") {
                return text_response(404, "no such upload");
            }
            request.body_limit = 4096;
            return std::nullopt;
        };
        router.add(
            "PUT", "/guarded/{name}",
            [](Request& request) {
                return text_response(
                    200, "file=" + std::to_string(request.body_file ? request.body_file->size : 0));
            },
            to_file);
        RouteOptions open;
        open.body_limit = 1 << 20;
        open.body_to_file = true;
        router.add(
            "PUT", "/open",
            [](Request& request) {
                return text_response(
                    200, "file=" + std::to_string(request.body_file ? request.body_file->size : 0));
            },
            open);
        AppOptions app_options;
        app_options.access_check = [](Request& request, AccessLevel) -> std::optional<Response> {
            if (request.headers.get("authorization") != "Bearer good") {
                return text_response(401, "who are you");
            }
            return std::nullopt;
        };
        ServerOptions options;
        options.spool_dir = std::move(spool);
        options.spool_budget = std::move(spool_budget);
        server = std::make_unique<Server>(
            std::make_shared<const Application>(std::move(router), fallback_without_web_client,
                                                std::move(app_options)),
            options);
        server->start("127.0.0.1:0");
    }
    ~GuardedServer() {
        server->shutdown();
        server->wait();
    }
    std::unique_ptr<Server> server;
};

std::string put_head(std::string_view path, std::size_t length, std::string_view extra = {}) {
    return "PUT " + std::string(path) +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n" +
           std::string(extra) + "\r\n";
}

} // namespace

// The credential, the route's own judgement and the announced length are settled from the head:
// a refusal comes while the client is still sending, and not one byte of its body reached the
// disk at any moment (a watcher looks at the folder all along).
TEST(SpooledBody, TheHeadIsJudgedBeforeAByteOfTheBodyIsWritten) {
    const auto spool = scratch_dir("judged");
    GuardedServer fixture(spool, nullptr);
    SpoolWatch watch(spool);
    struct Case {
        const char* name;
        std::string head;
        const char* status_line;
    };
    const Case cases[] = {
        {"no credential", put_head("/guarded/known", 600 << 10), "HTTP/1.1 401 "},
        {"a wrong credential",
         put_head("/guarded/known", 600 << 10, "Authorization: Bearer bad\r\n"), "HTTP/1.1 401 "},
        {"an unknown upload",
         put_head("/guarded/other", 600 << 10, "Authorization: Bearer good\r\n"), "HTTP/1.1 404 "},
        {"longer than the upload takes",
         put_head("/guarded/known", 600 << 10, "Authorization: Bearer good\r\n"), "HTTP/1.1 413 "},
        {"chunked past what the upload takes",
         "PUT /guarded/known HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 413 "},
    };
    const std::string piece = pattern(64 << 10);
    for (const auto& c : cases) {
        RawClient client(fixture.server->bound_port());
        ASSERT_TRUE(client.send(c.head)) << c.name;
        // Part of the body, then nothing more: the answer does not wait for the rest.
        const bool chunked = c.head.find("chunked") != std::string::npos;
        client.send(chunked ? "10000\r\n" + piece + "\r\n" : piece);
        const auto answer = client.read_until("\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer;
    }
    {
        // The admitted body is written, and gone once its answer is.
        RawClient client(fixture.server->bound_port());
        client.send(put_head("/guarded/known", 4096, "Authorization: Bearer good\r\n") +
                    pattern(4096));
        const auto answer = client.read_until("file=4096");
        EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos) << answer;
        EXPECT_TRUE(spool_is_empty(spool));
        watch.stop();
        EXPECT_LE(watch.most_bytes(), 4096u) << "only the admitted body was ever on disk";
    }
    fs::remove_all(spool);
}

// The body's file goes when its answer is made: a keep-alive connection that sends nothing more
// holds no file while it waits for its next request.
TEST(SpooledBody, TheFileGoesWithTheAnswerOnAKeptConnection) {
    const auto spool = scratch_dir("kept");
    GuardedServer fixture(spool, nullptr);
    RawClient client(fixture.server->bound_port());
    client.send(put_head("/open", 100000) + pattern(100000));
    const auto answer = client.read_until("file=100000");
    EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos) << answer;
    EXPECT_TRUE(spool_is_empty(spool)) << "the connection is still open and idle";
    fs::remove_all(spool);
}

// Under 400 bodies at once the spool never holds more than its budget: each body's share is
// taken from its announced length before a byte is read, the ones that do not fit are answered
// 503 unread, and the admitted ones finish. One caller's bodies at once are bounded too (429).
TEST(SpooledBody, TheSpoolBudgetHoldsUnderFourHundredBodiesAtOnce) {
    const auto spool = scratch_dir("budget");
    constexpr std::uint64_t budget_bytes = 4 << 20;
    constexpr std::size_t body = 64 << 10;
    auto budget = std::make_shared<SpoolBudget>(budget_bytes, 1000);
    GuardedServer fixture(spool, budget);
    SpoolWatch watch(spool);
    std::vector<std::unique_ptr<RawClient>> clients;
    const std::string half = pattern(body / 2);
    for (int i = 0; i < 400; ++i) {
        clients.push_back(std::make_unique<RawClient>(fixture.server->bound_port()));
        clients.back()->send(put_head("/open", body, "Connection: close\r\n") + half);
    }
    std::size_t finished = 0;
    std::size_t refused = 0;
    // The refusals come at once; an admitted body waits for its second half.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& client : clients) {
        pollfd ready{client->fd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) == 0) {
            client->send(half);
        }
        const auto answer = client->read_all();
        finished += answer.starts_with("HTTP/1.1 200 ") ? 1 : 0;
        refused += answer.starts_with("HTTP/1.1 503 ") ? 1 : 0;
    }
    watch.stop();
    EXPECT_EQ(finished + refused, 400u);
    EXPECT_GE(finished, 1u);
    EXPECT_GE(refused, 400u - budget_bytes / body);
    EXPECT_LE(watch.most_bytes(), budget_bytes);
    EXPECT_TRUE(spool_is_empty(spool));
    EXPECT_EQ(budget->in_use(), 0u);
    fs::remove_all(spool);

    SpoolBudget per_caller(budget_bytes, 2);
    auto first = per_caller.try_take(10, "account-a");
    auto second = per_caller.try_take(10, "account-a");
    EXPECT_TRUE(first.hold && second.hold);
    EXPECT_EQ(per_caller.try_take(10, "account-a").refusal, SpoolBudget::Refusal::Caller);
    EXPECT_TRUE(per_caller.try_take(10, "account-b").hold) << "another caller is not held up";
    EXPECT_EQ(per_caller.try_take(budget_bytes, "account-c").refusal, SpoolBudget::Refusal::Full);
    first.hold.reset();
    EXPECT_TRUE(per_caller.try_take(10, "account-a").hold) << "a finished body gives its place";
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
