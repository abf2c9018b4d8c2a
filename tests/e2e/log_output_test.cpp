// The server's log lines on a standard output that stops taking them: requests are still
// answered (the lines wait in a bounded queue for their own writer thread), and once the output
// reads again the lines that did not fit are reported, not silently lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "http/raw_client.hpp"
#include "process_support.hpp"
#include "server_support.hpp"

namespace tarnwick::e2e {
namespace {

// Reads what the pipe has within `wait`, appended to `text`; false when nothing came.
bool read_some(int fd, std::string& text, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

TEST(LogOutput, AStalledStandardOutputNeverHoldsARequest) {
    ScratchDir work;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const auto err = (work.path() / "err.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    prepare_data_folder(work.path() / "data");
    auto env = base_env(work.path() / "data");
    env["TARNWICK_LOG"] = "debug"; // two lines for every request
    pid_t pid = -1;
    ASSERT_EQ(spawn_process(pid, server_binary(), {}, env, actions), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string text;
    std::string address;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (address.empty() && std::chrono::steady_clock::now() < give_up) {
        read_some(out[0], text, std::chrono::milliseconds(200));
        const auto line = text.find("Tarnwick Server v2 ready");
        const auto field = line == std::string::npos ? line : text.find("address=", line);
        if (field != std::string::npos) {
            const auto end = text.find_first_of(" \n", field + 8);
            if (end != std::string::npos) {
                address = text.substr(field + 8, end - field - 8);
            }
        }
    }
    ASSERT_FALSE(address.empty()) << text;
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));

    // From here nobody reads the pipe: its 64 KiB fill within a few hundred requests, far
    // below the queue's bound, and the queue's bound within the rest.
    const std::string padding(2000, 'p');
    int answered = 0;
    for (int i = 0; i < 6000; ++i) {
        http::testing::RawClient client(port, 10);
        // A long path: every line of the request's span carries it.
        client.send("GET /health/" + padding + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const auto answer = client.read_all();
        if (answer.rfind("HTTP/1.1 ", 0) != 0) { // the web shell or a 404: any answer
            ADD_FAILURE() << "request " << i << " was answered: " << answer.substr(0, 80);
            break;
        }
        ++answered;
    }
    EXPECT_EQ(answered, 6000);

    // Reading again: the queued lines come, then the warning counting those that did not fit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find("log lines were dropped") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        read_some(out[0], text, std::chrono::milliseconds(200));
        if (text.size() > (64u << 20)) {
            text.erase(0, text.size() - (1u << 20));
        }
    }
    EXPECT_NE(text.find("log lines were dropped"), std::string::npos);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
}

} // namespace
} // namespace tarnwick::e2e
