#include "util/logging.hpp"

#include "core/log.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::util {
namespace {

std::vector<std::string> g_lines;

void capture(std::string_view line, void*) {
    g_lines.emplace_back(line);
}

class Logging : public ::testing::Test {
protected:
    void SetUp() override { g_lines.clear(); }
    void TearDown() override { install_logging(LogSettings{}, capture); }
};

TEST_F(Logging, DefaultFilterPassesInfoAndMp4ErrorsOnly) {
    install_logging(LogSettings{}, capture);
    log_debug("tarnwick_server", "hidden");
    log_info("tarnwick_server", "shown");
    log_warn(mp4_item_list_target, "item list warning");
    log_error(mp4_item_list_target, "item list error");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find("shown"), std::string::npos);
    EXPECT_NE(g_lines[1].find("item list error"), std::string::npos);
}

TEST_F(Logging, FilterDirectives) {
    install_logging(LogSettings{"warn,tarnwick_server::http=debug", false, false}, capture);
    log_info("tarnwick_server", "no");
    log_debug("tarnwick_server::http::layers", "yes");
    log_warn("tarnwick_server", "yes");
    EXPECT_EQ(g_lines.size(), 2u);
    EXPECT_TRUE(valid_log_filter("info,a::b=trace"));
    EXPECT_FALSE(valid_log_filter("info,a=loud"));
    // An invalid filter gives the default, silently.
    g_lines.clear();
    install_logging(LogSettings{"a=loud", false, false}, capture);
    log_debug("x", "no");
    log_info("x", "yes");
    EXPECT_EQ(g_lines.size(), 1u);
}

TEST_F(Logging, LevelChecksFollowTheMostSpecificDirective) {
    struct Case {
        const char* filter;
        LogLevel level;
        const char* target;
        bool passes;
    };
    const Case cases[] = {
        // A directive more verbose than the bare level lets its targets (and only those) through.
        {"warn,tarnwick_server::http=trace", LogLevel::Trace, "tarnwick_server::http::layers",
         true},
        {"warn,tarnwick_server::http=trace", LogLevel::Info, "tarnwick_server::storage", false},
        {"warn,tarnwick_server::http=trace", LogLevel::Warn, "tarnwick_server::storage", true},
        // A quieter directive under a verbose bare level.
        {"debug,tarnwick_server::http=error", LogLevel::Warn, "tarnwick_server::http", false},
        {"debug,tarnwick_server::http=error", LogLevel::Debug, "tarnwick_server", true},
        // The longest matching target wins, whatever the order of the directives.
        {"a::b::c=off,a=trace", LogLevel::Error, "a::b::c::d", false},
        {"a::b::c=off,a=trace", LogLevel::Trace, "a::b", true},
        {"off", LogLevel::Error, "tarnwick_server", false},
        // The default filter: info, and only errors of the MP4 item list.
        {"", LogLevel::Info, "tarnwick_server", true},
        {"", LogLevel::Debug, "tarnwick_server", false},
        {"", LogLevel::Warn, mp4_item_list_target.data(), false},
        {"", LogLevel::Error, mp4_item_list_target.data(), true},
    };
    for (const auto& c : cases) {
        install_logging(LogSettings{c.filter, false, false}, capture);
        g_lines.clear();
        EXPECT_EQ(log_enabled(c.level, c.target), c.passes) << c.filter << " " << c.target;
        log_event(c.level, c.target, "event");
        EXPECT_EQ(g_lines.size(), c.passes ? 1u : 0u) << c.filter << " " << c.target;
    }
}

