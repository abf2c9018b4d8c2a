#include "cli/account.hpp"

#include <fmt/format.h>

#include "api/auth/web_session.hpp"
#include "auth/security.hpp"
#include "auth/setup_token.hpp"
#include "cli/args.hpp"
#include "cli/operator.hpp"
#include "services/accounts/accounts.hpp"
#include "services/accounts/provider_links.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"

namespace tarnwick::cli {

std::string_view validate_username(std::string_view username) {
    const std::string_view trimmed = util::trim(username);
    switch (services::accounts::username_fault(trimmed)) {
    case services::accounts::UsernameFault::Length:
        throw util::StartError("username must contain between 3 and 64 characters");
    case services::accounts::UsernameFault::Characters:
        throw util::StartError("username may only contain letters, numbers, '.', '-' and '_'");
    case services::accounts::UsernameFault::None:
        break;
    }
    return trimmed;
}

util::Uuid create_account(const state::AppState& state, const cli::CreateAccountArgs& args,
                          storage::rows::AccountRole role, std::ostream& out) {
    const std::string_view name = validate_username(args.username);
    std::string read = cli::secret_from_env(args.password_env);
    std::string hash;
    try {
        // Argon2id runs here, on the command's own thread, before any lock is taken.
        hash = auth::hash_password(read);
    } catch (const std::exception& error) {
        auth::wipe(read);
        throw util::StartError(error.what());
    }
    auth::wipe(read);
    util::Uuid id;
    try {
        id = services::accounts::insert_local_account(*state.db, name, hash, role,
                                                      util::now_millis());
    } catch (const std::exception& error) {
        throw util::StartError::with_context("create account", error);
    }
    out << fmt::format("Created {} account {} ({})\n", storage::rows::account_role_text(role),
                       args.username, id.to_string());
    return id;
}

util::Uuid require_identity_provider(const state::AppState& state, std::string_view actor) {
    if (!state.services || !state.services->oidc_issuer) {
        throw util::StartError("no identity provider is configured: set TARNWICK_OIDC_ISSUER");
    }
    return cli::require_admin(*state.db, actor).id;
}

util::StartError describe_link_error(const util::ServiceError& error) {
    switch (error.kind()) {
    case util::ServiceError::Kind::NotFound:
        return util::StartError("no such account, or it is not linked");
    case util::ServiceError::Kind::Invalid:
        return util::StartError("a subject is 1 to 255 bytes, with no control character");
    case util::ServiceError::Kind::Conflict:
        return util::StartError(
            "the account is already linked, or that identity is another account's");
    default:
        return util::StartError(error.what());
    }
}

} // namespace tarnwick::cli

