#include "app/restore.hpp"

#include "app/data_dir_lock.hpp"
#include "storage/backup.hpp"
#include "storage/keys/instance_key_store.hpp"
#include "util/clock.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"
#include "util/uuid.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarnwick::app {
namespace {

constexpr const char* database_name = "tarnwick.db";
constexpr const char* key_name = "instance.key";
constexpr std::size_t key_bytes = 32;
// The write-ahead log, its index and a rollback journal belong to the database file beside them:
// SQLite reads them with whatever file carries that name, so they leave with the file they
// belong to.
constexpr const char* companion_suffixes[] = {"-wal", "-shm", "-journal"};

std::filesystem::path data_folder_of(const std::filesystem::path& data_dir) {
    return data_dir.empty() ? std::filesystem::path(".") : data_dir;
}

bool database_intact(const std::filesystem::path& file) {
    return util::as_start_error([&] { return storage::check_integrity(file); });
}

// The pair belongs together only when the database records the key's fingerprint. The bundle
// is opened immutable: nothing is made beside a database in WAL mode, and the bundle's folder is
// left exactly as it was.
bool pair_matches(const std::filesystem::path& database_file,
                  const std::vector<std::uint8_t>& key) {
    return util::as_start_error([&] {
        storage::Connection connection(storage::immutable_uri(database_file),
                                       {.create = false, .read_only = true});
        const auto stored = storage::keys::read_fingerprint(connection);
        return stored && *stored == storage::keys::fingerprint_of(key);
    });
}

std::vector<std::uint8_t> read_key(const std::filesystem::path& path) {
    std::string bytes;
    try {
        // One byte beyond a key is enough to tell that the file is not one.
        bytes = core::read_whole_file(path, key_bytes + 1);
    } catch (const core::IoError& error) {
        if (error.code() != EFBIG) {
            throw util::StartError(error.what());
        }
        throw util::StartError("backup instance.key must contain exactly 32 bytes");
    }
    if (bytes.size() != key_bytes) {
        throw util::StartError("backup instance.key must contain exactly 32 bytes");
    }
    return {bytes.begin(), bytes.end()};
}

std::filesystem::path side_file(const std::filesystem::path& database_file, const char* suffix) {
    std::filesystem::path path = database_file;
    path += suffix;
    return path;
}

// The staged copy checked as it lies on disk, on a connection that may write: a bundle in WAL
// mode makes SQLite open a write-ahead log and its index beside the copy, and only a connection
// that can checkpoint removes them when it closes. A side file left anyway holds nothing of the
// copy's (its last connection has closed) and is removed, so no staged file outlives the
// restore.
void check_staged(const std::filesystem::path& staged, const std::vector<std::uint8_t>& key) {
    bool intact = false;
    bool bound = false;
    try {
        storage::Connection connection(staged.string(), {.create = false});
        connection.exec("PRAGMA foreign_keys = ON");
        intact = connection.prepare("PRAGMA integrity_check").scalar_text() == "ok";
        if (intact) {
            const auto stored = storage::keys::read_fingerprint(connection);
            const auto expected = storage::keys::fingerprint_of(key);
            bound = stored && *stored == expected;
        }
    } catch (const util::StartError&) {
        throw;
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    for (const char* suffix : companion_suffixes) {
        std::error_code error;
        std::filesystem::remove(side_file(staged, suffix), error);
        if (error) {
            throw util::StartError(util::os_error_text(error.value()));
        }
    }
    if (!intact) {
        throw util::StartError("staged SQLite restore failed integrity check");
    }
    if (!bound) {
        throw util::StartError("backup database and instance.key do not match");
    }
}

// Renames `from` to `to`; false when there was nothing at `from`.
bool move_if_present(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    const int code = errno;
    if (code == ENOENT) {
        return false;
    }
    throw util::StartError(util::os_error_text(code));
}

void move(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw util::StartError(util::os_error_text(errno));
    }
}

} // namespace

std::filesystem::path restore_backup(const config::Config& config,
                                     const std::filesystem::path& bundle, std::ostream& out) {
    const std::filesystem::path bundle_database = bundle / database_name;
    const std::filesystem::path bundle_key = bundle / key_name;

    // 1-3. The bundle, read only: intact, a key, and the key the database is bound to.
    if (!database_intact(bundle_database)) {
        throw util::StartError("backup SQLite integrity check failed");
    }
    const std::vector<std::uint8_t> key = read_key(bundle_key);
    if (!pair_matches(bundle_database, key)) {
        throw util::StartError("backup database and instance.key do not match");
    }

    // 4. The data folder (where the lock file lives), then the folder to ourselves: no server or
    //    other command may hold the live pair or its write-ahead log while it is replaced.
    const std::filesystem::path data_dir = data_folder_of(config.data_dir);
    util::as_start_error([&] { core::make_private_dirs(data_dir); });
    const auto lock = app::DataDirLock::for_maintenance(config.data_dir, "database restore");

    // 5-7. The staged pair: private copies made durable before anything is moved, checked as
    //      they lie on disk.
    const std::string id = util::Uuid::v4().to_string();
    const std::filesystem::path staged_database = data_dir / (".restore-" + id + ".db");
    const std::filesystem::path staged_key = data_dir / (".restore-" + id + ".key");
    util::as_start_error([&] { core::copy_to_new_file(bundle_database, staged_database, 0600); });
    util::as_start_error([&] {
        if (!core::create_new_durably(
                staged_key, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                0600)) {
            throw util::StartError(util::os_error_text(EEXIST));
        }
    });
    check_staged(staged_database, key);
    util::as_start_error([&] { core::sync_directory(data_dir); });

    // 8-10. The live pair aside, the database with its write-ahead files, so that nothing of the
    //       replaced database stays beside the restored one.
    const std::filesystem::path aside =
        data_dir / ("pre-restore-" + std::to_string(util::now_millis()));
    if (::mkdir(aside.c_str(), 0700) != 0) {
        throw util::StartError(util::os_error_text(errno));
    }
    move_if_present(config.database_path, aside / database_name);
    for (const char* suffix : companion_suffixes) {
        move_if_present(side_file(config.database_path, suffix),
                        aside / (std::string(database_name) + suffix));
    }
    move_if_present(config.instance_key_path, aside / key_name);
    util::as_start_error([&] { core::sync_directory(aside); });

    // 11. The staged pair into place.
    move(staged_database, config.database_path);
    move(staged_key, config.instance_key_path);
    util::as_start_error([&] { core::sync_directory(data_dir); });

    out << "Backup restored; previous files are recoverable from " << aside.string() << "\n";
    out.flush();
    return aside;
}

} // namespace tarnwick::app
