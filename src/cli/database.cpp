#include "cli/database.hpp"

#include "catalog/server_properties.hpp"
#include "cli/args.hpp"
#include "storage/backup.hpp"
#include "storage/keys/instance_key_store.hpp"
#include "util/start_error.hpp"

#include "core/file_io.hpp"

#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::cli {

namespace {

// A key file is 32 bytes; one byte more already tells a copy is not one.
constexpr std::size_t max_key_file_bytes = 4096;

constexpr const char* rescan_full_about =
    "Read every file again on the next scan of every library, skipping nothing: for a file "
    "rewritten in place with its size and modification time both kept, which an ordinary scan "
    "does not open";

} // namespace

void define_database_group(CommandDef& group) {
    group.subcommand(subcommand("check", "Ask SQLite whether the database is intact"));

    CommandDef backup = subcommand(
        "backup", "Write a consistent copy of the database and its instance key to a folder, also "
                  "while the server runs");
    backup.arg(required("output").of_kind(ValueKind::Path));
    structure_group(backup, "BackupArgs");
    group.subcommand(std::move(backup));

    CommandDef restore = subcommand(
        "restore", "Put a backup bundle back, with the server stopped (the replaced files are kept "
                   "aside)");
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

void run_database_check(const state::AppState& state, std::ostream& out) {
    const std::string first = util::as_start_error([&] { return storage::quick_check(*state.db); });
    if (first != "ok") {
        throw util::StartError("SQLite integrity check failed");
    }
    out << "SQLite integrity: ok\n";
}

void run_database_backup(const BackupArgs& args, const state::AppState& state, std::ostream& out) {
    const std::filesystem::path& output = args.output;
    // A failure to look counts as nothing there; creating the folder then says what is wrong.
    std::error_code look;
    const auto status = std::filesystem::symlink_status(output, look);
    if (!look && std::filesystem::exists(status)) {
        throw util::StartError("backup output already exists: " + output.string());
    }
    util::as_start_error([&] { core::make_private_dirs(output); });

    const std::filesystem::path database_copy = output / "tarnwick.db";
    const std::filesystem::path key_copy = output / "instance.key";
    storage::vacuum_into(*state.db, database_copy);
    // On this thread: a command starts no thread of its own.
    util::as_start_error([&] {
        core::copy_to_new_file(state.instance_key_path, key_copy, 0600);
        core::sync_directory(output);
    });

    // The bundle is reported only when the files on disk agree.
    if (!util::as_start_error([&] { return storage::check_integrity(database_copy); })) {
        throw util::StartError("created backup failed integrity check");
    }
    const std::string key =
        util::as_start_error([&] { return core::read_whole_file(key_copy, max_key_file_bytes); });
    const std::vector<std::uint8_t> key_bytes(key.begin(), key.end());
    if (!storage::keys::read_bound_fingerprint(database_copy,
                                               storage::keys::fingerprint_of(key_bytes))) {
        throw util::StartError("created backup database and instance.key do not match");
    }
    out << "Backup created at " << output.string() << "\n";
}

void run_database_rescan_full(const state::AppState& state, std::ostream& out) {
    const std::int64_t marked =
        util::as_start_error([&] { return catalog::request_full_rescan(*state.db); });
    out << "The next scan of " << marked << " librar" << (marked == 1 ? "y" : "ies")
        << " will read every file.\n";
}

} // namespace tarnwick::cli
