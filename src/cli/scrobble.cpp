#include "cli/scrobble.hpp"

#include <fmt/format.h>

#include "cli/args.hpp"
#include "cli/operator.hpp"
#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/scrobble_destinations.hpp"
#include "services/scrobbling/lastfm_journey.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "services/scrobbling/scrobble_state.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/start_error.hpp"

namespace tarnwick::cli {

namespace {

constexpr const char* link_destination_help =
    "Which declared instance of it. Named rather than defaulted: an operator running two Maloja "
    "instances must say which one this account submits to, and a silent default would pick one "
    "for them";
constexpr const char* link_token_help =
    "Environment variable containing the token. The value never appears in argv, for the same "
    "reason the account password does not: a shell history and a process list are both readable "
    "by people this credential is not for";
constexpr const char* exchange_token_help =
    "Environment variable holding the token `authorize` printed. Out of `argv` for the reason "
    "`link`'s secret is: a shell history and a process list are both readable by people this is "
    "not for, and whoever exchanges this token first is who the session ends up belonging to";

// A subcommand whose structure starts with `--actor` and `--username`.
CommandDef operator_subcommand(std::string name, std::string about) {
    CommandDef def = subcommand(std::move(name), std::move(about));
    def.arg(required("actor"));
    def.arg(required("username"));
    return def;
}

void run_status(const ScrobbleStatusArgs& args, const state::AppState& state, std::ostream& out) {
    require_admin(*state.db, args.actor);
    const storage::rows::AccountRow account = require_account(*state.db, args.username);
    const auto links =
        services::scrobbling::list_links(*state.db, account.id, util::now_millis(),
                                         state.services->scrobble.stale_after.as_chrono());
    if (links.empty()) {
        out << fmt::format("{} has no scrobbling links\n", args.username);
        return;
    }
    std::string text;
    for (const auto& link : links) {
        text += fmt::format("{:<13} {:<16} {:<9} pending {:<5} retrying {:<5} uncertain {:<5} {}\n",
                            storage::rows::scrobble_provider_text(link.provider), link.destination,
                            services::scrobbling::health_text(link.health), link.pending,
                            link.retrying, link.uncertain, link.last_failure.value_or("-"));
    }
    out << text;
}

void run_link(const LinkScrobbleArgs& args, const state::AppState& state, std::ostream& out) {
    require_admin(*state.db, args.actor);
    const storage::rows::AccountRow account = require_account(*state.db, args.username);
    const storage::rows::ScrobbleProvider provider = parse_scrobble_provider(args.provider);
    std::string read = secret_from_env(args.token_env);
    const auth::WipedText secret(read);
    auth::wipe(read);
    services::scrobbling::create_link(state, account.id, provider, args.destination, secret.view());
    out << fmt::format("Linked {} to {}/{} (any previous authorisation there is withdrawn)\n",
                       args.username, storage::rows::scrobble_provider_text(provider),
                       args.destination);
}

void run_unlink(const UnlinkScrobbleArgs& args, const state::AppState& state, std::ostream& out) {
    require_admin(*state.db, args.actor);
    const storage::rows::AccountRow account = require_account(*state.db, args.username);
    const storage::rows::ScrobbleProvider provider = parse_scrobble_provider(args.provider);
    const bool unlinked =
        services::scrobbling::unlink(state, account.id, provider, args.destination);
    const auto word = storage::rows::scrobble_provider_text(provider);
    out << (unlinked
                ? fmt::format("Unlinked {} from {}/{}\n", args.username, word, args.destination)
                : fmt::format("{} had no link to {}/{}\n", args.username, word, args.destination));
}

void run_authorize(const AuthorizeLastFmArgs& args, const state::AppState& state,
                   std::ostream& out) {
    require_admin(*state.db, args.actor);
    require_account(*state.db, args.username);
    const auto& declared = state.services->declared_destinations;
    if (!declared || !declared->contains({"lastfm", args.destination})) {
        throw util::ServiceError::not_found();
    }
    const auto token =
        remote::scrobbling::authorizer_for(*state.remote, args.destination)->request_token();
    // The operator carries the token to `exchange`; nothing of it is kept here.
    out << fmt::format("Open this address as {}, and approve it:\n\n"
                       "  {}\n\n"
                       "Then put this token in {}:\n\n"
                       "  {}\n\n"
                       "\u2026and run:\n\n"
                       "  tarnwick-server scrobble exchange --actor {} --username {} "
                       "--destination {}\n\n"
                       "The token is Last.fm's and expires on their clock; this server wrote "
                       "nothing down.\n",
                       args.username, token.authorize_url, "TARNWICK_LASTFM_TOKEN", token.token,
                       args.actor, args.username, args.destination);
}

void run_exchange(const ExchangeLastFmArgs& args, const state::AppState& state, std::ostream& out) {
    require_admin(*state.db, args.actor);
    const storage::rows::AccountRow account = require_account(*state.db, args.username);
    std::string read = secret_from_env(args.token_env);
    const auth::WipedText token(read);
    auth::wipe(read);
    const auto authorizer = remote::scrobbling::authorizer_for(*state.remote, args.destination);
    const auth::WipedText session_key = authorizer->exchange_token(token.view());
    services::scrobbling::create_link(state, account.id, storage::rows::ScrobbleProvider::LastFm,
                                      args.destination, session_key.view());
    out << fmt::format("Linked {} to lastfm/{} (any previous authorisation there is withdrawn)\n",
                       args.username, args.destination);
}

} // namespace

void define_scrobble_group(CommandDef& group) {
    CommandDef link = operator_subcommand(
        "link",
        "Authorise an account at a destination, replacing any authorisation it already had there");
    link.arg(required("provider", "`listenbrainz`, `maloja` or `lastfm`"));
    link.arg(required("destination", link_destination_help));
    link.arg(ArgDef::option("token_env", link_token_help).with_default("TARNWICK_SCROBBLE_TOKEN"));
    structure_group(link, "LinkScrobbleArgs");
    group.subcommand(std::move(link));

    CommandDef authorize = operator_subcommand("authorize", {});
    describe(authorize, "Begin a Last.fm authorisation from a machine with no browser",
             "Prints the address to open and the token to bring back to `exchange`.");
    authorize.arg(required("destination",
                           "Which declared Last.fm instance, for the reason `link` takes one"));
    structure_group(authorize, "AuthorizeLastFmArgs");
    group.subcommand(std::move(authorize));

    CommandDef exchange =
        operator_subcommand("exchange", "Finish a Last.fm authorisation: turn the approved request "
                                        "token into a link");
    exchange.arg(required("destination"));
    exchange.arg(
        ArgDef::option("token_env", exchange_token_help).with_default("TARNWICK_LASTFM_TOKEN"));
    structure_group(exchange, "ExchangeLastFmArgs");
    group.subcommand(std::move(exchange));

    CommandDef unlink = operator_subcommand("unlink", {});
    describe(unlink, "Withdraw an account's authorisation at a destination",
             "Listens already queued under it stay queued under it and are never sent to "
             "whatever is linked next.");
    unlink.arg(required("provider"));
    unlink.arg(required("destination",
                        "Which declared instance of it, for the same reason `link` takes "
                        "one"));
    structure_group(unlink, "UnlinkScrobbleArgs");
    group.subcommand(std::move(unlink));

    CommandDef status = operator_subcommand("status", "What each of an account's links is doing");
    structure_group(status, "ScrobbleStatusArgs");
    group.subcommand(std::move(status));
}

ScrobbleCommand read_scrobble_command(std::string_view sub_name, const Matches& m) {
    if (sub_name == "link") {
        return LinkScrobbleArgs{field(m, "actor"), field(m, "username"), field(m, "provider"),
                                field(m, "destination"), field(m, "token_env")};
    }
    if (sub_name == "authorize") {
        return AuthorizeLastFmArgs{field(m, "actor"), field(m, "username"),
                                   field(m, "destination")};
    }
    if (sub_name == "exchange") {
        return ExchangeLastFmArgs{field(m, "actor"), field(m, "username"), field(m, "destination"),
                                  field(m, "token_env")};
    }
    if (sub_name == "unlink") {
        return UnlinkScrobbleArgs{field(m, "actor"), field(m, "username"), field(m, "provider"),
                                  field(m, "destination")};
    }
    if (sub_name == "status") {
        auto read = read_actor_and_username(m);
        return ScrobbleStatusArgs{std::move(read.actor), std::move(read.username)};
    }
    unknown_subcommand(sub_name);
}

storage::rows::ScrobbleProvider parse_scrobble_provider(std::string_view word) {
    const auto provider = storage::rows::scrobble_provider_from_text(word);
    if (!provider) {
        throw util::StartError("unknown destination: " + std::string(word) +
                               " (listenbrainz, maloja or lastfm)");
    }
    return *provider;
}

void run_scrobble(const ScrobbleCommand& command, const state::AppState& state, std::ostream& out) {
    std::visit(
        [&](const auto& args) {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, ScrobbleStatusArgs>) {
                run_status(args, state, out);
            } else if constexpr (std::is_same_v<Args, LinkScrobbleArgs>) {
                run_link(args, state, out);
            } else if constexpr (std::is_same_v<Args, UnlinkScrobbleArgs>) {
                run_unlink(args, state, out);
            } else if constexpr (std::is_same_v<Args, AuthorizeLastFmArgs>) {
                run_authorize(args, state, out);
            } else {
                run_exchange(args, state, out);
            }
        },
        command);
}

} // namespace tarnwick::cli
