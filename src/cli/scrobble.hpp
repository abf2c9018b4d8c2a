#pragma once

// The `scrobble` group: an operator links, unlinks and reads an account's scrobbling links from
// the console, acting as the administrator named by `--actor` on the account named by
// `--username`. Secrets come from environment variables, never argv. Output is plain text.

#include <ostream>
#include <string>
#include <variant>

#include "cli/parser.hpp"
#include "state/app_state.hpp"
#include "storage/rows/user_rows.hpp"

namespace tarnwick::cli {

struct LinkScrobbleArgs {
    std::string actor;
    std::string username;
    std::string provider;
    std::string destination;
    std::string token_env;
};

struct AuthorizeLastFmArgs {
    std::string actor;
    std::string username;
    std::string destination;
};

struct ExchangeLastFmArgs {
    std::string actor;
    std::string username;
    std::string destination;
    std::string token_env;
};

struct UnlinkScrobbleArgs {
    std::string actor;
    std::string username;
    std::string provider;
    std::string destination;
};

struct ScrobbleStatusArgs {
    std::string actor;
    std::string username;
};

using ScrobbleCommand = std::variant<LinkScrobbleArgs, AuthorizeLastFmArgs, ExchangeLastFmArgs,
                                     UnlinkScrobbleArgs, ScrobbleStatusArgs>;

// Appends the five subcommands with their options and texts to the group's command.
void define_scrobble_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result. A field without a value is
// refused ("the following required argument was not provided: {field}").
ScrobbleCommand read_scrobble_command(std::string_view sub_name, const Matches& matches);

// "listenbrainz", "maloja" or "lastfm", exactly; else "unknown destination: {} (listenbrainz,
// maloja or lastfm)".
storage::rows::ScrobbleProvider parse_scrobble_provider(std::string_view word);

// Runs one subcommand against the booted state; its final message goes to `out`. A failure is
// thrown (StartError, or the ServiceError of a step, reported by its display text) before
// anything is written.
void run_scrobble(const ScrobbleCommand& command, const state::AppState& state, std::ostream& out);

} // namespace tarnwick::cli
