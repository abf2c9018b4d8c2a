#pragma once

// Starting outside programs (ffmpeg, ffprobe, the browser opener) without a shell: the program
// and its arguments are passed as they are, standard input reads from /dev/null and the caller
// chooses what happens to standard output and standard error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::util {

// The program could not be started; what() is the operating system's text.
class SpawnError : public std::runtime_error {
public:
    SpawnError(int code, std::string text) : std::runtime_error(std::move(text)), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// How a child ended, as waitpid reports it.
struct ExitStatus {
    int raw = 0;
    bool success() const noexcept;
    // "exit status: 1" or "signal: 9 (SIGKILL)".
    std::string to_string() const;
};

enum class Output { Null, Capture };

// Limits the child starts under, set in the child before it runs the program.
struct SpawnLimits {
    // RLIMIT_AS, in bytes: allocations past it fail inside the child.
    std::optional<std::uint64_t> address_space_bytes;
};

// A started child process. Dropping it neither waits for nor kills the process; a child that is
// never waited for is reaped by a detached waiter.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // Looks the program up on PATH when it holds no "/". Throws SpawnError.
    static ChildProcess spawn(const std::filesystem::path& program,
                              const std::vector<std::string>& args, Output stdout_mode);
    // The same under limits. Without a limit this is `spawn` above.
    static ChildProcess spawn(const std::filesystem::path& program,
                              const std::vector<std::string>& args, Output stdout_mode,
                              const SpawnLimits& limits);

    pid_t pid() const noexcept { return pid_; }

    // Reads standard output (when captured) to its end and waits for the exit, until the
    // deadline. Nothing when the deadline passed first; the child keeps running.
    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
    // The captured standard output read so far.
    const std::string& output() const noexcept { return output_; }
    // Sends SIGKILL and reaps the child.
    void kill() noexcept;
    // Hands the read end of the captured standard output to the caller (who then owns it and
    // reads it itself); -1 when there is none or it was taken. `wait_until` then only waits.
    int take_stdout() noexcept;

private:
    ChildProcess(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// A child whose handle ends it: dropping the handle kills and reaps the child unless it was
// already waited for. For children that work only for their owner (an FFmpeg transcode whose
// listener has gone must not keep encoding for nobody).
class OwnedChild {
public:
    explicit OwnedChild(ChildProcess child) noexcept : child_(std::move(child)) {}
    OwnedChild(OwnedChild&&) noexcept = default;
    OwnedChild& operator=(OwnedChild&&) = delete;
    ~OwnedChild() { child_.kill(); }

    ChildProcess& operator*() noexcept { return child_; }
    ChildProcess* operator->() noexcept { return &child_; }

private:
    ChildProcess child_;
};

// The result of running a program to completion with its standard output captured.
struct RunResult {
    enum class Outcome { Exited, TimedOut } outcome = Outcome::Exited;
    ExitStatus status;
    std::string stdout_text;
};

// The program's file: a name without "/" is looked up on PATH as execvp would (the forked
// child then only has to call execve); nothing when no executable file is found.
std::optional<std::string> find_program(const std::filesystem::path& program);

// Runs the program with standard output captured and standard error discarded, waiting at most
// `timeout`; a child still running then is killed. Throws SpawnError when it cannot start.
RunResult run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout);

} // namespace tarnwick::util
