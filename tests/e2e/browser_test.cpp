#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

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
    prepare_data_folder(work.path() / "data");
    ServerProcess server(work.path(), {"serve"}, base_env(work.path() / "data"));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    // Both pages at once, each in a browser of its own: the browser spends most of a page's time
    // waiting, not computing.
    const char* const paths[] = {"/reference", "/"};
    std::string both;
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        const auto profile = work.path() / ("profile-" + std::to_string(i));
        const auto output = work.path() / ("browser-" + std::to_string(i) + ".txt");
        both += *browser +
                " --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0 "
                // Without the browser's own pages and updates, which no check reads.
                "--no-first-run --disable-background-networking --disable-component-update "
                "--disable-sync --disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup "
                "--virtual-time-budget=5000 --user-data-dir='" +
                profile.string() + "' --dump-dom 'http://" + *address + paths[i] + "' >'" +
                output.string() + "' 2>&1 & ";
    }
    run_shell(both + "wait");
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        const std::string output =
            read_file(work.path() / ("browser-" + std::to_string(i) + ".txt"));
        EXPECT_EQ(output.find("Content Security Policy"), std::string::npos) << paths[i] << output;
        EXPECT_NE(output.find("<body"), std::string::npos) << paths[i] << output;
    }
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

} // namespace
} // namespace tarnwick::e2e
