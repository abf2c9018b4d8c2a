#include "http/socket_roster.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tarnwick::http;

namespace {

// A socket that records the close frame it was asked to send.
class FakeSocket final : public WebSocket {
public:
    void send(std::string) override {}
    void send(std::string, Done) override {}
    void ping(Done) override {}
    void close() override {}
    void close(std::uint16_t code, std::string reason) override {
        closed_code = code;
        closed_reason = std::move(reason);
    }
    void drop() override {}
    void post(std::function<void()>) override {}
    void work(std::function<void()>) override {}
    bool is_open() const override { return closed_code == 0; }

    std::uint16_t closed_code = 0;
    std::string closed_reason;
};

} // namespace

// Past the credential's bound, and past the account's, the oldest socket of that credential (of
// that account) is closed with a frame that says why; another account's sockets are untouched,
// and a socket that ended leaves its place.
TEST(SocketRoster, TheOldestSocketPastABoundIsClosedWithItsReason) {
    SocketRoster roster(3, 2);
    std::vector<std::shared_ptr<FakeSocket>> sockets;
    std::vector<std::shared_ptr<void>> tickets;
    const auto open = [&](const std::string& account, const std::string& credential) {
        sockets.push_back(std::make_shared<FakeSocket>());
        tickets.push_back(roster.enter(account, credential, sockets.back()));
    };
    open("a", "session-1"); // 0
    open("b", "session-9"); // 1
    open("a", "session-1"); // 2
    open("a", "session-1"); // 3: the credential's third
    EXPECT_EQ(sockets[0]->closed_code, SocketRoster::close_code);
    EXPECT_EQ(sockets[0]->closed_reason, SocketRoster::credential_reason);
    EXPECT_EQ(roster.open_for("a"), 2u);
    open("a", "token-1"); // 4
    open("a", "token-1"); // 5: the account's fourth
    EXPECT_EQ(sockets[2]->closed_reason, SocketRoster::account_reason);
    EXPECT_EQ(sockets[3]->closed_code, 0);
    EXPECT_EQ(roster.open_for("a"), 3u);
    EXPECT_EQ(sockets[1]->closed_code, 0) << "another account's socket";
    EXPECT_EQ(roster.open_for("b"), 1u);
    tickets[4].reset(); // ended by its client
    EXPECT_EQ(roster.open_for("a"), 2u);
    open("a", "token-1"); // 6: fits again
    EXPECT_EQ(sockets[3]->closed_code, 0);
    EXPECT_EQ(sockets[5]->closed_code, 0);
    for (const auto& ticket : tickets) {
        (void)ticket;
    }
    tickets.clear();
    EXPECT_EQ(roster.open_for("a"), 0u);
    EXPECT_EQ(roster.open_for("b"), 0u);
}
