#include "util/child_process.hpp"

#include <utility>

#include "util/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The program and its arguments as the exec calls take them: the strings, and a null-ended
// array of pointers into them. Built before the child starts, so that a forked child between
// fork and execve allocates nothing.
class ArgumentVector {
public:
    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& args) {
        strings_.reserve(args.size() + 1);
        strings_.push_back(program.string());
        strings_.insert(strings_.end(), args.begin(), args.end());
        pointers_.reserve(strings_.size() + 1);
        for (auto& arg : strings_) {
            pointers_.push_back(arg.data());
        }
        pointers_.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    const char* program() const { return strings_.front().c_str(); }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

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

    ArgumentVector argv(program, args);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv.program(), &actions, &attr, argv.data(), environ);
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

std::optional<std::string> find_program(const std::filesystem::path& program) {
    const std::string name = program.string();
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path_env = std::getenv("PATH");
    const std::string_view path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string dir(path.substr(start, end - start));
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ChildProcess ChildProcess::spawn(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, Output stdout_mode,
                                 const SpawnLimits& limits) {
    if (!limits.address_space_bytes) {
        return spawn(program, args, stdout_mode);
    }
    // posix_spawn cannot set a resource limit in the child alone, so this child is forked:
    // between fork and execve it only makes async-signal-safe calls, with everything it needs
    // prepared here.
    reap_abandoned();
    const auto file = find_program(program);
    if (!file) {
        throw SpawnError(ENOENT, os_error_text(ENOENT));
    }
    ArgumentVector argv(program, args);
    const rlim_t bytes = static_cast<rlim_t>(std::min<std::uint64_t>(
        *limits.address_space_bytes, static_cast<std::uint64_t>(RLIM_INFINITY - 1)));
    const rlimit address_space{bytes, bytes};

    int pipe_fds[2] = {-1, -1};
    int error_fds[2] = {-1, -1};
    const auto close_all = [&] {
        for (int* fd : {&pipe_fds[0], &pipe_fds[1], &error_fds[0], &error_fds[1]}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    };
    if ((stdout_mode == Output::Capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) ||
        ::pipe2(error_fds, O_CLOEXEC) != 0) {
        const int code = errno;
        close_all();
        throw SpawnError(code, os_error_text(code));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        close_all();
        throw SpawnError(code, os_error_text(code));
    }
    if (pid == 0) {
        // The child starts with default signal handling and an empty mask.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            ::sigaction(sig, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 2) < 0 ||
            ::dup2(stdout_mode == Output::Capture ? pipe_fds[1] : out, 1) < 0 ||
            ::setrlimit(RLIMIT_AS, &address_space) != 0) {
            const int code = errno;
            [[maybe_unused]] const auto n = ::write(error_fds[1], &code, sizeof code);
            ::_exit(127);
        }
        ::execve(file->c_str(), argv.data(), environ);
        const int code = errno;
        [[maybe_unused]] const auto n = ::write(error_fds[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(error_fds[1]);
    error_fds[1] = -1;
    if (pipe_fds[1] >= 0) {
        ::close(pipe_fds[1]);
        pipe_fds[1] = -1;
    }
    // The error pipe closes at the execve (close-on-exec) or carries the child's errno.
    int code = 0;
    ssize_t n = 0;
    while ((n = ::read(error_fds[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(error_fds[0]);
    error_fds[0] = -1;
    if (n == static_cast<ssize_t>(sizeof code)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_all();
        throw SpawnError(code, os_error_text(code));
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
