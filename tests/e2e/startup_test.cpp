#include "process_support.hpp"

#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnwick::e2e {
namespace {

ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                  const std::filesystem::path& cwd = {}) {
    ProcessOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    options.env.emplace("NO_COLOR", "1");
    options.cwd = cwd;
    return run_process(options);
}

void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The server binary linked (or copied) into `dir`, so that it finds a laptop.env written there.
std::filesystem::path binary_in(const std::filesystem::path& dir) {
    const auto binary = dir / "tarnwick-server";
    std::error_code error;
    std::filesystem::create_hard_link(server_binary(), binary, error);
    if (error) {
        std::filesystem::copy_file(server_binary(), binary);
    }
    return binary;
}

TEST(Startup, VersionAndHelpNeedNoValidConfiguration) {
    const std::map<std::string, std::string> bad = {{"TARNWICK_REQUEST_TIMEOUT_SECS", "abc"}};
    ProcessResult version = run({"--version"}, bad);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarnwick-server 2.4.0\n");
    EXPECT_EQ(version.err, "");

    ProcessResult help = run({"--help"}, bad);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    std::size_t at = 0;
    for (const char* name : {"serve", "health", "account", "library", "credential", "token",
                             "scrobble", "database", "key", "help"}) {
        const auto found = help.out.find(std::string("\n  ") + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << help.out;
        at = found;
    }
}

TEST(Startup, UsageErrorsExitWithTwo) {
    ProcessResult bogus = run({"bogus"});
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_NE(bogus.err.find("bogus"), std::string::npos);

    ProcessResult group = run({"account"});
    EXPECT_EQ(group.status, 2);
    EXPECT_NE(group.err.find("Manage local accounts"), std::string::npos);
    EXPECT_EQ(run({"account", "--help"}).status, 0);
}

TEST(Startup, BadSettingStopsEveryCommandWithItsMessage) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* report;
    };
    const Case cases[] = {
        {{},
         {{"TARNWICK_REQUEST_TIMEOUT_SECS", "abc"}},
         "Error: invalid TARNWICK_REQUEST_TIMEOUT_SECS: invalid digit found in string\n"},
        {{"health"},
         {{"TARNWICK_DB_MAX_CONNECTIONS", "0"}},
         "Error: invalid TARNWICK_DB_MAX_CONNECTIONS: must be greater than zero\n"},
        {{"serve"},
         {{"TARNWICK_BIND", "localhost:4533"}},
         "Error: invalid TARNWICK_BIND: invalid socket address syntax\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        ProcessResult result = run(c.args, c.env, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.report);
        EXPECT_EQ(result.out, "");
    }
    // Nothing was created before the configuration was read.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Startup, DotenvInAnAncestorIsAppliedAndItsErrorsIgnored) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "b");
    // The line before the malformed one is applied; the malformed one is ignored silently.
    write(dir.path() / ".env", "TARNWICK_DB_MAX_CONNECTIONS=0\nBROKEN=a b\n");
    ProcessResult result = run({"health"}, {}, dir.path() / "a" / "b");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: invalid TARNWICK_DB_MAX_CONNECTIONS: must be greater than zero\n");

    // The real environment wins over the file.
    result = run({"health"},
                 {{"TARNWICK_DB_MAX_CONNECTIONS", "8"}, {"TARNWICK_REFRESH_TOKEN_TTL_SECS", "1"}},
                 dir.path() / "a" / "b");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: TARNWICK_REFRESH_TOKEN_TTL_SECS must be greater than "
                          "TARNWICK_ACCESS_TOKEN_TTL_SECS\n");
}