// Each pipeline's lines go to its own counter.
void count_line(std::string_view, void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

TEST_F(Logging, ThePipelineIsReplacedSafelyWhileOtherThreadsLog) {
    std::atomic<int> to_first{0};
    std::atomic<int> to_second{0};
    std::atomic<bool> done{false};
    constexpr int kThreads = 4;
    constexpr int kEvents = 20000;
    install_logging(LogSettings{"info", false, false}, count_line, &to_first);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEvents; ++i) {
                if (log_enabled(LogLevel::Info, "tarnwick_server")) {
                    log_info("tarnwick_server", "event", {{"i", i}});
                }
            }
        });
    }
    std::thread replacer([&] {
        // Replaced pipelines are kept, so the replacements are bounded.
        for (int i = 0; i < 2000 && !done.load(); ++i) {
            install_logging(LogSettings{"info", false, false}, count_line,
                            i % 2 == 0 ? &to_first : &to_second);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    done = true;
    replacer.join();
    // Every event went to exactly one of the pipelines, whole.
    EXPECT_EQ(to_first.load() + to_second.load(), kThreads * kEvents);
}

TEST_F(Logging, PlainLineLayout) {
    install_logging(LogSettings{"", false, false}, capture);
    {
        LogSpan outer("http_request", {{"method", "GET"}, {"status", 200}});
        LogSpan inner("handler");
        log_warn("tarnwick_server::api", "slow request",
                 {{"ms", 1500}, {"path", debug_value("/a b")}});
    }
    ASSERT_EQ(g_lines.size(), 1u);
    const std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN )"
                            R"(http_request\{method=GET status=200\}:handler: )"
                            R"(tarnwick_server::api: slow request ms=1500 path="/a b"\n$)");
    EXPECT_TRUE(std::regex_match(g_lines[0], layout)) << g_lines[0];
}

TEST_F(Logging, ColoursUnlessDisabled) {
    install_logging(LogSettings{"", false, true}, capture);
    log_info("t", "m");
    EXPECT_NE(g_lines.at(0).find("\x1b["), std::string::npos);
    g_lines.clear();
    install_logging(LogSettings{"", false, false}, capture);
    log_info("t", "m");
    EXPECT_EQ(g_lines.at(0).find("\x1b["), std::string::npos);
}

TEST_F(Logging, SettingsFromTheEnvironment) {
    static std::map<std::string, std::string> vars;
    auto get = [](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    vars = {{"TARNWICK_LOG_FORMAT", "JSON"}, {"NO_COLOR", ""}};
    LogSettings s = log_settings_from(get);
    EXPECT_FALSE(s.json);
    EXPECT_TRUE(s.colour);
    vars = {{"TARNWICK_LOG_FORMAT", "json"}, {"NO_COLOR", "1"}, {"TARNWICK_LOG", "debug"}};
    s = log_settings_from(get);
    EXPECT_TRUE(s.json);
    EXPECT_FALSE(s.colour);
    EXPECT_EQ(s.filter, "debug");
    vars = {{"TARNWICK_LOG_FORMAT", " json"}};
    EXPECT_FALSE(log_settings_from(get).json);
}

TEST_F(Logging, JsonLinesParseBackInMemberOrder) {
    install_logging(LogSettings{"", true, true}, capture);
    log_info("tarnwick_server", "outside", {{"n", 3}, {"ok", true}, {"ratio", 0.5}});
    {
        LogSpan outer("http_request", {{"request_id", "r1"}});
        LogSpan inner("handler", {{"n", 1}});
        log_error("tarnwick_server::api", "inside \"quoted\"", {{"path", "/x"}});
    }
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].find("\x1b["), std::string::npos);

    const auto first = boost::json::parse(g_lines[0]).as_object();
    std::vector<std::string> keys;
    for (const auto& member : first) {
        keys.emplace_back(member.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
    EXPECT_EQ(first.at("level").as_string(), "INFO");
    const auto& fields = first.at("fields").as_object();
    EXPECT_EQ(fields.begin()->key(), "message");
    EXPECT_EQ(fields.at("message").as_string(), "outside");
    EXPECT_EQ(fields.at("n").as_int64(), 3);
    EXPECT_EQ(fields.at("ok").as_bool(), true);
    EXPECT_EQ(fields.at("ratio").as_double(), 0.5);
    EXPECT_TRUE(std::regex_match(std::string(first.at("timestamp").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));

    const auto second = boost::json::parse(g_lines[1]).as_object();
    keys.clear();
    for (const auto& member : second) {
        keys.emplace_back(member.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target", "span",
                                              "spans"}));
    EXPECT_EQ(second.at("fields").at("message").as_string(), "inside \"quoted\"");
    EXPECT_EQ(second.at("span").at("name").as_string(), "handler");
    EXPECT_EQ(second.at("span").at("n").as_int64(), 1);
    const auto& spans = second.at("spans").as_array();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].at("name").as_string(), "http_request");
    EXPECT_EQ(spans[0].at("request_id").as_string(), "r1");
}