namespace tarnwick::cli {

namespace {

constexpr const char* actor_help = "An active administrator, recorded as the one who acted";
constexpr const char* invite_note =
    "The address is valid 24 hours; whoever opens it signs in at the provider and is linked to "
    "the account. It replaces any earlier invitation for it, and goes to standard output alone.";

CommandDef create_subcommand(std::string name, std::string about) {
    CommandDef def = subcommand(std::move(name), std::move(about));
    def.arg(required("username"));
    def.arg(ArgDef::option("password_env", "Environment variable containing the password. The "
                                           "value never appears in argv")
                .with_default("TARNWICK_ACCOUNT_PASSWORD"));
    structure_group(def, "CreateAccountArgs");
    return def;
}

CommandDef oidc_subcommand(std::string name, std::string about) {
    CommandDef def = subcommand(std::move(name), std::move(about));
    def.arg(required("actor", actor_help));
    def.arg(required("username"));
    return def;
}

CreateAccountArgs read_create(const Matches& matches) {
    CreateAccountArgs args;
    args.username = field(matches, "username");
    args.password_env = field(matches, "password_env");
    return args;
}

OidcAccountArgs read_oidc(const Matches& matches) {
    auto read = read_actor_and_username(matches);
    return OidcAccountArgs{std::move(read.actor), std::move(read.username)};
}

// The account named `username` (letter case ignored), NotFound when there is none.
storage::rows::AccountRow linked_account(const storage::Database& db, std::string_view username) {
    auto found =
        storage::service_call([&] { return storage::accounts::find_by_username(db, username); });
    if (!found) {
        throw util::ServiceError::not_found();
    }
    return std::move(*found);
}

// The identity-link services' steps share one shape: the issuer, then the change in one
// immediate transaction under the write lock with the actor checked again inside it.
template <class Work>
void link_step(Work&& work) {
    try {
        work();
    } catch (const util::ServiceError& error) {
        throw describe_link_error(error);
    }
}

void run_create(const CreateAccountArgs& args, storage::rows::AccountRole role,
                const state::AppState& state, std::ostream& out) {
    create_account(state, args, role, out);
    // Whichever role was made, the first-run setup token is spent.
    if (state.setup_token) {
        auth::delete_file(*state.setup_token);
    }
}

void run_invite(const OidcAccountArgs& args, const state::AppState& state, std::ostream& out,
                std::ostream& err) {
    const util::Uuid actor = require_identity_provider(state, args.actor);
    if (!state.public_url) {
        throw util::StartError("TARNWICK_PUBLIC_URL is required to write the invitation's address");
    }
    services::accounts::IssuedInvitation issued;
    link_step([&] {
        issued = services::accounts::issue_invitation(*state.db, state.services->oidc_issuer, actor,
                                                      args.username, util::now_millis());
    });
    std::string address = api::auth::invitation_url(*state.public_url, issued.token);
    auth::wipe(issued.token);
    err << "Invitation issued; it replaces any earlier one and expires in 24 hours.\n"
        << "Address (shown once, on standard output):\n";
    err.flush();
    out << address << '\n';
    out.flush();
    auth::wipe(address);
}

void run_link(const LinkOidcArgs& args, const state::AppState& state, std::ostream& out) {
    const util::Uuid actor = require_identity_provider(state, args.actor);
    link_step([&] {
        services::accounts::require_admin_cli(*state.db, actor);
        const auto& issuer = state.services->oidc_issuer;
        if (!issuer) {
            throw util::ServiceError::not_found();
        }
        // The subject is judged before the account is looked up.
        if (!util::is_printable_label(args.subject)) {
            throw util::ServiceError::invalid();
        }
        const storage::rows::AccountRow account = linked_account(*state.db, args.username);
        storage::service_call([&] {
            auto guard = storage::write_lock(*state.db);
            auto tx = storage::begin_immediate(*state.db);
            services::accounts::is_admin_cli(*tx, actor);
            services::accounts::link_identity(*tx, *issuer, args.subject, account.id, actor,
                                              util::now_millis());
            tx.commit();
        });
    });
    out << "Linked to the identity provider\n";
}

void run_unlink(const OidcAccountArgs& args, const state::AppState& state, std::ostream& out) {
    const util::Uuid actor = require_identity_provider(state, args.actor);
    link_step([&] {
        services::accounts::require_admin_cli(*state.db, actor);
        const auto& issuer = state.services->oidc_issuer;
        if (!issuer) {
            throw util::ServiceError::not_found();
        }
        const storage::rows::AccountRow account = linked_account(*state.db, args.username);
        storage::service_call([&] {
            auto guard = storage::write_lock(*state.db);
            auto tx = storage::begin_immediate(*state.db);
            services::accounts::is_admin_cli(*tx, actor);
            services::accounts::unlink_identity(*tx, *issuer, account.id, actor,
                                                util::now_millis());
            tx.commit();
        });
    });
    out << "Unlinked from the identity provider\n";
}

} // namespace

void define_account_group(CommandDef& group) {
    group.subcommand(create_subcommand("create-admin", "Create the first or an additional "
                                                       "administrator"));
    group.subcommand(create_subcommand("create-user", "Create a regular account"));

    CommandDef invite = oidc_subcommand("oidc-invite", {});
    describe(invite, "Issue an address that links an account to the identity provider",
             invite_note);
    structure_group(invite, "OidcAccountArgs");
    group.subcommand(std::move(invite));

    CommandDef link = oidc_subcommand("link-oidc", "Link an account to an identity at the "
                                                   "provider, by the `sub` this client receives "
                                                   "for it");
    link.arg(required("subject", "The `sub` this client receives from the provider for that "
                                 "person"));
    structure_group(link, "LinkOidcArgs");
    group.subcommand(std::move(link));

    CommandDef unlink = oidc_subcommand("unlink-oidc", {});
    describe(unlink, "Remove an account's link to the identity provider",
             "No password is asked, so the account may be left with no way in.");
    structure_group(unlink, "OidcAccountArgs");
    group.subcommand(std::move(unlink));
}

AccountCommand read_account_command(std::string_view sub_name, const Matches& matches) {
    if (sub_name == "create-admin") {
        return CreateAdmin{read_create(matches)};
    }
    if (sub_name == "create-user") {
        return CreateUser{read_create(matches)};
    }
    if (sub_name == "oidc-invite") {
        return OidcInvite{read_oidc(matches)};
    }
    if (sub_name == "link-oidc") {
        LinkOidcArgs args;
        args.actor = field(matches, "actor");
        args.username = field(matches, "username");
        args.subject = field(matches, "subject");
        return LinkOidc{std::move(args)};
    }
    if (sub_name == "unlink-oidc") {
        return UnlinkOidc{read_oidc(matches)};
    }
    unknown_subcommand(sub_name);
}

void run_account(const AccountCommand& command, const state::AppState& state, std::ostream& out,
                 std::ostream& err) {
    std::visit(
        [&](const auto& sub) {
            using Sub = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<Sub, CreateAdmin>) {
                run_create(sub.args, storage::rows::AccountRole::Admin, state, out);
            } else if constexpr (std::is_same_v<Sub, CreateUser>) {
                run_create(sub.args, storage::rows::AccountRole::User, state, out);
            } else if constexpr (std::is_same_v<Sub, OidcInvite>) {
                run_invite(sub.args, state, out, err);
            } else if constexpr (std::is_same_v<Sub, LinkOidc>) {
                run_link(sub.args, state, out);
            } else {
                run_unlink(sub.args, state, out);
            }
        },
        command);
}

} // namespace tarnwick::cli
