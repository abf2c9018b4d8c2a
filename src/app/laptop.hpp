#pragma once

#include "app/serve.hpp"
#include "config/config.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Laptop mode: the probe of the bind address before anything opens the database, the reach
// notice and console banner once the server listens, and the browser opener.
namespace tarnwick::app {

bool is_unspecified(const config::SocketAddress& address) noexcept;
bool is_loopback(const config::SocketAddress& address) noexcept;

// "http://{address}/" with an unspecified address replaced by the loopback of its family.
std::string server_url(const config::SocketAddress& address);

// Who can reach the server, for the listener's local address.
std::string reach_notice(const config::SocketAddress& address);
// The same with the network address discovery given (tests pass their own).
std::string reach_notice(const config::SocketAddress& address,
                         const std::optional<config::SocketAddress>& network_address);
// This computer's outgoing network address, when it has one.
std::optional<config::SocketAddress> network_address();

// "Tarnwick Server is running at {url} (data in {folder}). Close this window to stop the server."
std::string console_banner(const config::SocketAddress& address,
                           const std::filesystem::path& data_dir);

// What answers at the bind address.
struct ProbeVerdict {
    enum class Kind { Found, Other, Silent };
    Kind kind = Kind::Other;
    config::SocketAddress found;
};
// GETs "/health" on each candidate (the loopback for an unspecified address; [::1] then
// 127.0.0.1 for [::]) and decides whether this server answers there.
ProbeVerdict probe_for_server(const config::SocketAddress& bind, std::chrono::milliseconds budget);

// The outcome of the laptop start: the bound listener, or a running server already found.
struct BindOutcome {
    bool already_running = false;
    std::optional<app::Listener> listener;
};

// Binds the configured address; when it is taken, probes it and explains. `settings_file` is
// the laptop.env path shown in messages. Throws StartError.
BindOutcome probe_bind(const config::Config& config, const std::string& settings_file);

// The settings file name for messages: the laptop.env beside the executable when it exists,
// else "laptop.env".
std::string settings_file_name();

} // namespace tarnwick::app

namespace tarnwick::app {

struct BrowserCommand {
    std::string program;
    std::vector<std::string> args;
};

// The process that opens a link in the default browser: "xdg-open" with the link as its one
// argument, standard streams on the null device.
BrowserCommand browser_command(std::string_view link);

// Opens the link; waits at most 5 seconds for the opener and logs a warning when it fails.
// `address` names the server in log events (never the link: it may carry the setup token).
void open_browser(const std::string& link, const std::string& address);
// The same with another opener (tests).
void open_browser_with(const BrowserCommand& command, const std::string& address,
                       std::chrono::milliseconds wait = std::chrono::seconds(5));

} // namespace tarnwick::app
