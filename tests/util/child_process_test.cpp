#include "util/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace tarnwick::util {
namespace {

using namespace std::chrono_literals;

TEST(OwnedChild, DroppingTheHandleKillsAndReapsTheChild) {
    pid_t pid = -1;
    {
        OwnedChild child(ChildProcess::spawn("sleep", {"600"}, Output::Null));
        pid = child->pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Reaped, not a zombie: the process id no longer exists at all.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(OwnedChild, AFinishedChildIsLeftAsItEnded) {
    OwnedChild child(ChildProcess::spawn("sh", {"-c", "exit 3"}, Output::Null));
    const auto status = child->wait_until(std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->to_string(), "exit status: 3");
}

TEST(ChildProcess, TakenStandardOutputIsTheCallersToRead) {
    auto child = ChildProcess::spawn("printf", {"%s", "a b"}, Output::Capture);
    const int fd = child.take_stdout();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(child.take_stdout(), -1);
    std::string read_back;
    char buffer[16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        read_back.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(read_back, "a b");
    const auto status = child.wait_until(std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(child.output(), "");
}

// The process state letter from /proc ("Z" for a zombie), empty once the id is gone.
std::string process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

TEST(ChildProcess, AChildLeftRunningIsReapedByALaterHandleOnceItEnds) {
    pid_t pid = -1;
    {
        const auto child = ChildProcess::spawn("sleep", {"600"}, Output::Null);
        pid = child.pid();
    }
    ASSERT_EQ(::kill(pid, 0), 0) << "a dropped handle leaves its child running";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (process_state(pid) != "Z" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(process_state(pid), "Z");

    auto next = ChildProcess::spawn("true", {}, Output::Null);
    ASSERT_TRUE(next.wait_until(std::chrono::steady_clock::now() + 30s));
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace tarnwick::util
