#pragma once

// The `key` group: replacing the instance key. Both subcommands run before the database opens,
// from start-up, never through the dispatcher.

#include "cli/parser.hpp"

namespace tarnwick::cli {

struct KeyArgs {
    bool confirm = false;
};

struct KeyCommand {
    enum class Kind { Rotate, Adopt };
    Kind kind = Kind::Rotate;
    KeyArgs args;
};

// Appends `rotate` and `adopt`, each with the options of KeyArgs.
void define_key_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result; ReadError otherwise.
KeyCommand read_key_command(std::string_view sub_name, const Matches& matches);

} // namespace tarnwick::cli