TEST(Startup, MalformedLaptopEnvEndsStartUp) {
    ScratchDir dir;
    const auto binary = binary_in(dir.path());
    write(dir.path() / "laptop.env",
          "TARNWICK_DB_MAX_CONNECTIONS=4\nTARNWICK_DATA_DIR=D:\\Music\n");
    ProcessOptions options;
    options.program = binary;
    options.args = {"--version"};
    options.cwd = dir.path();
    ProcessResult result = run_process(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: cannot read " + (dir.path() / "laptop.env").string() +
                  ": Error parsing line 2 (key TARNWICK_DATA_DIR), error at line index: 3. A "
                  "value containing a backslash or a space goes between single quotes, as in "
                  "TARNWICK_DATA_DIR='D:\\Music Data\\Tarnwick Server'.\n");

    // A well-formed laptop.env fills in what the environment does not set.
    write(dir.path() / "laptop.env", "TARNWICK_DB_MAX_CONNECTIONS=0\n");
    options.args = {"health"};
    result = run_process(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: invalid TARNWICK_DB_MAX_CONNECTIONS: must be greater than zero\n");
}

TEST(Startup, DataFolderThatCannotBeCreatedEndsStartUp) {
    ScratchDir dir;
    write(dir.path() / "file", "");
    ProcessResult result =
        run({"serve"}, {{"TARNWICK_DATA_DIR", (dir.path() / "file" / "data").string()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Not a directory (os error 20)\n");
}

TEST(Startup, LaptopEnvNoticeIsLoggedOnlyForServe) {
    ScratchDir dir;
    const auto binary = binary_in(dir.path());
    write(dir.path() / "file", "");
    write(dir.path() / "laptop.env", "TARNWICK_DATA_DIR='" +
                                         (dir.path() / "file" / "data").string() +
                                         "'\nTARNWICK_BIND=127.0.0.1:1\n");
    ProcessOptions options;
    options.program = binary;
    options.env = {{"NO_COLOR", "1"}};
    options.args = {"serve"};
    ProcessResult serve = run_process(options);
    EXPECT_EQ(serve.status, 1); // the data folder lies under a file
    EXPECT_NE(serve.out.find("INFO tarnwick_server: settings read from laptop.env path=" +
                             (dir.path() / "laptop.env").string()),
              std::string::npos)
        << serve.out;

    options.args = {"health"};
    ProcessResult health = run_process(options);
    EXPECT_NE(health.status, 0);
    EXPECT_EQ(health.out.find("settings read from laptop.env"), std::string::npos);
}

TEST(Startup, ErrorReportLayout) {
    EXPECT_EQ(util::StartError("boot failed").report(), "Error: boot failed\n");
    EXPECT_EQ(util::StartError("boot failed", {"disk full"}).report(),
              "Error: boot failed\n\nCaused by:\n    disk full\n");
    std::vector<std::string> causes;
    for (int i = 0; i < 11; ++i) {
        causes.push_back("cause " + std::to_string(i));
    }
    const std::string report = util::StartError("top", causes).report();
    EXPECT_EQ(report.substr(0, 41), "Error: top\n\nCaused by:\n    0: cause 0\n   ");
    EXPECT_NE(report.find("\n   10: cause 10\n"), std::string::npos);

    // A wrapped error keeps its chain.
    try {
        try {
            throw std::runtime_error("no such file");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("cannot open the database"));
        }
    } catch (const std::exception& error) {
        EXPECT_EQ(util::StartError::with_context("sqlite connect failed", error).report(),
                  "Error: sqlite connect failed\n\nCaused by:\n"
                  "    0: cannot open the database\n    1: no such file\n");
    }
}

#ifdef TARNWICK_SERVER_LINKS_JEMALLOC
// The allocator that gives a burst's memory back is linked in by name only: a linker that drops
// libraries nothing references would leave the server on the C library's malloc unnoticed.
TEST(Startup, TheServerAllocatesThroughJemalloc) {
    ProcessResult version = run({"--version"}, {{"MALLOC_CONF", "stats_print:true"}});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarnwick-server 2.4.0\n");
    EXPECT_NE(version.err.find("jemalloc statistics"), std::string::npos) << version.err;
}

// What a burst freed goes back to the system while the server is idle only when jemalloc's
// purging thread runs; the program turns it on itself, with nothing in the environment.
TEST(Startup, TheServerTurnsOnTheAllocatorsPurgingThread) {
    ProcessResult version = run({"--version"}, {{"MALLOC_CONF", "stats_print:true"}});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.err.find("opt.background_thread: true"), std::string::npos) << version.err;
}
#endif

} // namespace
} // namespace tarnwick::e2e
