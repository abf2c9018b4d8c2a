#include "cli/run.hpp"

#include <iostream>

#include "cli/account.hpp"
#include "cli/credential.hpp"
#include "cli/database.hpp"
#include "cli/library.hpp"
#include "cli/scrobble.hpp"
#include "util/start_error.hpp"

namespace tarnwick::cli {

void run(const Command& command, const state::AppState& state, std::ostream& out,
         std::ostream& err) {
    const std::string& sub = command.sub_name;
    const Matches& matches = command.sub_matches;
    switch (command.kind) {
    case CommandKind::Serve:
        throw util::StartError("serve is handled by the runtime");
    case CommandKind::Health:
        throw util::StartError("health must run before server initialization");
    case CommandKind::Account:
        run_account(read_account_command(sub, matches), state, out, err);
        break;
    case CommandKind::Library:
        run_library(read_library_command(sub, matches), state, out);
        break;
    case CommandKind::Credential:
        run_credential(read_credential_command(sub, matches), state, out, err);
        break;
    case CommandKind::Token:
        run_token(read_token_command(sub, matches), state, out, err);
        break;
    case CommandKind::Scrobble:
        run_scrobble(read_scrobble_command(sub, matches), state, out);
        break;
    case CommandKind::Database: {
        const DatabaseCommand database = read_database_command(sub, matches);
        if (std::holds_alternative<CheckDatabase>(database)) {
            run_database_check(state, out);
        } else if (const auto* backup = std::get_if<BackupArgs>(&database)) {
            run_database_backup(*backup, state, out);
        } else if (std::holds_alternative<RescanFull>(database)) {
            run_database_rescan_full(state, out);
        } else {
            throw util::StartError("restore must run before server initialization");
        }
        break;
    }
    case CommandKind::Key:
        throw util::StartError("a key change must run before server initialization");
    }
    out.flush();
}

void run(const Command& command, const state::AppState& state) {
    run(command, state, std::cout, std::cerr);
}

} // namespace tarnwick::cli
