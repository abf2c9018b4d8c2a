#pragma once

// What the end-to-end tests of sign-in through an identity provider share: helper processes (the
// scripted provider, the npm provider), a server whose public address names its own port, and
// curl exchanges.

#include "server_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "auth/security.hpp"

namespace tarnwick::e2e::oidc_support {

using namespace std::chrono_literals;

inline const std::filesystem::path oidc_dir =
    std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path() / "e2e" / "oidc";

// A port free right now, for a server whose public address must name its own port. It is drawn
// below the kernel's ephemeral range, where the outgoing connections of the tests running beside
// this one take their local ports, and at random. The draw's socket stays bound (not listening)
// until the process ends, with SO_REUSEADDR set only after its bind: the server, which binds with
// SO_REUSEADDR, listens on it beside that socket, while another test's draw, binding without it,
// finds the port taken. Without the hold, two tests running side by side could draw one port
// between a draw and the server's bind, and a port the identity provider already knows cannot be
// drawn again.
inline int free_port() {
    static std::mutex mutex;
    static std::vector<int> held; // for the life of the process
    static thread_local std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> in_range(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = in_range(draw);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return 0;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const int on = 1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
            std::lock_guard lock(mutex);
            held.push_back(fd);
            return port;
        }
        ::close(fd);
    }
    return 0;
}

