// tw-key-change: runs `key rotate --confirm` or `key adopt --confirm` on a stopped server's data
// folder and kills itself with SIGKILL at one boundary of the change, as a power loss or the OOM
// killer would (test driver, never installed).
//
//   tw-key-change DATA_DIR rotate|adopt STEP
//
// STEP is one of: locked, recovery-copied, migrated, new-key-written, rekeyed, committed,
// closed, renamed. The process ends by the signal when it reaches the step; exit status 3 when
// the change ended without passing it, 1 when it failed.

#include "cli/key.hpp"
#include "util/start_error.hpp"

#include <csignal>
#include <iostream>
#include <map>
#include <string>

using namespace tarnwick;

namespace {

cli::KeyChangeStep target_step;

void kill_at(cli::KeyChangeStep step) {
    if (step == target_step) {
        std::cout.flush();
        ::raise(SIGKILL);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, cli::KeyChangeStep> steps{
        {"locked", cli::KeyChangeStep::Locked},
        {"recovery-copied", cli::KeyChangeStep::RecoveryCopied},
        {"migrated", cli::KeyChangeStep::Migrated},
        {"new-key-written", cli::KeyChangeStep::NewKeyWritten},
        {"rekeyed", cli::KeyChangeStep::Rekeyed},
        {"committed", cli::KeyChangeStep::Committed},
        {"closed", cli::KeyChangeStep::Closed},
        {"renamed", cli::KeyChangeStep::Renamed},
    };
    const std::string change = argc == 4 ? argv[2] : "";
    if (argc != 4 || (change != "rotate" && change != "adopt") || !steps.contains(argv[3])) {
        std::cerr << "usage: tw-key-change DATA_DIR rotate|adopt STEP\n";
        return 2;
    }
    target_step = steps.at(argv[3]);
    config::Config config;
    config.data_dir = argv[1];
    config.database_path = config.data_dir / "tarnwick.db";
    config.instance_key_path = config.data_dir / "instance.key";
    config.sqlite_busy_timeout = config::Duration::from_millis(5000);
    cli::set_key_change_step_hook(kill_at);
    try {
        cli::run_key_change(config,
                            change == "adopt" ? cli::KeyChange::Adopt : cli::KeyChange::Rotate,
                            true, std::cout);
    } catch (const util::StartError& error) {
        std::cerr << error.report();
        return 1;
    }
    return 3;
}
