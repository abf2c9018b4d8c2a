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

// Starts `program` with `args` (without the program) and exactly the environment `env`, but for
// the sanitizers' settings of this process (TSAN_OPTIONS and its kin), which a child is given
// unless `env` sets them: a sanitizer build's server then follows the run's suppressions and
// halting rule. The file actions set up its standard streams and folder. Answers posix_spawn's
// error number, 0 when the child started.
int spawn_process(pid_t& pid, const std::filesystem::path& program,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env,
                  const posix_spawn_file_actions_t& actions);

// The first sanitizer report in a child's output (a data race, an address fault, undefined
// behaviour), up to its summary line; empty when there is none.
std::string sanitizer_report(const std::string& output);
// Fails the running test with that report when `output`, the standard error of `who`, holds one:
// a fault the sanitizers find in a child is the test's fault, whatever else the test checks.
void expect_no_sanitizer_report(const std::string& output, const std::string& who);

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
