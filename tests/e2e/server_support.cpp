#include "server_support.hpp"

#include "curl_in_process.hpp"
#include "json_member.hpp"

#include "cli/health.hpp"

#include <cstdio>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::e2e {

namespace {

// A server notes in its data folder what its check of ffmpeg and ffprobe found, for the two
// tools' files and the libraries' loader: nothing in it is the folder's own. One server's note,
// kept beside the binary, spares the commands of later tests three FFmpeg runs at their start
// (more CPU than the rest of a command); a server checks at every start whatever the note says.
// A command with other tools, or one after FFmpeg changed, finds that the note names other
// files, checks, and writes its own.
std::filesystem::path kept_tools_note() {
    return server_binary().parent_path() / "e2e-tools-checked";
}

constexpr const char* tools_note_name = "tools-checked";

std::optional<std::filesystem::path> data_dir_of(const std::map<std::string, std::string>& env) {
    const auto found = env.find("TARNWICK_DATA_DIR");
    if (found == env.end() || found->second.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(found->second);
}

// The kept note, copied into an existing data folder that has none.
void seed_tools_note(const std::map<std::string, std::string>& env) {
    const auto data = data_dir_of(env);
    std::error_code error;
    if (!data || !std::filesystem::is_directory(*data, error) ||
        std::filesystem::exists(*data / tools_note_name, error) ||
        !std::filesystem::exists(kept_tools_note(), error)) {
        return;
    }
    std::filesystem::copy_file(kept_tools_note(), *data / tools_note_name, error);
}

// Keeps the note of a server that started with the default tools, when it is new.
void keep_tools_note(const std::filesystem::path& data) {
    const std::string note = read_file(data / tools_note_name);
    if (note.empty() || note == read_file(kept_tools_note())) {
        return;
    }
    // Tests run side by side, and a test may start servers from several threads: each writes
    // a file of its own and renames it into place whole.
    static std::atomic<int> kept{0};
    const auto temporary = kept_tools_note().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(kept++);
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << note;
    std::error_code error;
    std::filesystem::rename(temporary, kept_tools_note(), error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

// A first start's data folder, kept for the build beside the binary: its database with every
// migration applied and its instance key, which the database's key fingerprint names. Migrating a
// new database is most of the CPU of a server's start; a test that starts its server on a copy
// skips it. The folder is named by the binary's size and modification time, so that another build
// makes its own (and takes away those of earlier builds); the browser cases' harness looks for it
// under the same name.
constexpr const char* data_template_prefix = "e2e-data-template-";
constexpr const char* data_template_files[] = {"tarnwick.db", "instance.key"};

std::filesystem::path kept_folder_name(std::string_view prefix) {
    const auto binary = server_binary();
    struct stat info {};
    if (::stat(binary.c_str(), &info) != 0) {
        return {};
    }
    const auto mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL +
                       static_cast<long long>(info.st_mtim.tv_nsec);
    return binary.parent_path() /
           (std::string(prefix) + std::to_string(info.st_size) + "-" + std::to_string(mtime));
}

// A first start of a server on `data`, stopped as an operator stops it: the folder then holds
// the database, every migration applied, and the instance key.
bool start_once(const std::filesystem::path& data) {
    std::error_code error;
    std::filesystem::create_directories(data, error);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    seed_tools_note({{"TARNWICK_DATA_DIR", data.string()}});
    ServerProcess server(data.parent_path(), {"serve"}, base_env(data));
    if (!server.wait_ready()) {
        return false;
    }
    server.signal(SIGTERM);
    return server.wait_exit() == 0;
}

std::optional<std::filesystem::path> data_template() {
    return kept_data_folder(data_template_prefix, start_once);
}

pid_t spawn(const std::filesystem::path& out, const std::filesystem::path& err,
            const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::filesystem::path& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // PATH and HOME come from the test's own environment unless the test sets them.
    std::map<std::string, std::string> full_env = env;
    for (const char* name : {"PATH", "HOME"}) {
        if (const char* value = std::getenv(name)) {
            full_env.emplace(name, value);
        }
    }
    pid_t pid = -1;
    const int rc =
        spawn_process(pid, program.empty() ? server_binary() : program, args, full_env, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error(std::string("cannot start the server: ") + std::strerror(rc));
    }
    return pid;
}

} // namespace

// The folder, made by the first test that asks for it with `make`, stopped as an operator stops
// a server. While another process makes it (its lock file names it), or when it cannot be made,
// the caller goes on without it, doing what `make` does itself: nothing waits on it.
std::optional<std::filesystem::path>
kept_data_folder(std::string_view prefix,
                 const std::function<bool(const std::filesystem::path& data)>& make) {
    const auto folder = kept_folder_name(prefix);
    std::error_code error;
    if (folder.empty()) {
        return std::nullopt;
    }
    if (std::filesystem::is_directory(folder, error)) {
        return folder;
    }
    const auto lock = folder.string() + ".making";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A maker that died leaves its lock: the next caller after it takes it away.
        const std::string holder = read_file(lock);
        const int pid = std::atoi(holder.c_str());
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove(lock, error);
        }
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const auto written = ::write(fd, pid.data(), pid.size());
    ::close(fd);
    const auto work = folder.string() + ".tmp-" + std::to_string(::getpid());
    const auto data = std::filesystem::path(work) / "data";
    std::filesystem::remove_all(work, error);
    std::filesystem::create_directories(work, error);
    bool made = make(data);
    for (const char* name : data_template_files) {
        made = made && std::filesystem::is_regular_file(data / name, error);
    }
    made = made && !std::filesystem::exists(data / "tarnwick.db-wal", error);
    if (made) {
        const auto kept = std::filesystem::path(work) / "kept";
        std::filesystem::create_directory(kept, error);
        for (const char* name : data_template_files) {
            std::filesystem::rename(data / name, kept / name, error);
        }
        std::filesystem::rename(kept, folder, error);
        made = !error;
    }
    std::filesystem::remove_all(work, error);
    if (made) {
        for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path(), error)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(prefix) && entry.path() != folder && !name.ends_with(".making") &&
                name.find(".tmp-") == std::string::npos) {
                std::filesystem::remove_all(entry.path(), error);
            }
        }
    } else {
        std::fprintf(stderr, "the kept data folder %s could not be made; this test makes its own\n",
                     folder.filename().c_str());
    }
    std::filesystem::remove(lock, error);
    return made ? std::optional(folder) : std::nullopt;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::map<std::string, std::string> base_env(const std::filesystem::path& data_dir) {
    std::map<std::string, std::string> env = {{"NO_COLOR", "1"},
                                              {"TARNWICK_DATA_DIR", data_dir.string()},
                                              {"TARNWICK_BIND", "127.0.0.1:0"},
                                              {"TARNWICK_UPDATE_CHECK", "off"},
                                              // Password hashes at the test cost: the tests
                                              // sign in far more often than they look at a hash.
                                              {"TARNWICK_TEST_CHEAP_PASSWORD_HASHES", "true"},
                                              {quality_analysis_setting, "0"}};
    for (const char* name : {"PATH", "HOME"}) {
        if (const char* value = std::getenv(name)) {
            env[name] = value;
        }
    }
    return env;
}

