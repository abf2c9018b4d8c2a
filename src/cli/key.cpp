#include "cli/key.hpp"

#include "cli/args.hpp"

namespace tarnwick::cli {

namespace {

CommandDef key_subcommand(std::string name, std::string about) {
    CommandDef def = subcommand(std::move(name), std::move(about));
    def.arg(ArgDef::flag("confirm", "Do the work. Without it the command reads the database, "
                                    "prints what the change costs, and stops"));
    structure_group(def, "KeyArgs");
    return def;
}

} // namespace

void define_key_group(CommandDef& group) {
    group.subcommand(
        key_subcommand("rotate", "Mint a new instance key and move every encrypted value onto it"));
    group.subcommand(key_subcommand(
        "adopt", "Take a database over under a new key, discarding what the old one protected"));
}

KeyCommand read_key_command(std::string_view sub_name, const Matches& matches) {
    KeyCommand command;
    if (sub_name == "rotate") {
        command.kind = KeyCommand::Kind::Rotate;
    } else if (sub_name == "adopt") {
        command.kind = KeyCommand::Kind::Adopt;
    } else {
        unknown_subcommand(sub_name);
    }
    // A flag is present once parsed; absent means false.
    command.args.confirm = matches.flag("confirm");
    return command;
}

} // namespace tarnwick::cli
