// The sync socket on a real server: its refusals before the upgrade, the notices of the
// account's own writes, the credential's recheck, and the peers it lets go.
#include "api/sync/sync_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <utility>

#include "api/sync/sync_socket.hpp"
#include "http/server.hpp"
#include "storage/sync/sync_signals.hpp"

namespace tarnwick {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using test::kTracks;
using test::SyncRoutes;

// A guard against a hang, never a measure: every read here is expected long before it.
constexpr auto kPatience = std::chrono::seconds(30);

class SyncSocket : public SyncRoutes {
protected:
    void SetUp() override {
        SyncRoutes::SetUp();
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.sync_socket_tick = std::chrono::milliseconds(200);
        app = api::build(api::FrontOptions{}, api::route_context(state));
        // A drain deadline beyond the clients' patience: a socket must end at the drain's
        // start, not at its deadline.
        http::ServerOptions options;
        options.drain_timeout = std::chrono::minutes(2);
        server = std::make_unique<http::Server>(app, options);
        server->start("127.0.0.1:0");
    }
    void TearDown() override {
        server->shutdown();
        server->wait();
    }

    using Socket = websocket::stream<beast::tcp_stream>;

    // An empty credential sends no Authorization header (a browser's socket cannot).
    std::unique_ptr<Socket> open(const std::string& credential, const std::string& query = "",
                                 websocket::response_type* answer = nullptr,
                                 const std::string& protocol = "",
                                 std::vector<std::pair<std::string, std::string>> extra = {}) {
        auto socket = std::make_unique<Socket>(io);
        tcp::resolver resolver(io);
        beast::get_lowest_layer(*socket).connect(
            resolver.resolve("127.0.0.1", std::to_string(server->bound_port())));
        socket->set_option(websocket::stream_base::decorator(
            [credential, protocol, extra](websocket::request_type& r) {
                if (!credential.empty()) {
                    r.set("authorization", "Bearer " + credential);
                }
                if (!protocol.empty()) {
                    r.set("sec-websocket-protocol", protocol);
                }
                for (const auto& [name, value] : extra) {
                    r.set(name, value);
                }
            }));
        websocket::response_type ignored;
        socket->handshake(answer ? *answer : ignored, "127.0.0.1", "/api/v2/sync/socket" + query);
        return socket;
    }

    // The next data message; the pings before it are answered by the client's reads.
    static std::string next(Socket& socket) {
        beast::flat_buffer buffer;
        beast::get_lowest_layer(socket).expires_after(kPatience);
        socket.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    // The next notice that is not a repeat of one already `heard`: a write stored between the
    // session's subscription and its start read may be announced twice. The notice is added.
    static std::string next_fresh(Socket& socket, std::set<std::string>& heard) {
        while (true) {
            auto message = next(socket);
            if (heard.insert(message).second) {
                return message;
            }
        }
    }

    static std::string notice(std::int64_t cursor) {
        return "{\"cursor\":" + std::to_string(cursor) + "}";
    }

    net::io_context io;
    std::unique_ptr<http::Server> server;
};

TEST_F(SyncSocket, TheRequestIsCheckedBeforeTheCredentialAndTheCredentialBeforeTheBounds) {
    const std::vector<std::pair<std::string, std::string>> upgrade{
        {"connection", "Upgrade"},
        {"upgrade", "websocket"},
        {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"sec-websocket-version", "13"}};
    const auto with = [&](std::vector<std::pair<std::string, std::string>> headers,
                          std::string_view drop = {},
                          std::pair<std::string, std::string> replace = {}) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& header : headers) {
            if (header.first == drop) {
                continue;
            }
            out.push_back(header.first == replace.first ? replace : header);
        }
        return out;
    };
    auto signed_in = with(upgrade);
    signed_in.emplace_back("authorization", "Bearer " + session);
    const struct {
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"?limit=abc", upgrade, 400},
        {"", {}, 400},
        {"", with(upgrade, "upgrade"), 400},
        {"", with(upgrade, "sec-websocket-key"), 400},
        {"", with(upgrade, {}, {"sec-websocket-version", "12"}), 400},
        {"", with(upgrade, {}, {"connection", "keep-alive"}), 400},
        {"", upgrade, 401},
        {"?after=-1", signed_in, 422},
        {"?after=-1&limit=abc", signed_in, 400},
        {"?after=0&limit=5", signed_in, 101},
        {"", signed_in, 101},
    };
    for (const auto& c : cases) {
        const auto answer = call("GET", "/api/v2/sync/socket" + c.query, {}, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.query << " " << c.headers.size();
        const auto type = std::string(answer.headers.get("content-type").value_or(""));
        if (c.status == 400) {
            EXPECT_EQ(type.substr(0, 10), "text/plain") << c.query;
        } else if (c.status != 101) {
            EXPECT_EQ(type, "application/json") << c.query;
        }
    }
    auto old = test::api_request("GET", "/api/v2/sync/socket");
    for (const auto& [name, value] : signed_in) {
        old.headers.add(name, value);
    }
    old.version = 10;
    EXPECT_EQ(app->handle(std::move(old)).status, 426);
}

