#include "app/laptop.hpp"
#include "app/serve.hpp"
#include "util/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick {
namespace {

config::SocketAddress addr(const char* text) {
    return *config::SocketAddress::parse(text);
}

struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog() {
        util::LogSettings settings;
        settings.filter = "info";
        settings.colour = false;
        util::install_logging(settings, &CapturedLog::sink, this);
    }
    ~CapturedLog() { util::install_logging(util::LogSettings{}, nullptr, nullptr); }
    static void sink(std::string_view line, void* context) {
        static_cast<CapturedLog*>(context)->lines.emplace_back(line);
    }
    std::string all() const {
        std::string out;
        for (const auto& line : lines) {
            out += line;
            out += '\n';
        }
        return out;
    }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/tw-app-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Laptop, ServerUrlsUseTheLoopbackForUnspecifiedAddresses) {
    EXPECT_EQ(app::server_url(addr("127.0.0.1:4533")), "http://127.0.0.1:4533/");
    EXPECT_EQ(app::server_url(addr("0.0.0.0:4533")), "http://127.0.0.1:4533/");
    EXPECT_EQ(app::server_url(addr("[::]:4533")), "http://[::1]:4533/");
    EXPECT_EQ(app::server_url(addr("192.168.1.20:80")), "http://192.168.1.20:80/");
}

TEST(Laptop, ReachNoticeByKindOfAddress) {
    EXPECT_EQ(app::reach_notice(addr("127.0.0.1:4533"), std::nullopt),
              "Only this computer can reach the server. To let a phone or another computer on "
              "your network in, set TARNWICK_BIND=0.0.0.0:4533 in laptop.env and start the "
              "server again.");
    EXPECT_EQ(app::reach_notice(addr("[::1]:4533"), std::nullopt).substr(0, 41),
              "Only this computer can reach the server. ");
    EXPECT_EQ(app::reach_notice(addr("192.168.1.5:4533"), std::nullopt),
              "Devices on your network can reach the server at http://192.168.1.5:4533/");
    EXPECT_EQ(app::reach_notice(addr("0.0.0.0:4533"), addr("192.168.1.20:50000")),
              "Devices on your network can reach the server at http://192.168.1.20:4533/");
    EXPECT_EQ(app::reach_notice(addr("[::]:4533"), addr("192.168.1.20:50000")),
              "Devices on your network can reach the server at http://192.168.1.20:4533/");
    EXPECT_EQ(app::reach_notice(addr("0.0.0.0:4533"), std::nullopt),
              "Devices on your network can reach the server at this computer's network "
              "address, on port 4533.");
}

TEST(Laptop, ConsoleBannerShowsAnAbsoluteDataFolder) {
    const auto cwd = std::filesystem::current_path();
    EXPECT_EQ(app::console_banner(addr("[::]:4533"), "data"),
              "Tarnwick Server is running at http://[::1]:4533/ (data in " +
                  (cwd / "data").string() + "). Close this window to stop the server.");
    EXPECT_EQ(app::console_banner(addr("127.0.0.1:1"), ""),
              "Tarnwick Server is running at http://127.0.0.1:1/ (data in ). Close this window "
              "to stop the server.");
}

TEST(SetupLink, EncodesTheTrimmedToken) {
    const std::string base = "http://127.0.0.1:4533/";
    EXPECT_EQ(app::setup_link(base, std::nullopt), base);
    EXPECT_EQ(app::setup_link(base, std::string(" \n")), base);
    EXPECT_EQ(app::setup_link(base, std::string(" fhqdiqb_a-b_c.d~e\n")),
              base + "login#setup-token=fhqdiqb_a-b_c.d~e");
    EXPECT_EQ(app::setup_link(base, std::string("a b/c+\xc3\xa9")),
              base + "login#setup-token=a%20b%2Fc%2B%C3%A9");
}

TEST(SetupLink, TokenTextBySource) {
    TempDir dir;
    using Kind = auth::Current::Kind;
    const auto file = dir.path / "setup-token";
    std::ofstream(file) << "  the-token-in-the-file\n";
    const std::optional<std::string> configured = std::string(" configured-token ");
    EXPECT_EQ(app::setup_token_text(std::nullopt, configured), std::nullopt);
    EXPECT_EQ(app::setup_token_text(auth::Current{Kind::Spent, {}}, configured), std::nullopt);
    EXPECT_EQ(app::setup_token_text(auth::Current{Kind::Environment, {}}, configured),
              "configured-token");
    EXPECT_EQ(app::setup_token_text(auth::Current{Kind::File, file}, configured),
              "the-token-in-the-file");
    std::ofstream(file, std::ios::trunc) << " \t\n";
    EXPECT_EQ(app::setup_token_text(auth::Current{Kind::File, file}, configured), std::nullopt);
    EXPECT_EQ(app::setup_token_text(auth::Current{Kind::File, dir.path / "missing"}, configured),
              std::nullopt);
}

TEST(Browser, OpensThroughXdgOpenAndWarnsOnFailure) {
    const auto command = app::browser_command("http://127.0.0.1:4533/login#setup-token=x");
    EXPECT_EQ(command.program, "xdg-open");
    ASSERT_EQ(command.args.size(), 1u);
    EXPECT_EQ(command.args[0], "http://127.0.0.1:4533/login#setup-token=x");

    CapturedLog log;
    app::open_browser_with({"true", {}}, "http://127.0.0.1:4533/");
    EXPECT_TRUE(log.lines.empty()) << log.all();

    app::open_browser_with({"false", {}}, "http://127.0.0.1:4533/");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("the browser did not open; open the address yourself"),
              std::string::npos);
    EXPECT_NE(log.lines[0].find("address=\"http://127.0.0.1:4533/\""), std::string::npos);
    EXPECT_NE(log.lines[0].find("status=exit status: 1"), std::string::npos) << log.lines[0];

    app::open_browser_with({"/nonexistent/opener", {}}, "http://127.0.0.1:4533/");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("could not open a browser; open the address yourself"),
              std::string::npos);
    EXPECT_NE(log.lines[1].find("kind: NotFound"), std::string::npos) << log.lines[1];

    // A slow opener is not waited for beyond the limit, and not killed: returning long before
    // the opener's 10 s end (with a loaded machine's margin) shows it was not waited for.
    const auto start = std::chrono::steady_clock::now();
    app::open_browser_with({"sleep", {"10"}}, "x", std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(Listener, BindsPortZeroAndReportsTheChosenPort) {
    int error = 0;
    auto listener = app::bind_listener(addr("127.0.0.1:0"), error);
    ASSERT_TRUE(listener) << error;
    const auto local = app::local_address(listener->fd());
    EXPECT_NE(local.port, 0);
    auto again = app::bind_listener(local, error);
    EXPECT_FALSE(again);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_FALSE(app::bind_listener(addr("192.0.2.1:0"), error));
    EXPECT_EQ(error, EADDRNOTAVAIL);
}

} // namespace
} // namespace tarnwick
