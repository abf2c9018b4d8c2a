#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

// Runs a program to its end for end-to-end tests: only the given environment variables, a chosen
// working folder, both outputs captured, killed when it outlives its time.
namespace tarnwick::e2e {

struct ProcessResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::filesystem::path program;          // the server binary unless set
    std::vector<std::string> args;          // without the program
    std::map<std::string, std::string> env; // the whole environment of the child
    std::filesystem::path cwd;              // the current folder unless set
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

ProcessResult run_process(const ProcessOptions& options);

// Starts `program` with `args` (without the program) and exactly the environment `env`; the
// file actions set up its standard streams and folder. Answers posix_spawn's error number, 0 when
// the child started.
int spawn_process(pid_t& pid, const std::filesystem::path& program,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env,
                  const posix_spawn_file_actions_t& actions);

// The exit status of a wait status: the code it exited with, or 128 + the signal that ended it.
int exit_status(int wait_status);

// The path of the server binary under test.
std::filesystem::path server_binary();

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace tarnwick::e2e
