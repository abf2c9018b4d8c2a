#pragma once

#include "cli/parser.hpp"

#include <optional>
#include <string>
#include <vector>

// The command tree of the executable and the parsed command.
namespace tarnwick::cli {

inline constexpr const char* program_name = "tarnwick-server";
inline constexpr const char* program_version = "2.4.0";

// The root subcommands, in the order of registration and of the help listing.
enum class CommandKind {
    Serve,
    Health,
    Account,
    Library,
    Credential,
    Token,
    Scrobble,
    Database,
    Key
};

// The parsed subcommand. Groups keep the parse result of their own subcommand so that each group's
// reader can take its argument record out of it.
struct Command {
    CommandKind kind = CommandKind::Serve;
    std::string name;     // "serve", "database", ...
    std::string sub_name; // the group's subcommand ("restore", "rotate"); empty for serve, health
    Matches sub_matches;  // that subcommand's options

    bool is(CommandKind k, std::string_view sub = {}) const {
        return kind == k && (sub.empty() || sub_name == sub);
    }
};

// A group's definition: appends the group's own subcommands (with their arguments and texts) to
// the group's command. Every group's file registers its definition here, beside its reader
// (`read_<group>_command`) and its commands.
using GroupDefine = void (*)(CommandDef& group);
struct GroupDefines {
    GroupDefine account = nullptr;
    GroupDefine library = nullptr;
    GroupDefine credential = nullptr;
    GroupDefine token = nullptr;
    GroupDefine scrobble = nullptr;
    GroupDefine database = nullptr;
    GroupDefine key = nullptr;
};
GroupDefines& group_defines();

// Appends the nine subcommands to the root, in order, with their texts.
CommandDef& build_cli(CommandDef& root);

struct Cli {
    std::optional<Command> command; // none: serve

    // The complete root command definition.
    static CommandDef command_def();
};

// Reads the parse result into the command; nothing when no subcommand was named. A decoding
// failure throws ParseExit (status 2) with the root's usage.
std::optional<Command> optional_command(const CommandDef& root, const Matches& matches);

// Parses the process arguments (argv[0] is the program path). Throws ParseExit.
Cli parse_args(int argc, const char* const* argv);

const char* kind_name(CommandKind kind) noexcept;

} // namespace tarnwick::cli