// A value holding a line feed (a crafted file name) cannot forge a second log line, in either
// format; debug values keep their quotes in JSON lines as in plain ones.
TEST_F(Logging, EveryValueIsEscapedAndDebugValuesKeepTheirQuotes) {
    const std::string forged = "a.mp3\n2026-01-01T00:00:00.000000Z  INFO tarnwick_server: forged";
    const struct {
        LogValue value;
        const char* plain;
        const char* json;
    } cases[] = {
        {LogValue(forged),
         "path=a.mp3\\n2026-01-01T00:00:00.000000Z  INFO tarnwick_server: forged\n",
         "a.mp3\n2026-01-01T00:00:00.000000Z  INFO tarnwick_server: forged"},
        {debug_value("C:\\Music\t\"x\"\x7f"), "path=\"C:\\\\Music\\t\\\"x\\\"\\u{7f}\"\n",
         "\"C:\\\\Music\\t\\\"x\\\"\\u{7f}\""},
        {LogValue(std::string("bell\x07 and C:\\x")), "path=bell\\u{7} and C:\\x\n",
         "bell\x07 and C:\\x"},
    };
    for (const auto& c : cases) {
        g_lines.clear();
        install_logging(LogSettings{"", false, false}, capture);
        log_info("tarnwick_server", "scanned", {{"path", c.value}});
        install_logging(LogSettings{"", true, false}, capture);
        log_info("tarnwick_server", "scanned", {{"path", c.value}});
        ASSERT_EQ(g_lines.size(), 2u);
        EXPECT_TRUE(g_lines[0].ends_with(c.plain)) << g_lines[0];
        EXPECT_EQ(std::count(g_lines[0].begin(), g_lines[0].end(), '\n'), 1);
        EXPECT_EQ(std::count(g_lines[1].begin(), g_lines[1].end(), '\n'), 1);
        EXPECT_EQ(boost::json::parse(g_lines[1]).at("fields").at("path").as_string(), c.json);
    }
}

TEST_F(Logging, SpdlogRecordsAreBridged) {
    install_logging(LogSettings{"", false, false}, capture);
    spdlog::info("from a library {}", 1);
    spdlog::debug("dropped");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("spdlog: from a library 1"), std::string::npos);
}

TEST_F(Logging, CoreEventsKeepTheirTargetAndFields) {
    install_logging(LogSettings{"", false, false}, capture);
    route_core_log_events();
    core::log::emit(core::log::Level::Warn, "tarnwick_core::artwork", "artwork write failed",
                    {{"path", "/m/a.jpg"}, {"error", "disk full"}});
    core::log::emit(core::log::Level::Debug, "tarnwick_core::dsd", "dropped by the filter", {});
    core::log::set_sink(nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(
        g_lines[0].find(
            " WARN tarnwick_core::artwork: artwork write failed path=/m/a.jpg error=disk full\n"),
        std::string::npos)
        << g_lines[0];
}

TEST_F(Logging, SecondSetupFails) {
    setup_logging();
    EXPECT_THROW(setup_logging(), std::runtime_error);
}

// What a file descriptor received while `run` ran, with the descriptor pointed at a temporary
// file meanwhile.
template <typename Run>
std::pair<std::string, std::string> outputs_of(Run run) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    run();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    auto read_all = [](FILE* file) {
        std::string text;
        std::rewind(file);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
        return text;
    };
    return {read_all(out), read_all(err)};
}

TEST_F(Logging, ACommandsLogLinesGoToStandardErrorAndItsOutputStaysItsOwn) {
    const auto [out, err] = outputs_of([] {
        log_lines_to_standard_error();
        log_warn("search", "the track search index did not match the tracks and was rebuilt");
        std::fputs("twk_token\n", stdout);
    });
    EXPECT_EQ(out, "twk_token\n");
    EXPECT_NE(err.find("the track search index did not match"), std::string::npos) << err;
}

} // namespace
} // namespace tarnwick::util
