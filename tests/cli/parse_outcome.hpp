#pragma once

// What the command line parser makes of an argument list: the command it parsed, or the exit
// status and text it stopped with (help, version, a usage error).

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tarnwick::cli::test {

struct Outcome {
    int status = -1; // -1: parsed
    std::string text;
    std::optional<Command> command;
};

inline Outcome run(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tarnwick-server"};
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    Outcome outcome;
    try {
        outcome.command = parse_args(static_cast<int>(argv.size()), argv.data()).command;
    } catch (const ParseExit& exit) {
        outcome.status = exit.status();
        outcome.text = exit.text();
    }
    return outcome;
}

} // namespace tarnwick::cli::test
