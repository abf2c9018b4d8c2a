#include "http/socket_roster.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnwick::http {

SocketRoster::SocketRoster(std::size_t per_account, std::size_t per_credential)
    : per_account_(std::max<std::size_t>(1, per_account)),
      per_credential_(std::max<std::size_t>(1, per_credential)) {}

std::shared_ptr<void> SocketRoster::enter(const std::string& account, const std::string& credential,
                                          std::weak_ptr<WebSocket> socket) {
    std::vector<std::pair<std::weak_ptr<WebSocket>, std::string_view>> closing;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        entries_.push_back({id, account, credential, std::move(socket)});
        std::size_t of_account = 0;
        std::size_t of_credential = 0;
        for (const auto& entry : entries_) {
            of_account += entry.account == account ? 1 : 0;
            of_credential += entry.account == account && entry.credential == credential ? 1 : 0;
        }
        // The oldest first: the list is in the order the sockets opened.
        for (auto it = entries_.begin(); it != entries_.end() && it->id != id;) {
            if (it->account != account) {
                ++it;
                continue;
            }
            const bool same_credential = it->credential == credential;
            if (same_credential && of_credential > per_credential_) {
                closing.emplace_back(it->socket, credential_reason);
                --of_credential;
                --of_account;
                it = entries_.erase(it);
            } else if (of_account > per_account_) {
                closing.emplace_back(it->socket, account_reason);
                of_credential -= same_credential ? 1 : 0;
                --of_account;
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [weak, reason] : closing) {
        if (auto open = weak.lock()) {
            open->close(close_code, std::string(reason));
        }
    }
    // The roster belongs to the server's state, which outlives every socket.
    return std::shared_ptr<void>(this, [id](SocketRoster* roster) { roster->leave(id); });
}

void SocketRoster::leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.remove_if([id](const Entry& entry) { return entry.id == id; });
}

std::size_t SocketRoster::open_for(const std::string& account) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [&](const Entry& e) { return e.account == account; }));
}

} // namespace tarnwick::http