// A helper process that prints "listening <port>" once it answers; killed when dropped.
class Helper {
public:
    Helper(const std::filesystem::path& work, std::filesystem::path program,
           std::vector<std::string> args)
        : out_(work / ("helper-" + std::to_string(std::rand()) + ".txt")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const auto env = std::map<std::string, std::string>{
            {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", work.string()}};
        const int rc = spawn_process(pid_, program, args, env, actions);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        const std::regex listening("listening ([0-9]+)");
        for (int i = 0; i < 600 && port_ == 0; ++i) {
            std::smatch match;
            const std::string text = read_file(out_);
            if (std::regex_search(text, match, listening)) {
                port_ = std::stoi(match[1].str());
            } else {
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~Helper() { stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int raw = 0;
            ::waitpid(pid_, &raw, 0);
            pid_ = -1;
        }
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string output() const { return read_file(out_); }

private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Answer {
    int status = 0;
    std::string body;
};

// One curl exchange; `options` are further curl options (headers and the like).
inline Answer curl_exchange(const std::string& options, const std::string& url) {
    const std::string out =
        run_shell("curl -s --max-time 60 -w '\\n%{http_code}' " + options + " '" + url + "'");
    Answer answer;
    const auto cut = out.rfind('\n');
    if (cut != std::string::npos) {
        answer.body = out.substr(0, cut);
        answer.status = std::atoi(out.c_str() + cut + 1);
    }
    return answer;
}

// The provider's time limit for the tests whose provider stays silent: short, so that they wait
// less than the ten seconds a deployment allows, and still far above what an exchange over
// loopback takes on a loaded two-core machine, so that only the silent one runs out of it.
inline constexpr std::chrono::milliseconds short_time_limit = 2500ms;
inline std::pair<const std::string, std::string> short_time_limit_setting() {
    return {"TARNWICK_OIDC_TIMEOUT_MS", std::to_string(short_time_limit.count())};
}

inline std::string json_header() {
    return "-H 'content-type: application/json' ";
}

// A running server wired to an issuer, with its own port in its public address.
struct OidcServer {
    int port;
    std::string base;
    std::filesystem::path data;
    std::unique_ptr<ServerProcess> process;
    std::optional<std::string> ingress;

    // `fixed_port`: a port the provider already knows (0: any free one).
    OidcServer(const std::filesystem::path& work, const std::string& name,
               std::optional<std::string> issuer, std::map<std::string, std::string> extra = {},
               int fixed_port = 0)
        : port(fixed_port ? fixed_port : free_port()),
          base("http://127.0.0.1:" + std::to_string(port)), data(work / name) {
        prepare_data_folder(data);
        auto env = base_env(data);
        env["TARNWICK_BIND"] = "127.0.0.1:" + std::to_string(port);
        env["TARNWICK_PUBLIC_URL"] = base;
        env["TARNWICK_INGRESS_BIND"] = "127.0.0.1:0";
        env["TARNWICK_INGRESS_PEERS"] = "::ffff:127.0.0.0/104";
        if (issuer) {
            env["TARNWICK_OIDC_ISSUER"] = *issuer;
            env["TARNWICK_OIDC_CLIENT_ID"] = "tarnwick";
            env["TARNWICK_OIDC_CLIENT_SECRET"] = "tarnwick-secret";
        }
        for (auto& [key, value] : extra) {
            env[key] = value;
        }
        for (int attempt = 0;; ++attempt) {
            process = std::make_unique<ServerProcess>(work, std::vector<std::string>{"serve"}, env);
            if (process->wait_ready()) {
                break;
            }
            // Another process took the drawn port between the draw and the server's bind.
            if (fixed_port || attempt == 4 ||
                log().find("Address already in use") == std::string::npos) {
                return;
            }
            port = free_port();
            base = "http://127.0.0.1:" + std::to_string(port);
            env["TARNWICK_BIND"] = "127.0.0.1:" + std::to_string(port);
            env["TARNWICK_PUBLIC_URL"] = base;
        }
        // The ingress listener is bound and announced after the main server's ready line.
        const std::regex ready("Home Assistant ingress ready address=([0-9.]+:[0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ingress && std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            if (const std::string out = log(); std::regex_search(out, match, ready)) {
                ingress = "http://" + match[1].str();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    std::string log() const { return process->out() + process->err(); }

    Answer start(const std::string& body, const std::string& options = "") const {
        return curl_exchange(json_header() + "-H 'origin: " + base + "' " + options + "-d '" +
                                 body + "'",
                             base + "/api/v2/web/auth/oidc/start");
    }
    void sql(const std::string& statement) const {
        run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() + "' \"" +
                  statement + "\"");
    }
};

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

inline std::size_t discovery_requests(const Helper& fake) {
    return count_of(curl_exchange("", fake.origin() + "/requests").body,
                    "GET /.well-known/openid-configuration");
}

// A person at the provider's development login pages: follows its redirects, signs in as
// `login` and consents, until the provider sends the browser to `callback`; answers the code
// (empty when it never gets there). The pages' cookies live in `jar`.
inline std::string provider_login(const std::filesystem::path& jar, std::string url,
                                  const std::string& callback, const std::string& login) {
    const std::filesystem::path page = jar.string() + ".html";
    const std::string curl = "curl -s --max-time 30 -c '" + jar.string() + "' -b '" + jar.string() +
                             "' -o '" + page.string() + "' -w '%{http_code} %{redirect_url}' ";
    for (int step = 0; step < 12 && !url.empty(); ++step) {
        std::string out = run_shell(curl + "'" + url + "'");
        if (out.rfind("200 ", 0) == 0) {
            // A form: the login, then the consent; both post back to the page's own action.
            const std::string html = read_file(page);
            std::smatch action;
            if (!std::regex_search(html, action, std::regex("action=\"([^\"]+)\""))) {
                return "";
            }
            const bool login_form =
                html.find("name=\"prompt\" value=\"login\"") != std::string::npos;
            const std::string form =
                login_form ? "prompt=login&login=" + login + "&password=x" : "prompt=consent";
            out = run_shell(curl + "-d '" + form + "' '" + action[1].str() + "'");
        }
        const auto space = out.find(' ');
        url = space == std::string::npos ? "" : out.substr(space + 1);
        if (url.rfind(callback + "?", 0) == 0) {
            std::smatch code;
            if (std::regex_search(url, code, std::regex("[?&]code=([^&]+)"))) {
                return code[1].str();
            }
            return "";
        }
    }
    return "";
}

inline std::string hex(const auth::Digest& digest) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const auto byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace tarnwick::e2e::oidc_support
