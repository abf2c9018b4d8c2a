#include "cli/cli.hpp"
#include "cli/key.hpp"
#include "cli/parse_outcome.hpp"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

using test::Outcome;
using test::run;

TEST(Cli, RootHelpListsTheSubcommandsInOrder) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    const char* names[] = {"serve", "health",   "account",  "library", "credential",
                           "token", "scrobble", "database", "key",     "help"};
    std::size_t at = help.text.find("Commands:");
    ASSERT_NE(at, std::string::npos);
    for (const char* name : names) {
        const auto found = help.text.find(std::string("\n  ") + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_EQ(
        help.text.rfind("Self-hosted music server with Tarnwick and Subsonic compatibility.\n", 0),
        0u);
    EXPECT_NE(help.text.find("-V, --version  Print version"), std::string::npos);
    EXPECT_EQ(run({"-h"}).text, help.text);
    EXPECT_EQ(run({"help"}).text, help.text);
}

TEST(Cli, ExitStatusesAndOutcomes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* contains;
    };
    const Case cases[] = {
        {{"--version"}, 0, "tarnwick-server 2.4.0\n"},
        {{"-V"}, 0, "tarnwick-server 2.4.0\n"},
        {{"bogus"}, 2, "unrecognized subcommand 'bogus'"},
        {{"--bogus", "serve"}, 2, "unexpected argument '--bogus'"},
        {{"serve", "--version"}, 2, "unexpected argument '--version'"},
        {{"serve", "extra"}, 2, "unexpected argument 'extra'"},
        {{"account"}, 2, "Manage local accounts\n\nUsage: tarnwick-server account <COMMAND>"},
        {{"account", "--help"}, 0, "Usage: tarnwick-server account <COMMAND>"},
        {{"help", "account"}, 0, "Usage: tarnwick-server account <COMMAND>"},
        {{"help", "bogus"}, 2, "unrecognized subcommand 'bogus'"},
        {{"key", "nothing"}, 2, "unrecognized subcommand 'nothing'"},
        {{"health", "-h"}, 0, "Print help (see more with '--help')"},
        {{"health", "--help"}, 0, "Print help (see a summary with '-h')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.text.find(c.contains), std::string::npos) << outcome.text;
    }
    EXPECT_EQ(run({"health", "-h"}).text.find("container"), std::string::npos);
    EXPECT_NE(run({"health", "--help"}).text.find("For a container's healthcheck."),
              std::string::npos);
}

TEST(Cli, CommandsAreRead) {
    EXPECT_FALSE(run({}).command);
    EXPECT_TRUE(run({"serve"}).command->is(CommandKind::Serve));
    EXPECT_TRUE(run({"health"}).command->is(CommandKind::Health));
}

// A group's own subcommands and options come from its definition, added to the tree as data.
TEST(Cli, GroupDefinitionsAddSubcommandsAndArguments) {
    group_defines().key = [](CommandDef& key) {
        CommandDef rotate;
        rotate.name = "rotate";
        rotate.about = "Rotate";
        rotate.arg(ArgDef::flag("confirm", "Do it"));
        key.subcommand(std::move(rotate));
        CommandDef adopt;
        adopt.name = "adopt";
        adopt.arg(ArgDef::option("input", "Folder").make_required());
        key.subcommand(std::move(adopt));
    };
    Outcome rotated = run({"key", "rotate", "--confirm"});
    ASSERT_TRUE(rotated.command);
    EXPECT_TRUE(rotated.command->is(CommandKind::Key, "rotate"));
    EXPECT_TRUE(rotated.command->sub_matches.flag("confirm"));
    EXPECT_FALSE(run({"key", "rotate"}).command->sub_matches.flag("confirm"));

    Outcome missing = run({"key", "adopt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.text.find("the following required arguments were not provided:\n  --input "
                                "<INPUT>"),
              std::string::npos);
    EXPECT_EQ(run({"key", "adopt", "--input"}).status, 2);
    EXPECT_EQ(run({"key", "adopt", "--input", "a", "--input", "b"}).status, 2);
    EXPECT_EQ(run({"key", "rotate", "--confirm=yes"}).status, 2);
    EXPECT_EQ(run({"key", "adopt", "--input=/x"}).command->sub_matches.value("input"), "/x");

    // The group's about stays the root's text whatever the definition set.
    Outcome help = run({"key", "--help"});
    EXPECT_NE(help.text.find("Both run before the server opens SQLite"), std::string::npos);
    EXPECT_NE(help.text.find("  rotate  Rotate\n"), std::string::npos);
    group_defines().key = &define_key_group;
}

} // namespace
} // namespace tarnwick::cli
