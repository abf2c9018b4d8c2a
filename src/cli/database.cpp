#include "cli/database.hpp"

#include "cli/args.hpp"

namespace tarnwick::cli {

namespace {

constexpr const char* rescan_full_about =
    "Read every file again on the next scan of every library, skipping nothing: for a file "
    "rewritten in place with its size and modification time both kept, which an ordinary scan "
    "does not open";

[[noreturn]] void not_available(const char* what) {
    throw StartError(std::string(what) + " is not available yet");
}

} // namespace

void define_database_group(CommandDef& group) {
    group.subcommand(subcommand("check"));

    CommandDef backup =
        subcommand("backup", "Create a coherent SQLite + instance-key backup bundle");
    backup.arg(required("output").of_kind(ValueKind::Path));
    structure_group(backup, "BackupArgs");
    group.subcommand(std::move(backup));

    CommandDef restore = subcommand("restore", "Restore a backup bundle before opening SQLite");
    restore.arg(required("input").of_kind(ValueKind::Path));
    structure_group(restore, "RestoreArgs");
    group.subcommand(std::move(restore));

    group.subcommand(subcommand("rescan-full", rescan_full_about));
}

DatabaseCommand read_database_command(std::string_view sub_name, const Matches& matches) {
    if (sub_name == "check") {
        return CheckDatabase{};
    }
    if (sub_name == "backup") {
        return BackupArgs{field(matches, "output")};
    }
    if (sub_name == "restore") {
        return RestoreArgs{field(matches, "input")};
    }
    if (sub_name == "rescan-full") {
        return RescanFull{};
    }
    unknown_subcommand(sub_name);
}

void run_database_check(const services::AppState&, std::ostream&) {
    not_available("database check");
}

void run_database_backup(const BackupArgs&, const services::AppState&, std::ostream&) {
    not_available("database backup");
}

void run_database_rescan_full(const services::AppState&, std::ostream&) {
    not_available("database rescan-full");
}

} // namespace tarnwick::cli
