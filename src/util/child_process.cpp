#include "util/child_process.hpp"

#include <utility>

#include "util/os_error.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick::util {

bool ExitStatus::success() const noexcept {
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::string ExitStatus::to_string() const {
    if (WIFEXITED(raw)) {
        return "exit status: " + std::to_string(WEXITSTATUS(raw));
    }
    if (WIFSIGNALED(raw)) {
        const int sig = WTERMSIG(raw);
        const char* abbrev = sigabbrev_np(sig);
        std::string text = "signal: " + std::to_string(sig);
        if (abbrev != nullptr) {
            text += std::string(" (SIG") + abbrev + ")";
        }
        return text;
    }
    return "unknown wait status: " + std::to_string(raw);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), stdout_fd_(other.stdout_fd_), reaped_(other.reaped_),
      output_(std::move(other.output_)) {
    other.pid_ = -1;
    other.stdout_fd_ = -1;
    other.reaped_ = true;
}

namespace {

// Children whose handle went while they still ran (a browser opener left to start, say). No
// thread waits on them: each later handle's start and end reaps, without blocking, the ones
// that have ended since, so none lingers as a zombie for long.
std::mutex abandoned_mutex;
std::vector<pid_t> abandoned;

void reap_abandoned() noexcept {
    const std::lock_guard lock(abandoned_mutex);
    std::erase_if(abandoned, [](pid_t pid) {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        return reaped != 0; // ended and reaped, or no longer ours to wait for
    });
}

} // namespace

ChildProcess::~ChildProcess() {
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
    }
    if (pid_ > 0 && !reaped_) {
        try {
            const std::lock_guard lock(abandoned_mutex);
            abandoned.push_back(pid_);
        } catch (const std::exception&) {
            // No room to remember it (a destructor must not throw): it stays a zombie once it
            // ends, until this process ends, which is harmless.
        }
    }
    reap_abandoned();
}

ChildProcess ChildProcess::spawn(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, Output stdout_mode) {
    reap_abandoned();
    int pipe_fds[2] = {-1, -1};
    if (stdout_mode == Output::Capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        const int code = errno;
        throw SpawnError(code, os_error_text(code));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_mode == Output::Capture) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with default signal handling and an empty mask, whatever the server has
    // installed for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, storage.front().c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipe_fds[1] >= 0) {
        ::close(pipe_fds[1]);
    }
    if (rc != 0) {
        if (pipe_fds[0] >= 0) {
            ::close(pipe_fds[0]);
        }
        throw SpawnError(rc, os_error_text(rc));
    }
    return ChildProcess(pid, pipe_fds[0]);
}

std::optional<ExitStatus> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (stdout_fd_ >= 0) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd fd{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[8192];
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            ::close(stdout_fd_);
            stdout_fd_ = -1;
            break;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    auto pause = milliseconds(1);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return ExitStatus{status};
        }
        if (done < 0 && errno != EINTR) {
            reaped_ = true;
            return ExitStatus{status};
        }
        if (steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(50));
    }
}

void ChildProcess::kill() noexcept {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

int ChildProcess::take_stdout() noexcept {
    return std::exchange(stdout_fd_, -1);
}

RunResult run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
    auto child = ChildProcess::spawn(program, args, Output::Capture);
    RunResult result;
    const auto status = child.wait_until(std::chrono::steady_clock::now() + timeout);
    if (!status) {
        child.kill();
        result.outcome = RunResult::Outcome::TimedOut;
        return result;
    }
    result.status = *status;
    result.stdout_text = child.output();
    return result;
}

} // namespace tarnwick::util
