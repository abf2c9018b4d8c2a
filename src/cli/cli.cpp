#include "cli/cli.hpp"

#include <array>

#include "cli/account.hpp"
#include "cli/args.hpp"
#include "cli/credential.hpp"
#include "cli/database.hpp"
#include "cli/key.hpp"
#include "cli/library.hpp"
#include "cli/scrobble.hpp"

namespace tarnwick::cli {
namespace {

struct RootText {
    CommandKind kind;
    const char* name;
    const char* about;
    const char* long_note; // the paragraph of the long about; null when there is none
};

constexpr std::array<RootText, 9> root_texts{{
    {CommandKind::Serve, "serve", "Run the HTTP server (the default when no command is supplied)",
     nullptr},
    {CommandKind::Health, "health", "Ask the server on TARNWICK_BIND whether it is ready",
     "Exits 0 when `/ready` answers 200, non-zero with one line on standard error otherwise. "
     "For a container's healthcheck. A bind on every interface is asked on the loopback of the "
     "same family."},
    {CommandKind::Account, "account", "Manage local accounts", nullptr},
    {CommandKind::Library, "library",
     "Register libraries, change them, and deal with their missing tracks", nullptr},
    {CommandKind::Credential, "credential", "Manage per-user Subsonic credentials", nullptr},
    {CommandKind::Token, "token", "Create long-lived native API tokens", nullptr},
    {CommandKind::Scrobble, "scrobble",
     "Link an account to a scrobbling destination, or read its queue",
     "The same gestures the native API offers, for an operator preparing a server nobody has "
     "opened a browser on yet \u2014 exactly the reason the dedicated Subsonic password has a "
     "command here too."},
    {CommandKind::Database, "database",
     "Back up, restore and check the database, or have every file read again", nullptr},
    {CommandKind::Key, "key", "Replace the instance key, with or without the old one in hand",
     "Both run before the server opens SQLite, because the boot they exist to unblock is the one "
     "that aborts on a mismatched pair."},
}};

GroupDefine define_of(CommandKind kind) {
    const auto& defines = group_defines();
    switch (kind) {
    case CommandKind::Account:
        return defines.account;
    case CommandKind::Library:
        return defines.library;
    case CommandKind::Credential:
        return defines.credential;
    case CommandKind::Token:
        return defines.token;
    case CommandKind::Scrobble:
        return defines.scrobble;
    case CommandKind::Database:
        return defines.database;
    case CommandKind::Key:
        return defines.key;
    default:
        return nullptr;
    }
}

[[noreturn]] void read_failure(const CommandDef& root, const std::string& message) {
    throw ParseExit(2, render_error(root, {root.name}, message));
}

// Reads the group's command out of its parse result, so that a reading refusal is a usage error
// reported before the configuration is read; the dispatcher reads it again when it runs.
void check_readable(const Command& command) {
    const auto& name = command.sub_name;
    const auto& m = command.sub_matches;
    switch (command.kind) {
    case CommandKind::Account:
        read_account_command(name, m);
        break;
    case CommandKind::Library:
        read_library_command(name, m);
        break;
    case CommandKind::Credential:
        read_credential_command(name, m);
        break;
    case CommandKind::Token:
        read_token_command(name, m);
        break;
    case CommandKind::Scrobble:
        read_scrobble_command(name, m);
        break;
    case CommandKind::Database:
        read_database_command(name, m);
        break;
    case CommandKind::Key:
        read_key_command(name, m);
        break;
    case CommandKind::Serve:
    case CommandKind::Health:
        break;
    }
}

} // namespace

GroupDefines& group_defines() {
    static GroupDefines defines = [] {
        GroupDefines built;
        built.account = &define_account_group;
        built.library = &define_library_group;
        built.credential = &define_credential_group;
        built.token = &define_token_group;
        built.scrobble = &define_scrobble_group;
        built.database = &define_database_group;
        built.key = &define_key_group;
        return built;
    }();
    return defines;
}

CommandDef& build_cli(CommandDef& root) {
    for (const auto& text : root_texts) {
        CommandDef sub;
        sub.name = text.name;
        const bool group = text.kind != CommandKind::Serve && text.kind != CommandKind::Health;
        if (group) {
            if (GroupDefine define = define_of(text.kind)) {
                define(sub);
            }
            sub.subcommand_required = true;
            sub.help_when_empty = true;
        }
        // The root's texts replace whatever the group's definition set.
        sub.about = text.about;
        sub.long_about.clear();
        if (text.long_note != nullptr) {
            sub.long_about = std::string(text.about) + ".\n\n" + text.long_note;
        }
        root.subcommand(std::move(sub));
    }
    return root;
}

CommandDef Cli::command_def() {
    CommandDef root;
    root.name = program_name;
    build_cli(root);
    root.version = program_version;
    root.about = "Self-hosted music server with Tarnwick and Subsonic compatibility.";
    return root;
}

std::optional<Command> optional_command(const CommandDef& root, const Matches& matches) {
    const Matches* sub = matches.subcommand();
    if (sub == nullptr) {
        return std::nullopt;
    }
    for (const auto& text : root_texts) {
        if (sub->name != text.name) {
            continue;
        }
        Command command;
        command.kind = text.kind;
        command.name = text.name;
        const bool group = text.kind != CommandKind::Serve && text.kind != CommandKind::Health;
        if (group) {
            const Matches* inner = sub->subcommand();
            if (inner == nullptr) {
                read_failure(root, "a subcommand is required but one was not provided");
            }
            command.sub_name = inner->name;
            command.sub_matches = *inner;
            try {
                check_readable(command);
            } catch (const ReadError& error) {
                read_failure(root, error.message());
            }
        }
        return command;
    }
    read_failure(root, "the subcommand '" + sub->name + "' wasn't recognized");
}

Cli parse_args(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const CommandDef root = Cli::command_def();
    const Matches matches = parse(root, args);
    return Cli{optional_command(root, matches)};
}

const char* kind_name(CommandKind kind) noexcept {
    for (const auto& text : root_texts) {
        if (text.kind == kind) {
            return text.name;
        }
    }
    return "";
}

} // namespace tarnwick::cli
