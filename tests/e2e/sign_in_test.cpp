#include "server_support.hpp"

#include <gtest/gtest.h>

#include "json_member.hpp"

#include "http/raw_client.hpp"

// Sign-in against the real binary: setup from the token file, a password session, its
// rotation and sign-out, and an API token.
namespace tarnwick::e2e {
namespace {

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

Answer send(std::uint16_t port, std::string_view method, std::string_view path,
            std::string_view body, const std::vector<std::string>& headers = {}) {
    http::testing::RawClient client(port);
    std::string request = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!body.empty()) {
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    }
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    request += "\r\n";
    request += body;
    client.send(request);
    const std::string raw = client.read_all();
    Answer answer;
    if (raw.size() > 12) {
        answer.status = std::stoi(raw.substr(9, 3));
    }
    const auto split = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, split);
    answer.body = split == std::string::npos ? "" : raw.substr(split + 4);
    return answer;
}

std::string member(const std::string& body, std::string_view name) {
    return testing::string_member(body, name);
}

TEST(SignIn, SetupLoginRefreshLogoutAndAnApiToken) {
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    ServerProcess server(work.path(), {}, base_env(data));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.out() << server.err();
    const auto port =
        static_cast<std::uint16_t>(std::stoi(address->substr(address->find(':') + 1)));
    const std::string origin = "Origin: http://" + *address;

    std::string token = read_file(data / "setup-token");
    token.pop_back(); // the line feed
    // The setup page is told where this server keeps its token, while setup is still open.
    EXPECT_EQ(send(port, "GET", "/api/v2/setup", {}).body,
              R"({"required":true,"music_folder_set":false,"setup_token_file":")" +
                  (data / "setup-token").string() + "\"}");
    const std::string setup =
        R"({"username":"admin","password":"correct horse 1","setup_token":")" + token + "\"}";
    EXPECT_EQ(send(port, "POST", "/api/v2/setup", setup).status, 403);
    const auto created = send(port, "POST", "/api/v2/setup", setup, {origin});
    EXPECT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(send(port, "POST", "/api/v2/setup", setup, {origin}).status, 409);
    EXPECT_FALSE(std::filesystem::exists(data / "setup-token"));

    const auto login =
        send(port, "POST", "/api/v2/auth/login",
             R"({"username":"Admin","password":"correct horse 1","device_name":" phone "})");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string access = member(login.body, "access_token");
    const std::string refresh = member(login.body, "refresh_token");
    EXPECT_EQ(access.size(), 47u);

    const auto rotated =
        send(port, "POST", "/api/v2/auth/refresh", R"({"refresh_token":")" + refresh + "\"}");
    EXPECT_EQ(rotated.status, 200);
    EXPECT_EQ(send(port, "POST", "/api/v2/auth/refresh", R"({"refresh_token":")" + refresh + "\"}")
                  .status,
              401);
    const std::string bearer = "Authorization: Bearer " + member(rotated.body, "access_token");

    const auto issued = send(port, "POST", "/api/v2/api-tokens",
                             R"({"name":"  laptop  ","scopes":[" write "]})", {bearer});
    EXPECT_EQ(issued.status, 201) << issued.body;
    EXPECT_EQ(member(issued.body, "secret").size(), 49u);

    EXPECT_EQ(send(port, "POST", "/api/v2/auth/logout", {}, {bearer}).status, 204);
    EXPECT_EQ(send(port, "GET", "/api/v2/api-tokens", {}, {bearer}).status, 401);

    std::string wrong;
    for (int i = 0; i < 21; ++i) {
        wrong = send(port, "POST", "/api/v2/auth/login",
                     R"({"username":"admin","password":"not the password","device_name":"x"})")
                    .head;
    }
    EXPECT_NE(wrong.find(" 429 "), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("retry-after: 60"), std::string::npos) << wrong;
    // Nothing of a credential reaches the log.
    EXPECT_EQ(server.out().find(access), std::string::npos);
    EXPECT_EQ(server.out().find(token), std::string::npos);
}

} // namespace
} // namespace tarnwick::e2e
