#include "cli/database.hpp"

#include "catalog/server_properties.hpp"
#include "storage/backup.hpp"
#include "storage/instance_key_store.hpp"
#include "util/start_error.hpp"

#include "core/file_io.hpp"

#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::cli {
namespace {

// A key file is 32 bytes; one byte more already tells a copy is not one.
constexpr std::size_t max_key_file_bytes = 4096;

template <typename Step>
auto wrapped(Step&& step) {
    try {
        return step();
    } catch (const StartError&) {
        throw;
    } catch (const std::exception& error) {
        throw StartError::wrap(error);
    }
}

} // namespace

void database_check(const services::AppState& state, std::ostream& out) {
    const std::string first = wrapped([&] { return database::quick_check(*state.db); });
    if (first != "ok") {
        throw StartError("SQLite integrity check failed");
    }
    out << "SQLite integrity: ok\n";
}

void database_backup(const services::AppState& state, const std::filesystem::path& output,
                     std::ostream& out) {
    // A failure to look counts as nothing there; creating the folder then says what is wrong.
    std::error_code look;
    const auto status = std::filesystem::symlink_status(output, look);
    if (!look && std::filesystem::exists(status)) {
        throw StartError("backup output already exists: " + output.string());
    }
    wrapped([&] { core::make_private_dirs(output); });

    const std::filesystem::path database_copy = output / "tarnwick.db";
    const std::filesystem::path key_copy = output / "instance.key";
    database::vacuum_into(*state.db, database_copy);
    // On this thread: a command starts no thread of its own.
    wrapped([&] {
        core::copy_to_new_file(state.instance_key_path, key_copy, 0600);
        core::sync_directory(output);
    });

    // The bundle is reported only when the files on disk agree.
    if (!wrapped([&] { return database::check_integrity(database_copy); })) {
        throw StartError("created backup failed integrity check");
    }
    const std::string key =
        wrapped([&] { return core::read_whole_file(key_copy, max_key_file_bytes); });
    const std::vector<std::uint8_t> key_bytes(key.begin(), key.end());
    if (!keys::read_bound_fingerprint(database_copy, keys::fingerprint_of(key_bytes))) {
        throw StartError("created backup database and instance.key do not match");
    }
    out << "Backup created at " << output.string() << "\n";
}

void database_rescan_full(const services::AppState& state, std::ostream& out) {
    const std::int64_t marked = wrapped([&] { return libraries::request_full_rescan(*state.db); });
    out << "The next scan of " << marked << " librar" << (marked == 1 ? "y" : "ies")
        << " will read every file.\n";
}

} // namespace tarnwick::cli
