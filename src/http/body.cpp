#include "http/body.hpp"

#include <unistd.h>

namespace tarnwick::http {

FileBody::FileBody(int fd, std::uint64_t offset, std::uint64_t length) noexcept
    : fd_(fd), offset_(offset), length_(length) {}

FileBody::~FileBody() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

PipeBody::PipeBody(int fd, std::optional<std::uint64_t> length) noexcept
    : fd_(fd), length_(length) {}

PipeBody::~PipeBody() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void PipeBody::finish(bool ok) {
    std::function<void(bool)> waiter;
    {
        std::lock_guard lock(mutex_);
        if (verdict_) {
            return;
        }
        verdict_ = ok;
        waiter = std::move(waiter_);
    }
    if (waiter) {
        waiter(ok);
    }
}

int PipeBody::release_fd() noexcept {
    std::lock_guard lock(mutex_);
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void PipeBody::on_verdict(std::function<void(bool)> callback) {
    std::optional<bool> known;
    {
        std::lock_guard lock(mutex_);
        known = verdict_;
        if (!known) {
            waiter_ = std::move(callback);
            return;
        }
    }
    callback(*known);
}

ChannelBody::ChannelBody(std::chrono::milliseconds interval,
                         std::function<std::string()> keep_alive, std::size_t max_pending)
    : max_pending_(max_pending), interval_(interval), keep_alive_(std::move(keep_alive)) {}

bool ChannelBody::send(std::string piece) {
    std::function<void()> wake;
    bool accepted = true;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || gone_ || overflowed_) {
            return false;
        }
        if (piece.empty()) {
            return true; // an empty chunk would end the body
        }
        pending_bytes_ += piece.size();
        if (pending_bytes_ > max_pending_) {
            overflowed_ = true;
            accepted = false;
            pending_.clear();
        } else {
            pending_.push_back(std::move(piece));
        }
        wake = wake_;
    }
    if (wake) {
        wake();
    }
    return accepted;
}

void ChannelBody::close() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        wake = wake_;
    }
    if (wake) {
        wake();
    }
}

bool ChannelBody::is_open() const {
    std::lock_guard lock(mutex_);
    return !closed_ && !gone_ && !overflowed_;
}

void ChannelBody::attach(std::function<void()> wake) {
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
        ready = !pending_.empty() || closed_ || overflowed_;
    }
    if (ready) {
        wake_();
    }
}

void ChannelBody::set_source(std::function<Pulled()> source) {
    std::lock_guard lock(mutex_);
    source_ = std::make_shared<std::function<Pulled()>>(std::move(source));
}

void ChannelBody::notify() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || gone_ || overflowed_) {
            return;
        }
        wake = wake_;
    }
    if (wake) {
        wake();
    }
}

ChannelBody::Taken ChannelBody::take() {
    std::shared_ptr<std::function<Pulled()>> source;
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && !gone_ && !overflowed_) {
            source = source_;
        }
    }
    if (source) {
        // Outside the lock: the source may be slow, and sends from elsewhere must not wait.
        Pulled pulled = (*source)();
        std::lock_guard lock(mutex_);
        if (!gone_) {
            for (auto& piece : pulled.pieces) {
                if (!piece.empty()) {
                    pending_.push_back(std::move(piece));
                }
            }
            if (pulled.end) {
                closed_ = true;
                source_.reset();
            }
        }
    }
    std::lock_guard lock(mutex_);
    Taken taken;
    taken.pieces.swap(pending_);
    pending_bytes_ = 0;
    taken.closed = closed_;
    taken.overflowed = overflowed_;
    return taken;
}

void ChannelBody::detach() {
    std::shared_ptr<std::function<Pulled()>> source;
    std::lock_guard lock(mutex_);
    gone_ = true;
    wake_ = nullptr;
    source.swap(source_); // released after the lock: its subscription may take locks of its own
    pending_.clear();
    pending_bytes_ = 0;
}

bool is_websocket_upgrade(const Request& request) {
    if (request.method != "GET") {
        return false;
    }
    const auto upgrade = request.headers.get("upgrade");
    if (!upgrade || !iequals_ascii(*upgrade, "websocket")) {
        return false;
    }
    for (auto value : request.headers.get_all("connection")) {
        // A comma-separated list of tokens; "upgrade" must be one of them.
        while (!value.empty()) {
            const auto comma = value.find(',');
            if (iequals_ascii(trim_ows(value.substr(0, comma)), "upgrade")) {
                return true;
            }
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    return false;
}

std::optional<UpgradeRefusal> websocket_refusal(const Request& request) {
    bool connection_upgrade = false;
    for (auto value : request.headers.get_all("connection")) {
        while (!value.empty() && !connection_upgrade) {
            const auto comma = value.find(',');
            connection_upgrade = iequals_ascii(trim_ows(value.substr(0, comma)), "upgrade");
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    if (!connection_upgrade) {
        return UpgradeRefusal{400, "Not a WebSocket upgrade: `Connection` must include `upgrade`"};
    }
    const auto upgrade = request.headers.get("upgrade");
    if (!upgrade || !iequals_ascii(trim_ows(*upgrade), "websocket")) {
        return UpgradeRefusal{400, "Not a WebSocket upgrade: `Upgrade` must be `websocket`"};
    }
    const auto key = request.headers.get("sec-websocket-key");
    if (!key || trim_ows(*key).empty()) {
        return UpgradeRefusal{400, "Not a WebSocket upgrade: `Sec-WebSocket-Key` is missing"};
    }
    const auto version = request.headers.get("sec-websocket-version");
    if (!version || trim_ows(*version) != "13") {
        return UpgradeRefusal{400, "Not a WebSocket upgrade: `Sec-WebSocket-Version` must be 13"};
    }
    if (request.version != 11) {
        // Only an HTTP/1.1 connection can switch protocols.
        return UpgradeRefusal{426, "A WebSocket needs an HTTP/1.1 connection"};
    }
    return std::nullopt;
}

Response file_response(int status, std::shared_ptr<FileBody> file) {
    Response response(status);
    response.kind = Response::Kind::File;
    response.file = std::move(file);
    return response;
}

Response pipe_response(int status, std::shared_ptr<PipeBody> pipe) {
    Response response(status);
    response.kind = Response::Kind::Pipe;
    response.pipe = std::move(pipe);
    return response;
}

Response channel_response(int status, std::shared_ptr<ChannelBody> channel) {
    Response response(status);
    response.kind = Response::Kind::Channel;
    response.channel = std::move(channel);
    return response;
}

Response upgrade_response(std::shared_ptr<WebSocketUpgrade> upgrade) {
    Response response(101);
    response.kind = Response::Kind::Upgrade;
    response.upgrade = std::move(upgrade);
    return response;
}

} // namespace tarnwick::http
