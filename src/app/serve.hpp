#pragma once

#include "auth/setup_token.hpp"
#include "config/config.hpp"
#include "state/app_state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Serving: the warnings and the setup-token notice, the background tasks in their order, the
// main listener, the ready line, the laptop extras, and the drain on SIGINT or SIGTERM.
namespace tarnwick::app {

// A listening TCP socket; closed when dropped unless taken.
class Listener {
public:
    explicit Listener(int fd) : fd_(fd) {}
    Listener(Listener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Listener& operator=(Listener&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Listener() { reset(); }
    int fd() const noexcept { return fd_; }
    int take() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    void reset() noexcept;
    int fd_ = -1;
};

// Binds and listens on the address (address reuse on, as servers do). On failure answers
// nothing and sets `error` to the errno.
std::optional<Listener> bind_listener(const config::SocketAddress& address, int& error);

// The local address of a bound socket; throws std::system_error.
config::SocketAddress local_address(int fd);

// The listener start-up bound in laptop mode, handed to serving.
struct LaptopListener {
    Listener listener;
};

// Runs the server until a clean shutdown. Throws StartError.
void serve(state::AppState state, std::optional<Listener> bound, const config::Config& config);

// The token to put into the setup link: the configured value for the environment form, the
// file's text for the file form (nothing when it cannot be read), trimmed; nothing when empty.
std::optional<std::string> setup_token_text(const std::optional<auth::Current>& state,
                                            const std::optional<std::string>& configured);

// base + "login#setup-token=" + the percent-encoded token, or base alone without a token.
std::string setup_link(std::string_view base, const std::optional<std::string>& token);

// Waits for the first SIGINT or SIGTERM, then 25 ms more, and calls `on_signal` once. While it
// waits the two signals are handled by it; from the first signal on they have their default
// handling again, so a second one ends the process at once. Runs on its own thread; `stop`
// ends the wait without calling anything.
class ShutdownSignal {
public:
    explicit ShutdownSignal(std::function<void()> on_signal);
    ~ShutdownSignal(); // restores the default handling and joins
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::app
