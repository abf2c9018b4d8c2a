#include "server_support.hpp"

#include "app/laptop.hpp"
#include "cli/health.hpp"
#include "storage/migrations.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::e2e {
namespace {

std::size_t count_with_prefix(const std::filesystem::path& dir, std::string_view prefix) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            ++count;
        }
    }
    return count;
}

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::string& name, const std::string& value) {
    env[name] = value;
    return env;
}

// One server through its whole life: first start on an empty data folder, the probes, the
// health command, the files it leaves, and a clean stop on SIGINT.
TEST(Serve, FirstStartServesAndStopsCleanlyOnSigint) {
    ScratchDir work;
    const auto data = work.path() / "data";
    ServerProcess server(work.path(), {}, base_env(data));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.out() << server.err();
    EXPECT_TRUE(address->starts_with("127.0.0.1:"));
    EXPECT_NE(*address, "127.0.0.1:0"); // the port the system chose
    const std::string out = server.out();
    EXPECT_NE(out.find("data_dir=\"" + data.string() + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("no account exists yet: the first administrator is created with the setup "
                       "token stored in this file"),
              std::string::npos);
    EXPECT_NE(out.find("TARNWICK_PUBLIC_URL is not configured"), std::string::npos);
    // The test runs' cheap password hashes are never quiet in a server's log.
    const auto cheap = out.find("passwords are hashed at the cheap cost of test runs");
    ASSERT_NE(cheap, std::string::npos) << out;
    const auto line_start = out.rfind('\n', cheap);
    const std::string line =
        out.substr(line_start == std::string::npos ? 0 : line_start + 1,
                   cheap - (line_start == std::string::npos ? 0 : line_start + 1));
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;

    EXPECT_EQ(run_shell("curl -s http://" + *address + "/ready"),
              R"({"status":"ready","database":"ok"})");
    EXPECT_NE(run_shell("curl -s http://" + *address + "/health").find(R"("schema":2)"),
              std::string::npos);

    const auto health =
        run_binary(work.path(), {"health"}, with(base_env(data), "TARNWICK_BIND", *address));
    EXPECT_EQ(health.status, 0) << health.err;
    EXPECT_EQ(health.out, "");
    EXPECT_EQ(health.err, "");

    // What the data folder holds, readable by the usual tools.
    EXPECT_EQ(run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() +
                        "' 'SELECT COUNT(*) FROM _schema_migrations'"),
              std::to_string(storage::embedded_migrations().size()) + "\n");
    const auto key = read_file(data / "instance.key");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(mode_of(data / "instance.key"), 0600u);
    const auto token = read_file(data / "setup-token");
    EXPECT_EQ(token.size(), 52u);
    EXPECT_TRUE(token.starts_with("fhqdiqb_"));
    EXPECT_EQ(mode_of(data / "setup-token"), 0600u);
    EXPECT_EQ(mode_of(data), 0700u); // made by the server, so the owner's alone
    EXPECT_EQ(out.find(token.substr(0, 51)), std::string::npos); // the token is never logged
    EXPECT_TRUE(std::filesystem::is_directory(data / "transcode-cache"));

    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
}

TEST(Serve, SigtermAlsoDrainsAndExitsZero) {
    ScratchDir work;
    ServerProcess server(work.path(), {"serve"}, base_env(work.path() / "data"));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    ASSERT_TRUE(answering(*address));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
}

