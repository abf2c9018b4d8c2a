#pragma once

#include "process_support.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Runs the real tarnwick-server binary as a server for end-to-end tests: a fresh environment
// (only the variables given, plus PATH and HOME), standard output and error captured to files,
// so that a test can wait for the ready line and send signals while it runs. A sanitizer's report
// in its standard error fails the test that ran it.
namespace tarnwick::e2e {

class ServerProcess {
public:
    // Starts the binary (the server under test unless `program` is given) with the arguments and
    // environment; output goes to files in `work`.
    ServerProcess(const std::filesystem::path& work, std::vector<std::string> args,
                  std::map<std::string, std::string> env, std::filesystem::path program = {});
    ~ServerProcess(); // kills the process when it still runs
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits for the "Tarnwick Server v2 ready" line and answers its `address` field; nothing
    // when the process ended or the time ran out first.
    std::optional<std::string>
    wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void signal(int signo) const;
    // The exit status (or 128 + signal); nothing when it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::string out() const;
    std::string err() const;
    pid_t pid() const noexcept { return pid_; }

private:
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    // The data folder of a server with the default tools, whose note of their check is kept
    // for later tests once it is ready.
    std::optional<std::filesystem::path> data_dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    bool report_checked_ = false; // its standard error looked through for a sanitizer's report
};

// A data folder made as a server makes a missing one (the owner's alone), holding the note of
// the tools check an earlier test's server made, and, when the folder is new, the database and
// instance key of a first start (a copy of one made for the build, with every migration
// applied, or a start of its own while that copy is still being made): a fixture's server then
// starts without running the migrations, and its commands without running FFmpeg. Tests of what a
// server does with a missing folder, of a first start or of migrations leave it to the server. The
// commands the tests start find the tools note in any folder that exists already. A new folder
// starts instead as a copy of `from` when it is given (a folder kept_data_folder answered).
void prepare_data_folder(const std::filesystem::path& data_dir,
                         const std::optional<std::filesystem::path>& from = std::nullopt);

// A data folder kept for the build beside the binary, as `make` leaves the folder it is given (a
// path yet to be made) once its server stopped cleanly: its database and instance key, named by
// `prefix` and the binary. Made by the first test that asks; nothing while another process makes
// it or when it could not be made, and the test then does what `make` does on its own folder.
// The first start's folder that prepare_data_folder copies is one of these.
std::optional<std::filesystem::path>
kept_data_folder(std::string_view prefix,
                 const std::function<bool(const std::filesystem::path& data)>& make);

// The file a shell command writes to "{out}" (a path with `extension`), made on first use and
// kept beside the binary: the tones and pictures many tests make alike cost their FFmpeg runs
// once. Nothing when the command failed. The command names its inputs by fixed paths (such as
// another kept file), since its text is the file's key.
std::optional<std::filesystem::path> kept_fixture(const std::string& make,
                                                  std::string_view extension);
// A copy of that file at `target`: each test has its own, with its own modification time.
bool copy_of_fixture(const std::string& make, const std::filesystem::path& target);

// Runs the binary to its end in `work` (through run_process).
ProcessResult run_binary(const std::filesystem::path& work, std::vector<std::string> args,
                         std::map<std::string, std::string> env,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The environment every test starts from: PATH and HOME, quiet colours, the data folder,
// port 0, and no quality analysis (see with_quality_analysis).
std::map<std::string, std::string> base_env(const std::filesystem::path& data_dir);

// The quality analysis decodes every scanned file with FFmpeg in the background, a tenth of the
// end-to-end tests' CPU, although few of them look at what it finds: base_env turns it off. The
// tests of its routes and those that run the product whole, as a first run does, turn it back on
// (to its default) with with_quality_analysis, or give the setting as "1".
inline constexpr const char* quality_analysis_setting = "TARNWICK_QUALITY_PARALLELISM";
inline std::map<std::string, std::string>
with_quality_analysis(std::map<std::string, std::string> env) {
    env.erase(quality_analysis_setting);
    return env;
}

std::string read_file(const std::filesystem::path& path);

// Waits until the server answers /ready: from then on it handles SIGINT and SIGTERM itself.
bool answering(const std::string& address);

// Runs a shell command and answers its standard output, byte for byte. A plain curl command
// line is run in this process instead (curl_in_process.hpp), with the same output.
std::string run_shell(const std::string& command);

// The text in single quotes, as one shell word (it holds none itself).
inline std::string quote(const std::string& text) {
    return "'" + text + "'";
}

// Runs one statement on the data folder's database with the sqlite3 shell (waiting out a
// server's write for up to ten seconds) and answers what it printed.
inline std::string sql(const std::filesystem::path& data, const std::string& statement) {
    return run_shell("sqlite3 -cmd '.timeout 10000' " + quote((data / "tarnwick.db").string()) +
                     " \"" + statement + "\"");
}

// How many times `what` occurs in `text`, overlapping occurrences included.
inline std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The permission bits of a file or folder (0 when it cannot be read).
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// First-run setup of a fresh server at `base` ("http://host:port") as "root" with the setup
// token in `data_dir`: the setup answer's body.
std::string setup_root(const std::string& base, const std::filesystem::path& data_dir);
// Password sign-in of "root": the curl option carrying its bearer access token.
std::string root_bearer(const std::string& base);

// A one-connection-at-a-time HTTP stand-in on 127.0.0.1: answers every request with the given
// raw response, or accepts and never answers when `raw` is empty.
class FakeHttpServer {
public:
    explicit FakeHttpServer(std::string raw);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;
    unsigned short port() const noexcept { return port_; }

    struct State;

private:
    std::shared_ptr<State> state_;
    unsigned short port_ = 0;
};

} // namespace tarnwick::e2e
