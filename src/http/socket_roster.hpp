#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "http/body.hpp"

// The WebSockets of one kind open at once, by account and by credential: past either bound the
// oldest of that account (or credential) is closed with a close frame saying why, so one caller
// can never hold more than a few of the server's connections, and a client that reconnects
// without closing its old socket loses the stale one rather than the new.
namespace tarnwick::http {

class SocketRoster {
public:
    SocketRoster(std::size_t per_account, std::size_t per_credential);
    SocketRoster(const SocketRoster&) = delete;
    SocketRoster& operator=(const SocketRoster&) = delete;

    // Enters an open socket; it leaves the roster when the returned ticket goes (or when it is
    // closed for a newer one). Sockets closed to make room get their close frame here.
    std::shared_ptr<void> enter(const std::string& account, const std::string& credential,
                                std::weak_ptr<WebSocket> socket);
    // The sockets the roster holds for an account.
    std::size_t open_for(const std::string& account) const;

    // The close frame of a socket closed for a newer one.
    static constexpr std::uint16_t close_code = 1008;
    static constexpr std::string_view account_reason =
        "too many sync sockets are open for this account; the oldest was closed";
    static constexpr std::string_view credential_reason =
        "too many sync sockets are open for this credential; the oldest was closed";

private:
    struct Entry {
        std::uint64_t id = 0;
        std::string account;
        std::string credential;
        std::weak_ptr<WebSocket> socket;
    };
    void leave(std::uint64_t id);

    const std::size_t per_account_;
    const std::size_t per_credential_;
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::list<Entry> entries_; // oldest first
};

} // namespace tarnwick::http
