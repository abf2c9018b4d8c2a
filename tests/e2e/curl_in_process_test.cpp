#include "curl_in_process.hpp"
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

// The curl command lines run in this process give what the curl tool gives: the same request
// reaches the server (a stand-in that answers with the request it read), and the same standard
// output and files come back; command lines it does not know are left to the tool.
namespace tarnwick::e2e {
namespace {

// Answers each request with its own bytes as the body (and a cookie), a redirect for
// /redirect, and 204 with no body for /empty.
class RequestEcho {
public:
    RequestEcho() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, 16);
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~RequestEcho() {
        thread_.request_stop();
        thread_.join();
        ::close(listen_fd_);
    }
    RequestEcho(const RequestEcho&) = delete;
    RequestEcho& operator=(const RequestEcho&) = delete;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd fd{listen_fd_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                answer(client);
                ::close(client);
            }
        }
    }
    static void answer(int client) {
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
            if (const auto end = request.find("\r\n\r\n"); end != std::string::npos) {
                std::size_t body = 0;
                if (const auto at = request.find("Content-Length: "); at != std::string::npos) {
                    body = std::stoul(request.substr(at + 16));
                }
                wanted = end + 4 + body;
            }
        }
        std::string head;
        std::string body;
        if (request.find(" /redirect ") != std::string::npos) {
            head = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n";
        } else if (request.find(" /empty ") != std::string::npos) {
            head = "HTTP/1.1 204 No Content\r\n";
        } else {
            body = request;
            head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: k=v; Path=/\r\n"
                   "Content-Length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        const std::string raw = head + "Connection: close\r\n\r\n" + body;
        [[maybe_unused]] const auto n = ::write(client, raw.data(), raw.size());
    }

    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::jthread thread_;
};

std::string through_the_tool(const std::string& command) {
    return run_shell(command + " | cat"); // the pipe leaves it to a shell and the tool
}

TEST(CurlInProcess, AnswersAsTheToolDoes) {
    ScratchDir work;
    RequestEcho echo;
    const std::string o = echo.origin();
    const std::string dir = work.path().string();
    // Each command with {f} for a file of its own (written by -o, -D or -c), and {f}.head.
    const std::string cases[] = {
        "curl -s '" + o + "/a?x=1&y=2'",
        "curl -s --max-time 60 -w '\\n%{http_code}' -H 'content-type: application/json' -d "
        "'{\"a\": [1, 2]}' " +
            o + "/post",
        "curl -s -X DELETE -H 'authorization: Bearer t' " + o + "/d",
        "curl -s -d 'a=1' -d 'b=2' -X PUT " + o + "/form",
        "curl -s -i " + o + "/include",
        "curl -s -I " + o + "/head",
        "curl -s -o '{f}' -w '%{http_code} %{content_type}' " + o + "/file",
        "curl -s -o '{f}' -w '%{http_code}' " + o + "/empty",
        "curl -s -D '{f}' " + o + "/dump",
        "curl -s -w '%{http_code} %{redirect_url}' " + o + "/redirect",
        "curl -s -c '{f}' -b '{f}' " + o + "/jar",
        "curl -s -b 'k=v' " + o + "/cookie",
        "curl -s -r 0-4095 " + o + "/range",
        "curl -s -w '%{http_code}' http://127.0.0.1:1/refused",
        "curl -s -o '{f}' -D '{f}.head' http://127.0.0.1:1/refused",
    };
    int n = 0;
    for (const auto& pattern : cases) {
        SCOPED_TRACE(pattern);
        std::string outputs[2];
        std::string files[2];
        for (int way = 0; way < 2; ++way) {
            const std::string file = dir + "/f" + std::to_string(n++);
            std::string command = pattern;
            for (std::size_t at; (at = command.find("{f}")) != std::string::npos;) {
                command.replace(at, 3, file);
            }
            if (way == 0) {
                const auto out = curl_in_process(command);
                ASSERT_TRUE(out) << "left to the tool";
                outputs[0] = *out;
            } else {
                outputs[1] = through_the_tool(command);
            }
            for (const auto& made : {file, file + ".head"}) {
                files[way] +=
                    std::filesystem::exists(made) ? "made:" + read_file(made) + "|" : "none|";
            }
        }
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_EQ(files[0], files[1]);
    }
}

TEST(CurlInProcess, LeavesToTheToolWhatItDoesNotRun) {
    const char* cases[] = {
        "curl -s http://h/a | head -1",
        "curl -s http://h/a && echo ok",
        "curl -s \"$URL\"",
        "curl -s http://h/a > out",
        "curl -s 'http://h/[1-3]'",
        "curl -s -L http://h/a",
        "curl -s -d @body.json http://h/a",
        "curl -s -H 'accept:' http://h/a",
        "curl -s -w '%{time_total}' http://h/a",
        "curl -s http://h/a http://h/b",
        "curl -s -o - http://h/a",
        "curl -s --limit-rate 1k http://h/a",
        "curl -s",
        "sqlite3 db 'SELECT 1'",
    };
    for (const char* command : cases) {
        EXPECT_FALSE(curl_in_process(command)) << command;
    }
}

} // namespace
} // namespace tarnwick::e2e
