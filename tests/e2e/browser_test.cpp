#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// The pages in a real browser: headless Chromium loads them and must report no violation of
// their content security policy. The install script brings Chromium; without it the check fails.
namespace tarnwick::e2e {
namespace {

std::optional<std::string> chromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

TEST(Browser, PagesRenderWithoutPolicyViolations) {
    const auto browser = chromium();
    ASSERT_TRUE(browser) << "chromium is not installed; scripts/install-deps installs it";
    ScratchDir work;
    ServerProcess server(work.path(), {"serve"}, base_env(work.path() / "data"));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    for (const char* path : {"/reference", "/"}) {
        const std::string output =
            run_shell(*browser +
                      " --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0 "
                      "--virtual-time-budget=5000 --user-data-dir='" +
                      (work.path() / "profile").string() + "' --dump-dom 'http://" + *address +
                      path + "' 2>&1");
        EXPECT_EQ(output.find("Content Security Policy"), std::string::npos) << path << output;
        EXPECT_NE(output.find("<body"), std::string::npos) << path << output;
    }
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

} // namespace
} // namespace tarnwick::e2e
