#pragma once

// The `credential` and `token` groups: an account's dedicated Subsonic credential, and
// long-lived API tokens, made by an administrator from the console. Secrets come from the
// environment and go out once, alone on standard output.

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"
#include "state/app_state.hpp"

namespace tarnwick::cli {

struct SetCredentialArgs {
    std::string actor;
    std::string username;
    std::string password_env;
};

struct RevokeCredentialArgs {
    std::string actor;
    std::string username;
};

using CredentialCommand = std::variant<SetCredentialArgs, RevokeCredentialArgs>;

struct CreateTokenArgs {
    std::string actor;
    std::string username;
    std::string name;
    std::vector<std::string> scopes; // every comma-separated value, in command-line order
};

using TokenCommand = std::variant<CreateTokenArgs>;

// Append the groups' subcommands with their options to the group's command.
void define_credential_group(CommandDef& group);
void define_token_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result; ReadError otherwise.
CredentialCommand read_credential_command(std::string_view sub_name, const Matches& matches);
TokenCommand read_token_command(std::string_view sub_name, const Matches& matches);

// Run one subcommand against the booted state: the secret alone on `out`, the lines that
// explain it on `err`, all after the commit. A failure is thrown before anything is printed.
void run_credential(const CredentialCommand& command, const state::AppState& state,
                    std::ostream& out, std::ostream& err);
void run_token(const TokenCommand& command, const state::AppState& state, std::ostream& out,
               std::ostream& err);

} // namespace tarnwick::cli