// A connection whose request body is still arriving keeps the server draining after the first
// signal: the request is still answered once its body comes, and closing the connection then lets
// the server finish with 0, while a second signal ends it at once.
int connect_to(const std::string& address) {
    const auto colon = address.rfind(':');
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<unsigned short>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for a condition with a generous bound; false when it never held.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// True once a line of the output holds both texts.
bool logged(const ServerProcess& server, std::string_view first, std::string_view second) {
    std::istringstream lines(server.out() + server.err());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view kOpenBody = R"({"a":)";
constexpr std::size_t kOpenBodyLength = 100;

// Sends the head and the first bytes of a body and waits until the server has begun the request.
int partial_request(const ServerProcess& server, const std::string& address) {
    const int fd = connect_to(address);
    if (fd < 0) {
        return -1;
    }
    const std::string head = "POST /api/v2/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                             "application/json\r\nContent-Length: " +
                             std::to_string(kOpenBodyLength) + "\r\n\r\n" + std::string(kOpenBody);
    [[maybe_unused]] const auto n = ::write(fd, head.data(), head.size());
    if (!eventually(
            [&] { return logged(server, "started processing request", "/api/v2/auth/login"); })) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the rest of the body and answers the status line of the answer ("" when none came).
std::string finish_request(int fd) {
    const std::string rest(kOpenBodyLength - kOpenBody.size(), ' ');
    [[maybe_unused]] const auto n = ::write(fd, rest.data(), rest.size());
    timeval bound{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.substr(0, answer.find("\r\n"));
}

TEST(Serve, DrainWaitsForOpenRequestsAndASecondSignalEndsAtOnce) {
    ScratchDir work;
    prepare_data_folder(work.path() / "data");
    for (const bool second_signal : {false, true}) {
        ServerProcess server(work.path(), {},
                             with(base_env(work.path() / "data"), "TARNWICK_LOG", "debug"));
        const auto address = server.wait_ready();
        ASSERT_TRUE(address) << server.err();
        ASSERT_TRUE(answering(*address));
        const int fd = partial_request(server, *address);
        ASSERT_GE(fd, 0) << server.err();
        server.signal(SIGINT);
        // Draining: the listener no longer takes connections, the process is still there.
        ASSERT_TRUE(eventually([&] {
            const int other = connect_to(*address);
            if (other >= 0) {
                ::close(other);
            }
            return other < 0;
        }));
        if (second_signal) {
            server.signal(SIGINT);
            EXPECT_EQ(server.wait_exit(), 128 + SIGINT);
            ::close(fd);
        } else {
            // The open request is still served to its end.
            EXPECT_TRUE(finish_request(fd).starts_with("HTTP/1.1 ")) << server.err();
            ::close(fd);
            EXPECT_EQ(server.wait_exit(), 0) << server.err();
        }
    }
}

TEST(Serve, RestartKeepsTheKeyAndAReplacedKeyIsRefused) {
    ScratchDir work;
    const auto data = work.path() / "data";
    std::string first_out;
    {
        ServerProcess first(work.path(), {}, base_env(data));
        const auto address = first.wait_ready();
        ASSERT_TRUE(address) << first.err();
        ASSERT_TRUE(answering(*address));
        first.signal(SIGINT);
        ASSERT_EQ(first.wait_exit(), 0);
        first_out = first.out();
    }
    const auto key = read_file(data / "instance.key");
    const auto token = read_file(data / "setup-token");
    const auto copies = count_with_prefix(data, "pre-migration-");
    EXPECT_EQ(first_out.find("instance.key can be read by other users"), std::string::npos);
    std::filesystem::permissions(data / "instance.key", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    {
        ServerProcess second(work.path(), {}, base_env(data));
        const auto address = second.wait_ready();
        ASSERT_TRUE(address) << second.err();
        EXPECT_NE(second.out().find("instance.key can be read by other users; restrict it to its "
                                    "owner"),
                  std::string::npos);
        ASSERT_TRUE(answering(*address));
        second.signal(SIGINT);
        ASSERT_EQ(second.wait_exit(), 0);
    }
    EXPECT_EQ(read_file(data / "instance.key"), key);
    EXPECT_EQ(read_file(data / "setup-token"), token); // the same token survives restarts
    EXPECT_EQ(count_with_prefix(data, "pre-migration-"), copies);

    const std::string refusal = "Error: instance.key does not match tarnwick.db; restore the "
                                "database and key from the same backup bundle\n";
    // Another key of the right length.
    {
        std::ofstream(data / "instance.key", std::ios::binary | std::ios::trunc)
            << std::string(32, 'x');
        const auto result = run_binary(work.path(), {}, base_env(data));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(result.out.find("Tarnwick Server v2 ready"), std::string::npos);
    }
    // A deleted key: a new key file is written, then refused.
    {
        std::filesystem::remove(data / "instance.key");
        const auto result = run_binary(work.path(), {}, base_env(data));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(read_file(data / "instance.key").size(), 32u);
    }
    // A key of the wrong length.
    {
        std::ofstream(data / "instance.key", std::ios::binary | std::ios::trunc) << "short";
        const auto result = run_binary(work.path(), {}, base_env(data));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Error: instance key must contain exactly 32 bytes\n");
    }
}

TEST(Serve, BindFailureAndMissingFfmpegEndStartUp) {
    ScratchDir work;
    FakeHttpServer holder("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const std::string taken = "127.0.0.1:" + std::to_string(holder.port());
    auto result =
        run_binary(work.path(), {}, with(base_env(work.path() / "a"), "TARNWICK_BIND", taken));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: bind failed on " + taken +
                              "\n\nCaused by:\n    Address already in use (os error 98)\n");

    result = run_binary(
        work.path(), {},
        with(base_env(work.path() / "b"), "TARNWICK_FFMPEG_PATH", "/nonexistent/ffmpeg"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: ffmpeg is required at /nonexistent/ffmpeg: No such file or "
                          "directory (os error 2)\n");
}

// Every server start runs `ffmpeg -version`, also when the script in front of ffmpeg is the same
// file: when its version text changed, the measurements the old build took are dropped (with the
// INFO line naming how many) and taken again through the new one. A command still takes the
// data folder's note of the last check of the same files.
TEST(Serve, EveryStartChecksFfmpegAndAnotherBuildsMeasurementsAreTakenAgain) {
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    const auto music = work.path() / "music";
    std::filesystem::create_directories(music);
    ASSERT_TRUE(copy_of_fixture("ffmpeg -nostdin -v error -f lavfi -i "
                                "sine=frequency=440:duration=2 {out}",
                                music / "tone.flac"));
    ASSERT_EQ(
        sql(data, "INSERT INTO account (id, username, password_hash, role, created_at, "
                  "updated_at) VALUES ('00000000-0000-4000-8000-000000000001', 'owner', "
                  "'x', 'admin', 1, 1); INSERT INTO library (id, owner_user_id, name, "
                  "root_path, visibility, created_at, updated_at) VALUES "
                  "('00000000-0000-4000-8000-000000000002', "
                  "'00000000-0000-4000-8000-000000000001', 'Music', '" +
                      music.string() +
                      "', 'private', 1, 1); INSERT INTO track (id, library_id, relative_path, "
                      "file_size, file_modified_at, quick_hash, full_hash, title, duration_ms, "
                      "codec, is_available, created_at, updated_at) VALUES "
                      "('00000000-0000-4000-8000-000000000003', "
                      "'00000000-0000-4000-8000-000000000002', 'tone.flac', 1, 1, '" +
                      std::string(64, 'a') + "', '" + std::string(64, 'b') +
                      "', 'Tone', 2000, 'FLAC', 1, 1, 1)"),
        "");

    const auto runs = work.path() / "runs.txt";
    const auto build = work.path() / "build.txt";
    const auto script = work.path() / "ffmpeg";
    std::ofstream(build) << "local build one\n";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << quote(runs.string())
                          << "\nif [ \"$1\" = -version ]; then ffmpeg -version && cat "
                          << quote(build.string()) << "; exit; fi\nexec ffmpeg \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto env =
        with(with_quality_analysis(base_env(data)), "TARNWICK_FFMPEG_PATH", script.string());
    const auto version_runs = [&] { return occurrences(read_file(runs), "-version\n"); };
    const auto decoder = [&] { return sql(data, "SELECT decoder FROM track_quality"); };
    const std::string retaken = "quality measurements from another analyser or FFmpeg will be "
                                "taken again";

    // The first start measures the file through build one.
    std::string first_decoder;
    {
        ServerProcess server(work.path(), {}, env);
        const auto address = server.wait_ready();
        ASSERT_TRUE(address && answering(*address)) << server.out() << server.err();
        ASSERT_TRUE(eventually([&] { return decoder().size() == 65; })) << server.out();
        first_decoder = decoder();
        server.signal(SIGTERM);
        ASSERT_EQ(server.wait_exit(), 0) << server.err();
        EXPECT_EQ(server.out().find(retaken), std::string::npos) << server.out();
    }
    EXPECT_EQ(version_runs(), 1u);

    // The same build again: checked, and the measurement kept.
    {
        ServerProcess server(work.path(), {}, env);
        const auto address = server.wait_ready();
        ASSERT_TRUE(address && answering(*address)) << server.out() << server.err();
        server.signal(SIGTERM);
        ASSERT_EQ(server.wait_exit(), 0) << server.err();
        EXPECT_EQ(server.out().find(retaken), std::string::npos) << server.out();
    }
    EXPECT_EQ(version_runs(), 2u);
    EXPECT_EQ(decoder(), first_decoder);

    // Another build behind the same, unchanged script: its row goes and is measured again.
    std::ofstream(build, std::ios::trunc) << "local build two\n";
    {
        ServerProcess server(work.path(), {}, env);
        const auto address = server.wait_ready();
        ASSERT_TRUE(address && answering(*address)) << server.out() << server.err();
        const std::string out = server.out();
        const auto line = out.find(retaken);
        ASSERT_NE(line, std::string::npos) << out;
        EXPECT_NE(out.substr(line, out.find('\n', line) - line).find("removed=1"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(eventually([&] {
            const auto now = decoder();
            return now.size() == 65 && now != first_decoder;
        })) << server.out();
        server.signal(SIGTERM);
        ASSERT_EQ(server.wait_exit(), 0) << server.err();
    }
    EXPECT_EQ(version_runs(), 3u);

    // A command takes the note the last start wrote for the same files.
    const auto listed = run_binary(work.path(), {"database", "check"}, env);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(version_runs(), 3u);

    // A failing script written over it is another file: the start checks it and stops.
    std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nexit 3\n";
    const auto failed = run_binary(work.path(), {}, env);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err,
              "Error: ffmpeg check failed at " + script.string() + " with exit status: 3\n");
}

TEST(Health, ExitStatusesAndTheFourFailureTexts) {
    ScratchDir work;
    const auto env = base_env(work.path() / "data");
    struct Case {
        const char* what;
        std::string raw; // empty: accept and stay silent
        std::string want;
    };
    const Case cases[] = {
        {"ready",
         "HTTP/1.1 200 OK\r\nContent-Length: 44\r\n\r\n"
         R"({"status":"ready","database":"ok","x":[1,2]})",
         ""},
        {"503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
         " answered 503 Service Unavailable"},
        {"html", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>",
         " answered 200, but not as Tarnwick's readiness probe"},
        {"status ok",
         "HTTP/1.1 200 OK\r\nContent-Length: 31\r\n\r\n"
         R"({"status":"ok","database":"ok"})",
         " answered 200, but not as Tarnwick's readiness probe"},
        {"silent", "", " did not answer within 3 s"},
    };
    for (const auto& c : cases) {
        FakeHttpServer fake(c.raw);
        const std::string address = "127.0.0.1:" + std::to_string(fake.port());
        const std::string url = "http://" + address + "/ready";
        const auto result =
            run_binary(work.path(), {"health"}, with(env, "TARNWICK_BIND", address));
        if (c.want.empty()) {
            EXPECT_EQ(result.status, 0) << c.what << result.err;
            EXPECT_EQ(result.err, "") << c.what;
        } else {
            EXPECT_EQ(result.status, 1) << c.what;
            EXPECT_EQ(result.err, "Error: " + url + c.want + "\n") << c.what;
        }
        EXPECT_EQ(result.out, "") << c.what;
    }
    // Nothing listens: unreachable with the system's text. The data folder is never made.
    const auto result =
        run_binary(work.path(), {"health"}, with(env, "TARNWICK_BIND", "127.0.0.1:1"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.err,
        "Error: http://127.0.0.1:1/ready is unreachable: Connection refused (os error 111)\n");
    EXPECT_FALSE(std::filesystem::exists(work.path() / "data"));
}

TEST(Laptop, SecondStartFindsTheRunningServer) {
    ScratchDir work;
    auto env = base_env(work.path() / "data");
    env["TARNWICK_LAPTOP"] = "true";
    env["TARNWICK_LAPTOP_OPEN_BROWSER"] = "false";
    ServerProcess first(work.path(), {}, env);
    const auto address = first.wait_ready();
    ASSERT_TRUE(address) << first.out() << first.err();
    // The banner follows the ready line; once the server answers, it has been written.
    ASSERT_TRUE(answering(*address));
    const std::string out = first.out();
    EXPECT_NE(out.find("Only this computer can reach the server."), std::string::npos) << out;
    EXPECT_NE(out.find("Tarnwick Server is running at http://" + *address + "/ (data in " +
                       (work.path() / "data").string() +
                       "). Close this window to stop the server."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("TARNWICK_PUBLIC_URL is not configured"), std::string::npos);

    env["TARNWICK_BIND"] = *address;
    const auto second = run_binary(work.path(), {}, env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("Tarnwick Server is already running at http://" + *address + "/\n"),
              std::string::npos)
        << second.out;

    // Another program on the port.
    FakeHttpServer other("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>");
    env["TARNWICK_BIND"] = "127.0.0.1:" + std::to_string(other.port());
    const auto refused = run_binary(work.path(), {}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: Tarnwick Server cannot use port " + std::to_string(other.port()) +
                  " on 127.0.0.1, which another program holds (Address already in use (os error "
                  "98)). To start this one anyway, choose another port with the TARNWICK_BIND "
                  "line of laptop.env — for example TARNWICK_BIND=127.0.0.1:" +
                  std::to_string(other.port() + 1) + " — then start the server again.\n");

    ASSERT_TRUE(answering(*address));
    first.signal(SIGINT);
    EXPECT_EQ(first.wait_exit(), 0);
}

} // namespace
} // namespace tarnwick::e2e

namespace tarnwick::e2e {
namespace {

config::SocketAddress loopback_port(const char* ip, unsigned short port) {
    return *config::SocketAddress::parse(std::string(ip) + ":" + std::to_string(port));
}

TEST(LaptopProbe, VerdictsByWhatAnswers) {
    using Kind = app::ProbeVerdict::Kind;
    // Room for a loaded machine to schedule the fake's thread; only the silent holder waits it
    // out.
    const auto answer_within = std::chrono::seconds(2);
    struct Case {
        const char* what;
        std::string raw;
        Kind want;
    };
    const std::string ours = R"({"status":"ok","version":"2.4.0","schema":2,"source":"x"})";
    const std::string float_schema = R"({"status":"ok","version":"2.4.0","schema":2.0})";
    const Case cases[] = {
        {"this system",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ours.size()) + "\r\n\r\n" + ours,
         Kind::Found},
        {"schema not an integer",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(float_schema.size()) + "\r\n\r\n" +
             float_schema,
         Kind::Other},
        {"right body, wrong status",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(ours.size()) +
             "\r\n\r\n" + ours,
         Kind::Other},
        {"silent holder", "", Kind::Silent},
    };
    for (const auto& c : cases) {
        FakeHttpServer fake(c.raw);
        const auto verdict =
            app::probe_for_server(loopback_port("127.0.0.1", fake.port()), answer_within);
        EXPECT_EQ(verdict.kind, c.want) << c.what;
        if (c.want == Kind::Found) {
            EXPECT_EQ(verdict.found.to_string(), "127.0.0.1:" + std::to_string(fake.port()));
        }
    }
    // [::] tries [::1] first, then 127.0.0.1, where this fake listens.
    FakeHttpServer fake("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ours.size()) +
                        "\r\n\r\n" + ours);
    const auto verdict = app::probe_for_server(loopback_port("[::]", fake.port()), answer_within);
    EXPECT_EQ(verdict.kind, Kind::Found);
    EXPECT_EQ(verdict.found.to_string(), "127.0.0.1:" + std::to_string(fake.port()));
}

TEST(HealthTarget, UnspecifiedAddressesBecomeLoopbacks) {
    EXPECT_EQ(cli::url_of(cli::loopback_for(loopback_port("0.0.0.0", 4533)), "/ready"),
              "http://127.0.0.1:4533/ready");
    EXPECT_EQ(cli::url_of(cli::loopback_for(loopback_port("[::]", 4533)), "/ready"),
              "http://[::1]:4533/ready");
    EXPECT_EQ(cli::url_of(cli::loopback_for(loopback_port("10.1.2.3", 80)), "/ready"),
              "http://10.1.2.3:80/ready");
    EXPECT_EQ(cli::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(cli::status_text(599), "599");
}

} // namespace
} // namespace tarnwick::e2e

namespace tarnwick::e2e {
namespace {

// A database one migration behind: boot copies the pair aside before migrating, and a failing
// migration names that copy and the way back to it.
TEST(Serve, FailedMigrationNamesThePreMigrationCopy) {
    ScratchDir work;
    const auto data = work.path() / "data";
    {
        ServerProcess first(work.path(), {}, base_env(data));
        const auto address = first.wait_ready();
        ASSERT_TRUE(address) << first.err();
        ASSERT_TRUE(answering(*address));
        first.signal(SIGINT);
        ASSERT_EQ(first.wait_exit(), 0);
    }
    EXPECT_EQ(count_with_prefix(data, "pre-migration-"), 0u);
    // Forget the step that made an index: it runs again and fails on what it already made.
    run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() +
              "' 'DELETE FROM _schema_migrations WHERE version = 20261201000001'");
    const auto result = run_binary(work.path(), {}, base_env(data));
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(count_with_prefix(data, "pre-migration-"), 1u);
    std::string folder;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().filename().string().starts_with("pre-migration-")) {
            folder = entry.path().string();
        }
    }
    EXPECT_TRUE(result.err.starts_with(
        "Error: the database and key as they stood before this upgrade are in " + folder +
        "; to go back, run `tarnwick-server database restore --input " + folder +
        "` and start the previous release\n\nCaused by:\n    "))
        << result.err;
    EXPECT_EQ(read_file(std::filesystem::path(folder) / "instance.key"),
              read_file(data / "instance.key"));
}

} // namespace
} // namespace tarnwick::e2e
