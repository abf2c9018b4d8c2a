#include "process_support.hpp"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick::e2e {

std::filesystem::path server_binary() {
    return TARNWICK_SERVER_BINARY;
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tw-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int spawn_process(pid_t& pid, const std::filesystem::path& program,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env,
                  const posix_spawn_file_actions_t& actions) {
    std::vector<std::string> arg_texts{program.string()};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : arg_texts) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::map<std::string, std::string> full_env = env;
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            full_env.emplace(name, value);
        }
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : full_env) {
        env_texts.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : env_texts) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    return ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
}

std::string sanitizer_report(const std::string& output) {
    std::size_t start = std::string::npos;
    for (const char* marker :
         {"WARNING: ThreadSanitizer:", "ERROR: ThreadSanitizer:", "ERROR: AddressSanitizer:",
          "ERROR: LeakSanitizer:", ": runtime error: "}) {
        start = std::min(start, output.find(marker));
    }
    if (start == std::string::npos) {
        return {};
    }
    start = output.rfind('\n', start);
    start = start == std::string::npos ? 0 : start + 1;
    // Up to the end of the summary line, and no more than a screenful or two of frames.
    constexpr std::size_t kMost = 16 * 1024;
    std::size_t end = output.find("SUMMARY: ", start);
    end = end == std::string::npos ? output.size() : output.find('\n', end);
    end = std::min({end, output.size(), start + kMost});
    return output.substr(start, end - start);
}

void expect_no_sanitizer_report(const std::string& output, const std::string& who) {
    const auto report = sanitizer_report(output);
    if (!report.empty()) {
        ADD_FAILURE() << who << " met a sanitizer check:\n" << report;
    }
}

int exit_status(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return -1;
}

ProcessResult run_process(const ProcessOptions& options) {
    const std::filesystem::path program =
        options.program.empty() ? server_binary() : options.program;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!options.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }
    pid_t pid = -1;
    const int rc = spawn_process(pid, program, options.args, options.env, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = exit_status(status);
    expect_no_sanitizer_report(result.err, program.filename().string());
    return result;
}

} // namespace tarnwick::e2e
