#include "app/laptop.hpp"

#include "cli/health.hpp"
#include "config/settings_files.hpp"
#include "util/child_process.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include <arpa/inet.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::app {

namespace {

constexpr std::string_view laptop_target = "tarnwick_server::app::laptop";

config::SocketAddress ipv4_loopback(std::uint16_t port) {
    config::SocketAddress address;
    address.bytes[0] = 127;
    address.bytes[3] = 1;
    address.port = port;
    return address;
}

bool answers_as_this_system(const cli::HealthGetResult& result) {
    if (result.outcome != cli::HealthGetResult::Outcome::Answered || result.status < 200 ||
        result.status > 299) {
        return false;
    }
    boost::system::error_code ec;
    const auto value = boost::json::parse(result.body, ec);
    if (ec || !value.is_object()) {
        return false;
    }
    const auto& object = value.get_object();
    const auto* status = object.if_contains("status");
    const auto* schema = object.if_contains("schema");
    const auto* version = object.if_contains("version");
    const bool schema_two =
        schema != nullptr && ((schema->is_int64() && schema->get_int64() == 2) ||
                              (schema->is_uint64() && schema->get_uint64() == 2));
    return status != nullptr && status->is_string() && status->get_string() == "ok" && schema_two &&
           version != nullptr && version->is_string();
}

std::string suggestion(const config::Config& config, const std::string& settings_file) {
    const std::uint16_t port = config.bind.port == 65535 ? 4534 : config.bind.port + 1;
    return "choose another port with the TARNWICK_BIND line of " + settings_file +
           " — for example TARNWICK_BIND=" + config.bind.ip_string() + ":" + std::to_string(port) +
           " — then start the server again";
}

} // namespace

bool is_unspecified(const config::SocketAddress& address) noexcept {
    const std::size_t size = address.v6 ? 16 : 4;
    for (std::size_t i = 0; i < size; ++i) {
        if (address.bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

bool is_loopback(const config::SocketAddress& address) noexcept {
    if (!address.v6) {
        return address.bytes[0] == 127;
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (address.bytes[i] != 0) {
            return false;
        }
    }
    return address.bytes[15] == 1;
}

std::string server_url(const config::SocketAddress& address) {
    return cli::url_of(cli::loopback_for(address), "/");
}

std::optional<config::SocketAddress> network_address() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
    std::optional<config::SocketAddress> found;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        try {
            const auto local = app::local_address(fd);
            if (!is_unspecified(local) && !is_loopback(local)) {
                found = local;
            }
        } catch (const std::exception&) {
        }
    }
    ::close(fd);
    return found;
}

std::string reach_notice(const config::SocketAddress& address) {
    if (is_unspecified(address)) {
        return reach_notice(address, network_address());
    }
    return reach_notice(address, std::nullopt);
}

std::string reach_notice(const config::SocketAddress& address,
                         const std::optional<config::SocketAddress>& network) {
    const std::string port = std::to_string(address.port);
    if (is_loopback(address)) {
        return "Only this computer can reach the server. To let a phone or another computer on "
               "your network in, set TARNWICK_BIND=0.0.0.0:" +
               port + " in laptop.env and start the server again.";
    }
    if (!is_unspecified(address)) {
        return "Devices on your network can reach the server at " + server_url(address);
    }
    if (network) {
        config::SocketAddress with_port = *network;
        with_port.port = address.port;
        return "Devices on your network can reach the server at " + server_url(with_port);
    }
    return "Devices on your network can reach the server at this computer's network address, "
           "on port " +
           port + ".";
}

std::string console_banner(const config::SocketAddress& address,
                           const std::filesystem::path& data_dir) {
    std::filesystem::path folder = data_dir;
    if (!data_dir.empty()) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(data_dir, ec);
        if (!ec) {
            folder = absolute;
        }
    }
    return "Tarnwick Server is running at " + server_url(address) + " (data in " + folder.string() +
           "). Close this window to stop the server.";
}

ProbeVerdict probe_for_server(const config::SocketAddress& bind, std::chrono::milliseconds budget) {
    std::vector<config::SocketAddress> candidates;
    if (bind.v6 && is_unspecified(bind)) {
        candidates.push_back(cli::loopback_for(bind));
        candidates.push_back(ipv4_loopback(bind.port));
    } else {
        candidates.push_back(cli::loopback_for(bind));
    }
    bool silent = false;
    for (const auto& candidate : candidates) {
        const auto result = cli::health_get(cli::url_of(candidate, "/health"), budget);
        if (answers_as_this_system(result)) {
            return ProbeVerdict{ProbeVerdict::Kind::Found, candidate};
        }
        if (result.outcome == cli::HealthGetResult::Outcome::TimedOut) {
            silent = true;
        }
    }
    return ProbeVerdict{silent ? ProbeVerdict::Kind::Silent : ProbeVerdict::Kind::Other, {}};
}

