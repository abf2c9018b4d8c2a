// The `scrobble` group run by the real binary against a data folder: what it prints on standard
// output, what a refusal prints on standard error, and its exit statuses.
#include "process_support.hpp"

#include "storage/sqlite.hpp"

#include <gtest/gtest.h>

namespace tarnwick::e2e {
namespace {

TEST(ScrobbleCommands, LinkStatusAndRefusalsThroughTheBinary) {
    ScratchDir dir;
    const auto run = [&](std::vector<std::string> args, std::map<std::string, std::string> extra) {
        ProcessOptions options;
        options.args = std::move(args);
        options.env = {{"NO_COLOR", "1"},
                       {"TARNWICK_DATA_DIR", (dir.path() / "data").string()},
                       {"TARNWICK_UPDATE_CHECK", "off"},
                       {"TARNWICK_SCROBBLE_ALLOW_PLAINTEXT", "true"},
                       {"TARNWICK_SCROBBLE_MALOJA_URL", "home=http://127.0.0.1:9/mj"}};
        options.env.insert(extra.begin(), extra.end());
        return run_process(options);
    };
    const std::vector<std::string> status = {"scrobble", "status",     "--actor",
                                             "admin",    "--username", "admin"};
    auto result = run(status, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: account not found: admin\n");

    storage::Connection(dir.path() / "data" / "tarnwick.db")
        .exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
              "VALUES ('00000000-0000-4000-8000-0000000000a1', 'Admin', 'x', 'admin', 0, 0)");
    const std::vector<std::string> link = {"scrobble",      "link",       "--actor",
                                           "admin",         "--username", "ADMIN",
                                           "--destination", "home",       "--provider"};
    auto with = [](std::vector<std::string> args, std::string last) {
        args.push_back(std::move(last));
        return args;
    };
    result = run(with(link, "maloja"), {{"TARNWICK_SCROBBLE_TOKEN", "M1"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Linked ADMIN to maloja/home (any previous authorisation there is withdrawn)\n");

    result = run(with(link, "Maloja"), {{"TARNWICK_SCROBBLE_TOKEN", "M1"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: unknown destination: Maloja (listenbrainz, maloja or lastfm)\n");
    result = run(with(link, "maloja"), {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("Error: TARNWICK_SCROBBLE_TOKEN is required\n", 0), 0u)
        << result.err;

    result = run(status, {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "maloja        home             healthy   pending 0     retrying 0     "
                          "uncertain 0     -\n");
}

} // namespace
} // namespace tarnwick::e2e
