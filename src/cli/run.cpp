#include "cli/run.hpp"

#include <iostream>

#include "cli/scrobble.hpp"
#include "util/start_error.hpp"

namespace tarnwick::cli {

void run(const Command& command, const services::AppState& state) {
    if (command.is(CommandKind::Scrobble)) {
        const ScrobbleCommand scrobble =
            read_scrobble_command(command.sub_name, command.sub_matches);
        run_scrobble(scrobble, state, std::cout);
        std::cout.flush();
        return;
    }
    throw StartError(command.name + " is not available yet");
}

} // namespace tarnwick::cli
