#pragma once

// The `account` group: local accounts made from the console (the first administrator of a new
// installation among them), and an account's link to the identity provider.

#include <ostream>
#include <string>
#include <variant>

#include "cli/parser.hpp"
#include "state/app_state.hpp"
#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::util {
class ServiceError;
class StartError;
} // namespace tarnwick::util

namespace tarnwick::cli {

struct CreateAccountArgs {
    std::string username;
    std::string password_env;
};

struct OidcAccountArgs {
    std::string actor;
    std::string username;
};

struct LinkOidcArgs {
    std::string actor;
    std::string username;
    std::string subject;
};

// One alternative per subcommand, in the order of the help listing.
struct CreateAdmin {
    CreateAccountArgs args;
};
struct CreateUser {
    CreateAccountArgs args;
};
struct OidcInvite {
    OidcAccountArgs args;
};
struct LinkOidc {
    LinkOidcArgs args;
};
struct UnlinkOidc {
    OidcAccountArgs args;
};
using AccountCommand = std::variant<CreateAdmin, CreateUser, OidcInvite, LinkOidc, UnlinkOidc>;

// Appends the five subcommands with their options and texts to the group's command.
void define_account_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result; ReadError otherwise.
AccountCommand read_account_command(std::string_view sub_name, const Matches& matches);

// Runs one subcommand against the booted state: reports on `out`, the lines that explain a
// secret on `err`. A failure is thrown (StartError) before anything is printed.
void run_account(const AccountCommand& command, const state::AppState& state, std::ostream& out,
                 std::ostream& err);

} // namespace tarnwick::cli

namespace tarnwick::cli {

// The user-name rule's message ("username must contain between 3 and 64 characters" or
// "username may only contain letters, numbers, '.', '-' and '_'"); the trimmed name otherwise.
std::string_view validate_username(std::string_view username);

// Creates a local account with the password read from the variable `password_env` names and
// prints "Created {} account {} ({})". Answers the new id.
util::Uuid create_account(const state::AppState& state, const cli::CreateAccountArgs& args,
                          storage::rows::AccountRole role, std::ostream& out);

// "no identity provider is configured: set TARNWICK_OIDC_ISSUER" without a provider, before the
// actor is looked up; then the actor as `cli::require_admin` resolves it. Answers its id.
util::Uuid require_identity_provider(const state::AppState& state, std::string_view actor);

// The command's error for a failure of the identity-link services.
util::StartError describe_link_error(const util::ServiceError& error);

} // namespace tarnwick::cli