std::string settings_file_name() {
    if (const auto dir = config::running_executable_dir()) {
        const auto path = *dir / "laptop.env";
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            return path.string();
        }
    }
    return "laptop.env";
}

BindOutcome probe_bind(const config::Config& config, const std::string& settings_file) {
    int error = 0;
    auto listener = app::bind_listener(config.bind, error);
    if (listener) {
        return BindOutcome{false, std::move(listener)};
    }
    const std::string port = std::to_string(config.bind.port);
    const std::string bind_error = util::os_error_text(error);
    if (error != EADDRINUSE) {
        throw util::StartError("Tarnwick Server cannot listen on " + config.bind.to_string() +
                               " (" + bind_error + "). Check the TARNWICK_BIND line of " +
                               settings_file +
                               ": it must name an address of this computer, such as "
                               "TARNWICK_BIND=127.0.0.1:" +
                               port + " for this computer only or TARNWICK_BIND=0.0.0.0:" + port +
                               " for the network, then start the server again.");
    }
    auto verdict = probe_for_server(config.bind, std::chrono::seconds(3));
    if (verdict.kind == ProbeVerdict::Kind::Silent) {
        util::log_info(laptop_target,
                       "the port is held by a program that has not answered yet; waiting in case "
                       "it is Tarnwick starting up",
                       {{"port", static_cast<unsigned>(config.bind.port)}});
        verdict = probe_for_server(config.bind, std::chrono::seconds(30));
    }
    switch (verdict.kind) {
    case ProbeVerdict::Kind::Found: {
        const std::string url = server_url(verdict.found);
        const std::string line = "Tarnwick Server is already running at " + url + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        if (config.open_browser) {
            open_browser(url, url);
        }
        return BindOutcome{true, std::nullopt};
    }
    case ProbeVerdict::Kind::Other:
        throw util::StartError("Tarnwick Server cannot use port " + port + " on " +
                               config.bind.ip_string() + ", which another program holds (" +
                               bind_error + "). To start this one anyway, " +
                               suggestion(config, settings_file) + ".");
    case ProbeVerdict::Kind::Silent:
        break;
    }
    throw util::StartError(
        "Tarnwick Server cannot use port " + port + " on " + config.bind.ip_string() +
        ": the program holding it accepted a connection and did not answer within 33 "
        "seconds. If it is Tarnwick still starting, wait for it and open " +
        server_url(config.bind) + "; otherwise " + suggestion(config, settings_file) + ".");
}

} // namespace tarnwick::app

namespace tarnwick::app {

namespace {

constexpr std::string_view browser_target = "tarnwick_server::app::laptop::browser";

// The debug form of a system error, as the error events record it.
std::string error_debug(int code) {
    const char* kind = "Uncategorized";
    switch (code) {
    case ENOENT:
        kind = "NotFound";
        break;
    case EACCES:
    case EPERM:
        kind = "PermissionDenied";
        break;
    case ENOMEM:
        kind = "OutOfMemory";
        break;
    default:
        break;
    }
    return "Os { code: " + std::to_string(code) + ", kind: " + kind + ", message: \"" +
           std::strerror(code) + "\" }";
}

} // namespace

BrowserCommand browser_command(std::string_view link) {
    return BrowserCommand{"xdg-open", {std::string(link)}};
}

void open_browser(const std::string& link, const std::string& address) {
    open_browser_with(browser_command(link), address);
}

void open_browser_with(const BrowserCommand& command, const std::string& address,
                       std::chrono::milliseconds wait) {
    std::optional<util::ChildProcess> child;
    try {
        child.emplace(util::ChildProcess::spawn(command.program, command.args, util::Output::Null));
    } catch (const util::SpawnError& e) {
        util::log_warn(browser_target, "could not open a browser; open the address yourself",
                       {{"address", util::debug_value(address)}, {"error", error_debug(e.code())}});
        return;
    }
    const auto status = child->wait_until(std::chrono::steady_clock::now() + wait);
    if (!status) {
        return; // still starting: left to run
    }
    if (!status->success()) {
        util::log_warn(browser_target, "the browser did not open; open the address yourself",
                       {{"address", util::debug_value(address)}, {"status", status->to_string()}});
    }
}

} // namespace tarnwick::app
