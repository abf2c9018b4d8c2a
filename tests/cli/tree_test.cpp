// The whole command tree as a user meets it: exit statuses, which stream, the first line, the
// groups' subcommands and texts; the value kinds, conflicts and groups of the parser; and the
// readers that turn a parse result into a command.
#include <gtest/gtest.h>

#include "cli/account.hpp"
#include "cli/args.hpp"
#include "cli/cli.hpp"
#include "cli/credential.hpp"
#include "cli/database.hpp"
#include "cli/key.hpp"
#include "cli/parse_outcome.hpp"

namespace tarnwick::cli {
namespace {

using test::run;

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(CommandTree, UsageHelpAndVersionAcrossTheGroups) {
    struct Case {
        std::vector<std::string> args;
        int status; // 0: help on stdout; 2: usage error on stderr; -1: parsed
        const char* first;
    };
    const Case cases[] = {
        {{"account"}, 2, "Manage local accounts"},
        {{"account", "--help"}, 0, "Manage local accounts"},
        {{"account", "-h"}, 0, "Manage local accounts"},
        {{"credential"}, 2, "Manage per-user Subsonic credentials"},
        {{"token"}, 2, "Create long-lived native API tokens"},
        {{"database"}, 2, "Back up, restore and check the database, or have every file read again"},
        {{"key"}, 2, "Replace the instance key, with or without the old one in hand"},
        {{"library"}, 2, "Register libraries, change them, and deal with their missing tracks"},
        {{"account", "--version"}, 2, "error: unexpected argument '--version' found"},
        {{"account", "Create-Admin"}, 2, "error: unrecognized subcommand 'Create-Admin'"},
        {{"account", "create-admin"},
         2,
         "error: the following required arguments were not "
         "provided:"},
        {{"account", "create-admin", "--username", "a", "--password-env"},
         2,
         "error: a value is required for '--password-env <PASSWORD_ENV>' but none was supplied"},
        {{"account", "create-user", "--username", ""}, -1, ""},
        {{"account", "link-oidc", "--actor", "a", "--username", "b"},
         2,
         "error: the following required arguments were not provided:"},
        {{"credential", "revoke", "--actor", "a"},
         2,
         "error: the following required arguments were not provided:"},
        {{"credential", "set", "--actor", "a", "--actor", "b", "--username", "u"},
         2,
         "error: the argument '--actor <ACTOR>' cannot be used multiple times"},
        {{"token", "create", "--actor", "a", "--username", "b", "--name", "n", "--bogus"},
         2,
         "error: unexpected argument '--bogus' found"},
        {{"token", "create", "--actor", "a", "--username", "b", "--name", "n"}, -1, ""},
        {{"database", "check"}, -1, ""},
        {{"database", "check", "--output", "x"}, 2, "error: unexpected argument '--output' found"},
        {{"database", "backup"}, 2, "error: the following required arguments were not provided:"},
        {{"database", "backup", "--output", ""},
         2,
         "error: a value is required for '--output <OUTPUT>' but none was supplied"},
        {{"database", "restore", "--input", "/b"}, -1, ""},
        {{"key", "rotate", "--confirm=yes"},
         2,
         "error: unexpected value 'yes' for '--confirm' "
         "found; no more were expected"},
        {{"key", "adopt", "--confirm"}, -1, ""},
        {{"help", "credential", "set"},
         0,
         "Give an account its Subsonic password (read from an environment variable) and print "
         "its API key once"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args) {
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        const test::Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.text;
        if (c.status >= 0) {
            EXPECT_EQ(first_line(outcome.text), c.first) << outcome.text;
        }
    }
}

TEST(CommandTree, GroupsListTheirSubcommandsWithTheirTexts) {
    const std::string database = run({"database", "--help"}).text;
    for (const char* line :
         {"  check        Ask SQLite whether the database is intact\n",
          "  backup       Write a consistent copy of the database and its instance key to a "
          "folder, also while the server runs\n",
          "  restore      Put a backup bundle back, with the server stopped (the replaced files "
          "are kept aside)\n",
          "  rescan-full  Read every file again on the next scan of every library, skipping "
          "nothing: for a file rewritten in place with its size and modification time both kept, "
          "which an ordinary scan does not open\n"}) {
        EXPECT_NE(database.find(line), std::string::npos) << line << database;
    }
    EXPECT_EQ(database.find("RFC"), std::string::npos);

    const std::string key = run({"key", "--help"}).text;
    EXPECT_NE(key.find("  rotate  Mint a new instance key and move every encrypted value onto "
                       "it\n"),
              std::string::npos)
        << key;
    EXPECT_NE(key.find("  adopt   Take a database over under a new key, discarding what the old "
                       "one protected\n"),
              std::string::npos)
        << key;
    EXPECT_NE(run({"key", "rotate", "--help"}).text.find("--confirm  Do the work. Without it"),
              std::string::npos);

    const std::string account = run({"account", "--help"}).text;
    std::size_t at = 0;
    for (const char* name :
         {"create-admin", "create-user", "oidc-invite", "link-oidc", "unlink-oidc", "help"}) {
        const auto found = account.find(std::string("\n  ") + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name << account;
        at = found;
    }
    EXPECT_EQ(account.find("RFC-031"), std::string::npos);
    const std::string link = run({"account", "link-oidc", "--help"}).text;
    for (const char* text : {"--actor <ACTOR>        An active administrator, recorded as the one "
                             "who acted",
                             "--subject <SUBJECT>    The `sub` this client receives from the "
                             "provider for that person"}) {
        EXPECT_NE(link.find(text), std::string::npos) << text << link;
    }
    EXPECT_NE(run({"account", "create-user", "--help"})
                  .text.find("Environment variable containing the password. The value never "
                             "appears in argv [default: TARNWICK_ACCOUNT_PASSWORD]"),
              std::string::npos);

    const std::string credential = run({"credential", "--help"}).text;
    EXPECT_NE(credential.find("  set     Give an account its Subsonic password"), std::string::npos)
        << credential;
    EXPECT_NE(credential.find("  revoke  Remove an account's Subsonic password"), std::string::npos)
        << credential;
    EXPECT_NE(run({"token", "--help"}).text.find("  create  Create a long-lived API token"),
              std::string::npos);
}

// Every command of the tree says in one line what it does: a group's help lists each of its
// commands with that line, and docs/cli.md is made from the same texts.
TEST(CommandTree, EveryCommandHasAOneLineDescription) {
    const CommandDef root = Cli::command_def();
    std::vector<std::pair<std::string, const CommandDef*>> pending{{root.name, &root}};
    std::size_t seen = 0;
    while (!pending.empty()) {
        const auto [path, command] = pending.back();
        pending.pop_back();
        ++seen;
        EXPECT_FALSE(command->about.empty()) << path;
        EXPECT_EQ(command->about.find('\n'), std::string::npos) << path;
        for (const auto& sub : command->subcommands) {
            pending.emplace_back(path + " " + sub.name, &sub);
        }
    }
    EXPECT_GT(seen, 30U);
}

TEST(CommandTree, ReadersBuildTheCommands) {
    test::Outcome token = run({"token", "create", "--actor", "a", "--username", "b", "--name", "n",
                               "--scopes", " write ,admin", "--scopes", "read"});
    ASSERT_TRUE(token.command);
    const auto created = std::get<CreateTokenArgs>(
        read_token_command(token.command->sub_name, token.command->sub_matches));
    EXPECT_EQ(created.scopes, (std::vector<std::string>{" write ", "admin", "read"}));
    token = run({"token", "create", "--actor", "a", "--username", "b", "--name", "n"});
    EXPECT_TRUE(std::get<CreateTokenArgs>(
                    read_token_command(token.command->sub_name, token.command->sub_matches))
                    .scopes.empty());

    test::Outcome set = run({"credential", "set", "--actor", " A ", "--username", "b"});
    const auto credential = std::get<SetCredentialArgs>(
        read_credential_command(set.command->sub_name, set.command->sub_matches));
    EXPECT_EQ(credential.actor, " A ");
    EXPECT_EQ(credential.password_env, "TARNWICK_SUBSONIC_PASSWORD");

    test::Outcome admin = run({"account", "create-admin", "--username", "x"});
    const AccountCommand account =
        read_account_command(admin.command->sub_name, admin.command->sub_matches);
    ASSERT_TRUE(std::holds_alternative<CreateAdmin>(account));
    EXPECT_EQ(std::get<CreateAdmin>(account).args.password_env, "TARNWICK_ACCOUNT_PASSWORD");
    test::Outcome user = run({"account", "create-user", "--username", "x", "--password-env", "PW"});
    EXPECT_TRUE(std::holds_alternative<CreateUser>(
        read_account_command(user.command->sub_name, user.command->sub_matches)));

    test::Outcome rotate = run({"key", "rotate"});
    EXPECT_FALSE(read_key_command("rotate", rotate.command->sub_matches).args.confirm);
    test::Outcome adopt = run({"key", "adopt", "--confirm"});
    const KeyCommand adopted = read_key_command("adopt", adopt.command->sub_matches);
    EXPECT_EQ(adopted.kind, KeyCommand::Kind::Adopt);
    EXPECT_TRUE(adopted.args.confirm);

    test::Outcome backup = run({"database", "backup", "--output", "/b/a b"});
    EXPECT_EQ(
        std::get<BackupArgs>(read_database_command("backup", backup.command->sub_matches)).output,
        std::filesystem::path("/b/a b"));
}

TEST(CommandTree, ReadersRefuseWhatTheParserLetThrough) {
    const auto refusal = [](auto&& read) {
        try {
            read();
        } catch (const ReadError& error) {
            return error.message();
        }
        return std::string("read");
    };
    Matches actor_only;
    actor_only.values["actor"] = {"a"};
    EXPECT_EQ(refusal([&] { read_credential_command("revoke", actor_only); }),
              "the following required argument was not provided: username");
    Matches two;
    two.values["actor"] = {"a"};
    two.values["username"] = {"b"};
    EXPECT_EQ(refusal([&] { read_token_command("create", two); }),
              "the following required argument was not provided: name");
    EXPECT_EQ(refusal([&] { read_account_command("link-oidc", two); }),
              "the following required argument was not provided: subject");
    EXPECT_EQ(refusal([&] { read_account_command("", two); }),
              "a subcommand is required but one was not provided");
    EXPECT_EQ(refusal([&] { read_token_command("Create", two); }),
              "the subcommand 'Create' wasn't recognized");
    EXPECT_EQ(refusal([&] { read_database_command("backup", two); }),
              "the following required argument was not provided: output");
}

// The value kinds, conflicts and argument groups, on a tree of their own.
TEST(Parser, ValueKindsConflictsAndGroups) {
    CommandDef root;
    root.name = "t";
    CommandDef purge;
    purge.name = "purge";
    purge.arg(ArgDef::option("library_id", {}).make_required().of_kind(ValueKind::Uuid));
    purge.arg(ArgDef::flag("all", {}).conflicts_with("track_id"));
    purge.arg(ArgDef::option("track_id", {}).make_repeatable().of_kind(ValueKind::Uuid));
    purge.arg(ArgDef::option("path", {}).of_kind(ValueKind::Path));
    purge.group(ArgGroup{"Selection", {"all", "track_id"}, true, true});
    root.subcommand(std::move(purge));
    CommandDef pick;
    pick.name = "pick";
    pick.arg(ArgDef::flag("one", {}));
    pick.arg(ArgDef::flag("two", {}));
    pick.group(ArgGroup{"Pick", {"one", "two"}, false, false});
    root.subcommand(std::move(pick));

    const auto outcome = [&](std::vector<std::string> args) -> std::string {
        try {
            const Matches m = parse(root, args);
            const Matches& sub = *m.subcommand();
            std::string out = "ok";
            for (const auto& id : sub.all("track_id")) {
                out += " " + id;
            }
            if (auto library = sub.uuid("library_id")) {
                out += " lib=" + library->to_string();
            }
            return out;
        } catch (const ParseExit& exit) {
            return std::to_string(exit.status()) + " " + first_line(exit.text());
        }
    };
    const std::string id = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
    const std::string upper = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    EXPECT_EQ(outcome({"purge", "--library-id", upper, "--all"}), "ok lib=" + id);
    EXPECT_EQ(outcome({"purge", "--library-id", "xyz", "--all"})
                  .rfind("2 error: invalid value 'xyz' for '--library-id <LIBRARY_ID>': ", 0),
              0u);
    EXPECT_EQ(outcome({"purge", "--library-id", id, "--track-id", upper, "--track-id=" + id}),
              "ok " + id + " " + id + " lib=" + id);
    EXPECT_EQ(outcome({"purge", "--library-id", id, "--all", "--track-id", id}),
              "2 error: the argument '--all' cannot be used with '--track-id <TRACK_ID>'");
    EXPECT_EQ(outcome({"purge", "--library-id", id}),
              "2 error: the following required arguments were not provided:");
    EXPECT_EQ(outcome({"purge", "--library-id", id, "--all", "--path="}),
              "2 error: a value is required for '--path <PATH>' but none was supplied");
    EXPECT_EQ(outcome({"pick", "--one"}), "ok");
    EXPECT_EQ(outcome({"pick", "--one", "--two"}),
              "2 error: the argument '--one' cannot be used with '--two'");
}

} // namespace
} // namespace tarnwick::cli