// A browser's socket: the web session's access token in the socket's cookie counts only beside an
// Origin of this server (the Host it was asked by, or the configured public address), so a page
// of another site that makes the browser open the socket gets nothing from the cookie.
TEST_F(SyncSocket, ACookieOpensTheSocketOnlyForAWebSessionFromTheServersOwnOrigin) {
    const auto created =
        as(session, "POST", "/api/v2/api-tokens", R"({"name":"player","scopes":["read"]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto api_token = member(created.body, "secret");
    const std::string cookie = "tarnwick-csrf=twcsrf_x; tarnwick-socket=" + session;
    const struct {
        std::optional<std::string> public_url;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {{}, {{"cookie", cookie}, {"origin", "http://tw.test"}}, 101},
        {{}, {{"cookie", cookie}, {"origin", "http://TW.test"}}, 101},
        {{}, {{"cookie", cookie}}, 403},
        {{}, {{"cookie", cookie}, {"origin", "http://evil.test"}}, 403},
        {{}, {{"cookie", cookie}, {"origin", "http://tw.test:8080"}}, 403},
        {{}, {{"cookie", cookie}, {"origin", "null"}}, 403},
        {{}, {{"cookie", "tarnwick-socket=" + api_token}, {"origin", "http://tw.test"}}, 401},
        {{}, {{"cookie", "tarnwick-socket=twat_nothing"}, {"origin", "http://tw.test"}}, 401},
        {{}, {{"cookie", "tarnwick-csrf=twcsrf_x"}, {"origin", "http://tw.test"}}, 401},
        {{}, {{"origin", "http://tw.test"}}, 401},
        // Behind its public address the Host says nothing; the Origin must be that address.
        {"https://music.example", {{"cookie", cookie}, {"origin", "https://music.example"}}, 101},
        {"https://music.example", {{"cookie", cookie}, {"origin", "http://tw.test"}}, 403},
        {"https://music.example", {{"cookie", cookie}, {"origin", "http://music.example"}}, 403},
    };
    for (const auto& c : cases) {
        auto configured = state;
        configured.public_url = c.public_url;
        const auto front = api::build(api::FrontOptions{}, api::route_context(configured));
        auto request = test::api_request("GET", "/api/v2/sync/socket");
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"connection", "Upgrade"},
                 {"upgrade", "websocket"},
                 {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                 {"sec-websocket-version", "13"}}) {
            request.headers.add(name, value);
        }
        std::string shown;
        for (const auto& [name, value] : c.headers) {
            request.headers.add(name, value);
            shown += name + ": " + value + "; ";
        }
        EXPECT_EQ(front->handle(std::move(request)).status, c.status)
            << shown << c.public_url.value_or("");
    }

    // Over a real connection: the cookie's socket hears the account's writes and is closed when
    // the session it carried ends, as a bearer's is.
    const std::vector<std::pair<std::string, std::string>> browser{
        {"cookie", "tarnwick-socket=" + session}, {"origin", "http://127.0.0.1"}};
    auto socket = open("", "?after=0", nullptr, "", browser);
    const auto own = star(session, kTracks[0]);
    std::set<std::string> heard;
    EXPECT_EQ(next_fresh(*socket, heard), notice(own));
    auto read = std::async(std::launch::async, [&socket, &heard]() -> beast::error_code {
        try {
            while (true) {
                next_fresh(*socket, heard);
            }
        } catch (const beast::system_error& error) {
            return error.code();
        }
    });
    ASSERT_EQ(call("POST", "/api/v2/auth/logout", {}, bearer(session)).status, 204);
    EXPECT_EQ(read.get(), websocket::error::closed);
    EXPECT_EQ(socket->reason().code, 1008);
    EXPECT_THROW(open("", "", nullptr, "",
                      {{"cookie", "tarnwick-socket=" + dora}, {"origin", "http://evil.test"}}),
                 beast::system_error);
}

