#include "cli/args.hpp"

namespace tarnwick::cli {

ArgDef required(std::string id, std::string help) {
    return ArgDef::option(std::move(id), std::move(help)).make_required();
}

CommandDef subcommand(std::string name, std::string about) {
    CommandDef def;
    def.name = std::move(name);
    def.about = std::move(about);
    return def;
}

CommandDef& describe(CommandDef& def, std::string about, std::string_view note) {
    def.about = std::move(about);
    def.long_about.clear();
    if (!note.empty()) {
        def.long_about = def.about + ".\n\n" + std::string(note);
    }
    return def;
}

void structure_group(CommandDef& sub, std::string name) {
    ArgGroup group;
    group.id = std::move(name);
    for (const auto& arg : sub.args) {
        group.members.push_back(arg.id);
    }
    sub.group(std::move(group));
}

std::string field(const Matches& matches, std::string_view id) {
    auto value = matches.value(id);
    if (!value) {
        throw ReadError("the following required argument was not provided: " + std::string(id));
    }
    return std::move(*value);
}

void unknown_subcommand(std::string_view sub_name) {
    if (sub_name.empty()) {
        throw ReadError("a subcommand is required but one was not provided");
    }
    throw ReadError("the subcommand '" + std::string(sub_name) + "' wasn't recognized");
}

ActorAndUsername read_actor_and_username(const Matches& matches) {
    ActorAndUsername read;
    read.actor = field(matches, "actor");
    read.username = field(matches, "username");
    return read;
}

} // namespace tarnwick::cli

namespace tarnwick::cli {

std::optional<util::Uuid> read_library_id(const cli::Matches& matches) {
    return matches.uuid("library_id");
}

} // namespace tarnwick::cli
