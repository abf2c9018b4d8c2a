#pragma once

// What every group's definition and reader share: declaring an argument structure on its
// subcommand, and taking its fields back out of the parse result with the reading refusals.

#include <optional>
#include <string>
#include <string_view>

#include "cli/parser.hpp"
#include "util/start_error.hpp"
#include "util/uuid.hpp"

namespace tarnwick::cli {

// A reading refusal ("a subcommand is required but one was not provided", "the subcommand '{}'
// wasn't recognized", "the following required argument was not provided: {}"). Start-up reads
// the command before the configuration and reports it as a usage error; the parser refuses the
// same cases first, so it is a second line of defence.
class ReadError : public util::StartError {
public:
    explicit ReadError(std::string message) : util::StartError(std::move(message)) {}
};

// A required long option taking one text value.
ArgDef required(std::string id, std::string help = {});

// A subcommand with its about text (empty: none).
CommandDef subcommand(std::string name, std::string about = {});

// Gives a command its one-line description (the line its group's help lists) and, when `note`
// is not empty, the paragraph its own --help adds after it.
CommandDef& describe(CommandDef& def, std::string about, std::string_view note = {});

// Declares the argument group named after the structure over every argument the subcommand has
// so far; call it once the structure's arguments are added.
void structure_group(CommandDef& sub, std::string name);

// The value of the field `id`; "the following required argument was not provided: {id}".
std::string field(const Matches& matches, std::string_view id);

[[noreturn]] void unknown_subcommand(std::string_view sub_name);

// The two text fields of OidcAccountArgs, RevokeCredentialArgs and ScrobbleStatusArgs, `actor`
// read first.
struct ActorAndUsername {
    std::string actor;
    std::string username;
};
ActorAndUsername read_actor_and_username(const Matches& matches);

} // namespace tarnwick::cli

namespace tarnwick::cli {

// The parsed UUID of `--library-id`, nothing when absent.
std::optional<util::Uuid> read_library_id(const cli::Matches& matches);

} // namespace tarnwick::cli