// The socket's cookie comes from the server with every web sign-in and refresh, so a browser
// holds the session's current token for every page at once: the cookie a refresh replaced is
// refused, the one it set opens the socket, and after the sign-out nothing does.
TEST_F(SyncSocket, TheCookieTheServerSetsOpensTheSocketUntilTheNextRefreshOrSignOut) {
    const auto set_cookie = [](const http::Response& answer, std::string_view name) {
        for (const auto line : answer.headers.get_all("set-cookie")) {
            if (line.starts_with(std::string(name) + "=")) {
                return std::string(line.substr(0, line.find(';')));
            }
        }
        ADD_FAILURE() << "no " << name << " cookie";
        return std::string();
    };
    const auto upgrade = [this](const std::string& cookie) {
        auto request = test::api_request("GET", "/api/v2/sync/socket?after=0");
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"connection", "Upgrade"},
                 {"upgrade", "websocket"},
                 {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                 {"sec-websocket-version", "13"},
                 {"origin", "http://tw.test"},
                 {"cookie", cookie}}) {
            request.headers.add(name, value);
        }
        return app->handle(std::move(request)).status;
    };
    const auto signed_in =
        call("POST", "/api/v2/web/auth/login",
             R"({"username":"dora","password":"correct horse 1","device_name":"web"})",
             {{"origin", "http://tw.test"}});
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    const auto first = set_cookie(signed_in, "tarnwick-socket");
    EXPECT_EQ(first, "tarnwick-socket=" + member(signed_in.body, "access_token"));
    EXPECT_EQ(upgrade(first), 101);

    const auto csrf = set_cookie(signed_in, "tarnwick-csrf");
    const auto refreshed =
        call("POST", "/api/v2/web/auth/refresh", {},
             {{"origin", "http://tw.test"},
              {"cookie", set_cookie(signed_in, "tarnwick-refresh") + "; " + csrf},
              {"x-tarnwick-csrf", csrf.substr(csrf.find('=') + 1)}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const auto second = set_cookie(refreshed, "tarnwick-socket");
    EXPECT_EQ(second, "tarnwick-socket=" + member(refreshed.body, "access_token"));
    EXPECT_EQ(upgrade(first), 401);
    EXPECT_EQ(upgrade(second), 101);

    const auto renewed_csrf = set_cookie(refreshed, "tarnwick-csrf");
    const auto signed_out =
        call("POST", "/api/v2/web/auth/logout", {},
             {{"origin", "http://tw.test"},
              {"cookie", set_cookie(refreshed, "tarnwick-refresh") + "; " + renewed_csrf},
              {"x-tarnwick-csrf", renewed_csrf.substr(renewed_csrf.find('=') + 1)}});
    ASSERT_EQ(signed_out.status, 204) << signed_out.body;
    EXPECT_EQ(set_cookie(signed_out, "tarnwick-socket"), "tarnwick-socket=");
    EXPECT_EQ(upgrade(second), 401);
}

TEST_F(SyncSocket, NoticesFollowTheAccountsOwnWritesAndStartAboveAfter) {
    websocket::response_type answer;
    auto socket = open(session, "?after=0", &answer, "x");
    EXPECT_EQ(answer.result_int(), 101);
    EXPECT_EQ(answer.count("sec-websocket-protocol"), 0u);
    // An empty journal sends no start notice; another account's write no notice at all.
    std::set<std::string> heard;
    star(dora, kTracks[0]);
    const auto own = star(session, kTracks[0]);
    EXPECT_EQ(next_fresh(*socket, heard), notice(own));
    const auto again = star(session, kTracks[1]);
    EXPECT_EQ(next_fresh(*socket, heard), notice(again));

    // A new socket below the account's top hears of it at once; one at the top does not.
    auto behind = open(session, "?after=0");
    EXPECT_EQ(next(*behind), notice(again));
    auto level = open(session, "?after=" + std::to_string(again));
    const auto later = star(session, kTracks[2]);
    std::set<std::string> level_heard;
    EXPECT_EQ(next_fresh(*level, level_heard), notice(later));
    EXPECT_EQ(next_fresh(*socket, heard), notice(later));
}

TEST_F(SyncSocket, ALapsedCredentialClosesTheSocketWithItsReason) {
    const auto created =
        as(session, "POST", "/api/v2/api-tokens", R"({"name":"player","scopes":["read"]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto token = member(created.body, "secret");
    const auto token_id = member(created.body, "id");
    auto by_session = open(session);
    auto by_token = open(token);
    // Each socket is read while the credentials are revoked, as a client would: a socket left
    // unread answers no ping, and the server rightly lets it go without a close frame when the
    // revocation takes longer than two ticks (a password sign-in on a busy machine does).
    const auto read_to_close = [](Socket& socket) {
        return std::async(std::launch::async, [&socket]() -> beast::error_code {
            try {
                next(socket);
                return {};
            } catch (const beast::system_error& error) {
                return error.code();
            }
        });
    };
    auto session_read = read_to_close(*by_session);
    auto token_read = read_to_close(*by_token);
    ASSERT_EQ(call("POST", "/api/v2/auth/logout", {}, bearer(session)).status, 204);
    ASSERT_EQ(as(login("root"), "DELETE", "/api/v2/api-tokens/" + token_id).status, 204);
    const std::pair<Socket*, std::future<beast::error_code>*> reads[] = {
        {by_session.get(), &session_read}, {by_token.get(), &token_read}};
    for (const auto& [socket, read] : reads) {
        const auto code = read->get();
        EXPECT_TRUE(code) << "a message instead of the close";
        EXPECT_EQ(code, websocket::error::closed);
        EXPECT_EQ(socket->reason().code, 1008);
        EXPECT_EQ(std::string(socket->reason().reason.c_str()),
                  api::sync::credential_lapsed.reason);
    }
}

TEST_F(SyncSocket, APeerThatNeverAnswersPingsIsLetGoWithoutACloseFrame) {
    tcp::socket raw(io);
    tcp::resolver resolver(io);
    net::connect(raw, resolver.resolve("127.0.0.1", std::to_string(server->bound_port())));
    const std::string request = "GET /api/v2/sync/socket HTTP/1.1\r\nHost: x\r\n"
                                "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                                session + "\r\n\r\n";
    net::write(raw, net::buffer(request));
    // Read everything until the server ends the connection, answering nothing.
    const timeval patience{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string received;
    boost::system::error_code ec;
    char chunk[512];
    while (!ec) {
        const auto n = raw.read_some(net::buffer(chunk), ec);
        received.append(chunk, n);
    }
    EXPECT_EQ(ec, net::error::eof) << ec.message();
    const auto head_end = received.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_EQ(received.substr(0, 12), "HTTP/1.1 101");
    // Server frames are unmasked and short here: opcode byte, length byte, payload.
    std::vector<int> opcodes;
    for (std::size_t at = head_end + 4; at + 1 < received.size();) {
        opcodes.push_back(static_cast<unsigned char>(received[at]) & 0x0f);
        at += 2 + (static_cast<unsigned char>(received[at + 1]) & 0x7f);
    }
    EXPECT_EQ(opcodes, (std::vector<int>{0x9})); // one ping, then nothing, not even a close
}

TEST_F(SyncSocket, AnOverLongMessageEndsTheSessionAndShortOnesChangeNothing) {
    auto socket = open(session);
    socket->write(net::buffer(std::string("hello")));
    socket->ping({});
    const auto own = star(session, kTracks[0]);
    EXPECT_EQ(next(*socket), notice(own));
    socket->write(net::buffer(std::string(70 * 1024, 'x')));
    bool ended = false;
    try {
        while (true) {
            EXPECT_EQ(next(*socket), notice(own)); // at most a repeat of the start's notice
        }
    } catch (const beast::system_error& error) {
        ended = error.code() != beast::error::timeout;
    }
    EXPECT_TRUE(ended);
}

TEST_F(SyncSocket, TheDrainEndsOpenSocketsWithoutACloseFrame) {
    auto socket = open(session);
    server->shutdown();
    try {
        next(*socket);
        ADD_FAILURE() << "a message instead of the end";
    } catch (const beast::system_error& error) {
        EXPECT_NE(error.code(), websocket::error::closed) << "a close frame was sent";
        EXPECT_NE(error.code(), beast::error::timeout) << "the socket outlived the drain's start";
    }
    server->wait();
}

} // namespace
} // namespace tarnwick