ServerProcess::ServerProcess(const std::filesystem::path& work, std::vector<std::string> args,
                             std::map<std::string, std::string> env, std::filesystem::path program)
    : out_path_(work /
                ("out-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".txt")),
      err_path_(out_path_.string() + ".err") {
    seed_tools_note(env);
    if (!env.contains("TARNWICK_FFMPEG_PATH") && !env.contains("TARNWICK_FFPROBE_PATH") &&
        program.empty()) {
        data_dir_ = data_dir_of(env);
    }
    pid_ = spawn(out_path_, err_path_, std::move(args), env, program);
}

void prepare_data_folder(const std::filesystem::path& data_dir,
                         const std::optional<std::filesystem::path>& from) {
    std::error_code error;
    if (std::filesystem::create_directory(data_dir, error)) {
        std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        // A folder made here holds nothing of its own yet: it starts as a copy of the template.
        if (const auto kept = from ? from : data_template()) {
            for (const char* name : data_template_files) {
                std::filesystem::copy_file(*kept / name, data_dir / name, error);
            }
        } else {
            // The template is still being made by another test (or could not be made): a
            // start of this folder's own gives it what a copy would, so a test that writes
            // rows before its server starts finds the tables either way.
            start_once(data_dir);
        }
    }
    seed_tools_note({{"TARNWICK_DATA_DIR", data_dir.string()}});
}

ServerProcess::~ServerProcess() {
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
    if (!report_checked_) {
        expect_no_sanitizer_report(err(), "the server");
    }
}

std::string ServerProcess::out() const {
    return read_file(out_path_);
}

std::string ServerProcess::err() const {
    return read_file(err_path_);
}

std::optional<std::string> ServerProcess::wait_ready(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = out();
        const auto line = text.find("Tarnwick Server v2 ready");
        if (line != std::string::npos) {
            const auto field = text.find("address=", line);
            if (field != std::string::npos) {
                const auto start = field + 8;
                const auto end = text.find_first_of(" \n", start);
                if (end != std::string::npos) {
                    if (data_dir_) {
                        keep_tools_note(*data_dir_);
                    }
                    return text.substr(start, end - start);
                }
            }
        }
        int raw = 0;
        if (!ended_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
            ended_ = true;
            status_ = exit_status(raw);
        }
        if (ended_) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

void ServerProcess::signal(int signo) const {
    if (!ended_) {
        ::kill(pid_, signo);
    }
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            ended_ = true;
            status_ = exit_status(raw);
            report_checked_ = true;
            expect_no_sanitizer_report(err(), "the server");
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::optional<std::filesystem::path> kept_fixture(const std::string& make,
                                                  std::string_view extension) {
    const auto dir = server_binary().parent_path() / "e2e-fixtures";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(make));
    const auto kept = dir / (key + std::string(extension));
    if (std::filesystem::exists(kept, error)) {
        return kept;
    }
    // Tests run side by side: each makes its own file and renames it into place whole.
    static std::atomic<int> made{0};
    const auto temporary = dir / (key + ("-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(made++) + std::string(extension)));
    std::string command = make;
    for (auto at = command.find("{out}"); at != std::string::npos; at = command.find("{out}", at)) {
        command.replace(at, 5, quote(temporary.string()));
    }
    if (run_shell(command + " && echo ok") != "ok\n") {
        std::filesystem::remove(temporary, error);
        return std::nullopt;
    }
    std::filesystem::rename(temporary, kept, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return std::nullopt;
    }
    return kept;
}

bool copy_of_fixture(const std::string& make, const std::filesystem::path& target) {
    const auto kept = kept_fixture(make, target.extension().string());
    std::error_code error;
    return kept &&
           std::filesystem::copy_file(*kept, target,
                                      std::filesystem::copy_options::overwrite_existing, error) &&
           !error;
}

ProcessResult run_binary(const std::filesystem::path& work, std::vector<std::string> args,
                         std::map<std::string, std::string> env,
                         std::chrono::milliseconds timeout) {
    seed_tools_note(env);
    ProcessOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    options.cwd = work;
    options.timeout = timeout;
    return run_process(options);
}

struct FakeHttpServer::State {
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::string raw;
    std::thread thread;
};

FakeHttpServer::FakeHttpServer(std::string raw) : state_(std::make_shared<State>()) {
    state_->raw = std::move(raw);
    state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(state_->listen_fd, 16) != 0 ||
        ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(state_->stop_pipe) != 0) {
        throw std::runtime_error("fake server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    auto state = state_;
    state_->thread = std::thread([state] {
        std::vector<int> held;
        while (true) {
            pollfd fds[2] = {{state->listen_fd, POLLIN, 0}, {state->stop_pipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
                break;
            }
            const int client = ::accept(state->listen_fd, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            if (state->raw.empty()) {
                held.push_back(client); // accepts and stays silent
                continue;
            }
            char buffer[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            [[maybe_unused]] const auto n = ::write(client, state->raw.data(), state->raw.size());
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
        for (const int fd : held) {
            ::close(fd);
        }
    });
}

FakeHttpServer::~FakeHttpServer() {
    [[maybe_unused]] const auto n = ::write(state_->stop_pipe[1], "x", 1);
    state_->thread.join();
    ::close(state_->listen_fd);
    ::close(state_->stop_pipe[0]);
    ::close(state_->stop_pipe[1]);
}

bool answering(const std::string& address) {
    for (int i = 0; i < 200; ++i) {
        const auto result =
            cli::health_get("http://" + address + "/ready", std::chrono::seconds(3));
        if (result.outcome == cli::HealthGetResult::Outcome::Answered && result.status == 200) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string run_shell(const std::string& command) {
    if (auto out = curl_in_process(command)) {
        return std::move(*out);
    }
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

std::string setup_root(const std::string& base, const std::filesystem::path& data_dir) {
    std::string token = read_file(data_dir / "setup-token");
    token.erase(token.find_last_not_of("\r\n") + 1);
    return run_shell(
        "curl -s --max-time 60 -H 'content-type: application/json' -H 'origin: " + base + "' -d '" +
        R"({"username":"root","password":"correct horse 1","setup_token":")" + token + "\"}' " +
        base + "/api/v2/setup");
}

std::string root_bearer(const std::string& base) {
    const std::string login = run_shell(
        "curl -s --max-time 60 -H 'content-type: application/json' -d '" +
        std::string(R"({"username":"root","password":"correct horse 1","device_name":"e2e"}' )") +
        base + "/api/v2/auth/login");
    return "-H 'authorization: Bearer " + testing::string_member(login, "access_token") + "' ";
}

} // namespace tarnwick::e2e
