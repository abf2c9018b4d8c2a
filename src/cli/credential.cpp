#include "cli/credential.hpp"

#include <fmt/format.h>

#include "auth/security.hpp"
#include "cli/args.hpp"
#include "cli/operator.hpp"
#include "services/accounts/accounts.hpp"
#include "services/accounts/api_tokens.hpp"
#include "services/accounts/subsonic_credentials.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::cli {

namespace {

constexpr const char* subsonic_password_help =
    "Environment variable containing the dedicated Subsonic password";

CommandDef actor_subcommand(std::string name, std::string about) {
    CommandDef def = subcommand(std::move(name), std::move(about));
    def.arg(required("actor"));
    def.arg(required("username"));
    return def;
}

void run_set(const SetCredentialArgs& args, const state::AppState& state, std::ostream& out,
             std::ostream& err) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    const storage::rows::AccountRow account = require_account(*state.db, args.username);
    std::string read = secret_from_env(args.password_env);
    const auth::WipedText password(read);
    auth::wipe(read);
    if (password.view().size() < auth::min_password_bytes) {
        throw util::StartError("Subsonic password must contain at least 12 characters");
    }
    services::accounts::MintedCredential minted = services::accounts::mint_subsonic_credential(
        *state.instance_key, account.id, password.view());
    // The actor is checked again inside the transaction: one demoted meanwhile writes nothing.
    storage::accounts::set_credential(*state.db, actor.id, account.id, minted.credential(),
                                      util::now_millis(), storage::accounts::ActorCheck::Admin);
    err << fmt::format("Subsonic credential updated for {}\n", args.username)
        << "API key (shown once, on standard output):\n";
    err.flush();
    out << minted.key << '\n';
    out.flush();
    auth::wipe(minted.key);
}

void run_revoke(const RevokeCredentialArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    const storage::rows::AccountRow account = require_account(*state.db, args.username);
    const bool removed = storage::accounts::revoke_credential(
        *state.db, actor.id, account.id, util::now_millis(), storage::accounts::ActorCheck::Admin);
    if (!removed) {
        throw util::StartError("no Subsonic credential exists for " + args.username);
    }
    out << fmt::format("Revoked Subsonic credential for {}\n", args.username);
}

} // namespace

void define_credential_group(CommandDef& group) {
    CommandDef set = actor_subcommand(
        "set", "Give an account its Subsonic password (read from an environment variable) and "
               "print its API key once");
    set.arg(ArgDef::option("password_env", subsonic_password_help)
                .with_default("TARNWICK_SUBSONIC_PASSWORD"));
    structure_group(set, "SetCredentialArgs");
    group.subcommand(std::move(set));

    CommandDef revoke = actor_subcommand(
        "revoke", "Remove an account's Subsonic password and API key: its players are refused");
    structure_group(revoke, "RevokeCredentialArgs");
    group.subcommand(std::move(revoke));
}

void define_token_group(CommandDef& group) {
    CommandDef create = actor_subcommand(
        "create", "Create a long-lived API token for an account and print it once");
    create.arg(required("name"));
    create.arg(ArgDef::option("scopes", {}).make_repeatable().split_at(','));
    structure_group(create, "CreateTokenArgs");
    group.subcommand(std::move(create));
}

CredentialCommand read_credential_command(std::string_view sub_name, const Matches& matches) {
    if (sub_name == "set") {
        SetCredentialArgs args;
        args.actor = field(matches, "actor");
        args.username = field(matches, "username");
        args.password_env = field(matches, "password_env");
        return args;
    }
    if (sub_name == "revoke") {
        auto read = read_actor_and_username(matches);
        return RevokeCredentialArgs{std::move(read.actor), std::move(read.username)};
    }
    unknown_subcommand(sub_name);
}

TokenCommand read_token_command(std::string_view sub_name, const Matches& matches) {
    if (sub_name == "create") {
        CreateTokenArgs args;
        args.actor = field(matches, "actor");
        args.username = field(matches, "username");
        args.name = field(matches, "name");
        args.scopes = matches.all("scopes");
        return args;
    }
    unknown_subcommand(sub_name);
}

void run_credential(const CredentialCommand& command, const state::AppState& state,
                    std::ostream& out, std::ostream& err) {
    if (const auto* set = std::get_if<SetCredentialArgs>(&command)) {
        run_set(*set, state, out, err);
    } else {
        run_revoke(std::get<RevokeCredentialArgs>(command), state, out);
    }
}

void run_token(const TokenCommand& command, const state::AppState& state, std::ostream& out,
               std::ostream& err) {
    const CreateTokenArgs& args = std::get<CreateTokenArgs>(command);
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    // The checks the administrators' token route makes: the actor on the command line's own
    // connection, the scopes against the actor's (unrestricted here), then the owner.
    services::accounts::require_admin_cli(*state.db, actor.id);
    storage::rows::derive_scopes({}, args.scopes);
    const auto owner = storage::service_call(
        [&] { return storage::accounts::find_by_username(*state.db, util::trim(args.username)); });
    if (!owner) {
        throw util::ServiceError::not_found();
    }
    services::accounts::CreatedApiToken created =
        services::accounts::create_api_token(*state.db, actor.id, owner->id, args.name, args.scopes,
                                             std::nullopt, storage::accounts::ActorCheck::Admin);
    err << fmt::format("Created API token {} for {}\n", created.record.id.to_string(),
                       args.username)
        << "Token (shown once, on standard output):\n";
    err.flush();
    out << created.secret << '\n';
    out.flush();
    auth::wipe(created.secret);
}

} // namespace tarnwick::cli
