#include "storage/backup.hpp"

#include "storage/keys/instance_key_store.hpp"
#include "storage/migrations.hpp"
#include "util/clock.hpp"
#include "util/form_encoding.hpp"
#include "util/logging.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarnwick::storage {

void vacuum_into(const Database& db, const std::filesystem::path& target) {
    std::error_code probe;
    auto status = std::filesystem::symlink_status(target, probe);
    if (!probe && std::filesystem::exists(status)) {
        throw util::StartError("backup database already exists: " + target.string());
    }
    try {
        core::make_private_dirs(target.parent_path());
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    if (!util::is_valid_utf8(target.string())) {
        throw util::StartError("backup path is not valid UTF-8");
    }
    // No write lock: "VACUUM INTO" reads one state of the database in a read transaction, which
    // the log keeps for it while writers go on (held, it kept every writer waiting for the whole
    // copy, seconds at the size of a large library). A bundle's key is checked against its copy
    // afterwards.
    // SQLite accepts an empty file as the target; creating it first gives the copy its mode.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw util::StartError(std::string("SQLite backup failed: ") + std::strerror(errno));
    }
    ::close(fd);
    try {
        auto connection = db.acquire();
        auto stmt = connection->prepare("VACUUM INTO ?");
        stmt.bind(1, target.string());
        stmt.run();
    } catch (const Error& error) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        throw util::StartError(std::string("SQLite backup failed: ") + error.what());
    }
}

std::string immutable_uri(const std::filesystem::path& database_file) {
    // Every byte a URI could read as something else is escaped.
    std::string uri = "file:";
    util::append_percent_encoded(uri, database_file.string(), [](unsigned char c) {
        return util::is_unreserved(c) || c == '/';
    });
    return uri + "?immutable=1";
}

bool check_integrity(const std::filesystem::path& database_file) {
    // Immutable: a copy under check (or a bundle about to be restored) is never written, not
    // even by a rollback of what a crash left in it, and a database in WAL mode gets no
    // write-ahead log or index made beside it by the question.
    Connection connection(immutable_uri(database_file), {.create = false, .read_only = true});
    connection.exec("PRAGMA foreign_keys = ON");
    return connection.prepare("PRAGMA integrity_check").scalar_text() == "ok";
}

std::string quick_check(const Database& db) {
    auto connection = db.acquire();
    return connection->prepare("PRAGMA quick_check").scalar_text().value_or("");
}

namespace {

constexpr const char* backup_target = "tarnwick_server::storage::migration_backup";
constexpr std::string_view kPrefix = "pre-migration-";

// The number in a well-formed copy folder name, or nothing.
std::optional<std::uint64_t> copy_number(const std::string& name) {
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) {
        return std::nullopt;
    }
    std::string_view digits = std::string_view(name).substr(kPrefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt; // beyond 64 bits
    }
    return value;
}

// Deletes the oldest copies beyond the number kept; throws `StartError` on the first failure.
void prune(const MigrationBackupOptions& options, const std::filesystem::path& made) {
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> candidates;
    std::error_code error;
    std::filesystem::directory_iterator it(options.data_dir, error);
    if (error) {
        throw util::StartError(error.message());
    }
    for (const auto& entry : it) {
        std::error_code status_error;
        if (entry.is_symlink(status_error) || !entry.is_directory(status_error)) {
            continue;
        }
        if (entry.path().filename() == made.filename()) {
            continue;
        }
        if (auto number = copy_number(entry.path().filename().string())) {
            candidates.emplace_back(*number, entry.path());
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::size_t keep_older = static_cast<std::size_t>(options.keep - 1);
    for (std::size_t i = keep_older; i < candidates.size(); ++i) {
        std::error_code remove_error;
        std::filesystem::remove_all(candidates[i].second, remove_error);
        if (remove_error) {
            throw util::StartError("could not delete " + candidates[i].second.string(),
                                   {remove_error.message()});
        }
    }
}

struct KeyFile {
    bool missing = false;
    std::vector<std::uint8_t> bytes;
};

// A key file is 32 bytes; a copy never needs more than this.
constexpr std::size_t max_key_file_bytes = 4096;

// Reads a whole key file; a missing file is reported as such, other failures throw.
KeyFile read_file(const std::filesystem::path& path) {
    KeyFile file;
    try {
        const std::string bytes = core::read_whole_file(path, max_key_file_bytes);
        file.bytes.assign(bytes.begin(), bytes.end());
    } catch (const core::IoError& error) {
        if (error.code() != ENOENT) {
            throw;
        }
        file.missing = true;
    }
    return file;
}

void write_private_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    if (!core::create_new_durably(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            0600)) {
        throw std::system_error(EEXIST, std::generic_category(), path.string());
    }
}

} // namespace

std::optional<std::filesystem::path> take_migration_backup(const storage::Database& db,
                                                           const MigrationBackupOptions& options) {
    if (options.keep == 0) {
        return std::nullopt;
    }
    storage::MigrationStatus status;
    try {
        auto connection = db.acquire();
        status = storage::migration_status(*connection);
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
    }
    if (status.state != storage::MigrationStatus::State::Pending) {
        return std::nullopt;
    }
    const std::size_t pending = status.pending;
    const std::filesystem::path dir =
        options.data_dir / (std::string(kPrefix) + std::to_string(util::now_millis()));

    auto copy_error = [&](const std::string& item, const std::string& cause) {
        return util::StartError("could not copy the " + item + " before applying " +
                                    std::to_string(pending) + " migration(s) to " + dir.string() +
                                    "; nothing has been applied. Free some space, or set "
                                    "TARNWICK_MIGRATION_BACKUPS=0 to upgrade without the copy",
                                {cause});
    };

    if (::mkdir(dir.c_str(), 0700) != 0) {
        throw copy_error("database", std::system_error(errno, std::generic_category()).what());
    }
    try {
        try {
            storage::vacuum_into(db, dir / "tarnwick.db");
        } catch (const util::StartError& error) {
            throw copy_error("database", error.message());
        }
        bool bound = false;
        {
            auto connection = db.acquire();
            bound = keys::read_fingerprint(*connection).has_value();
        }
        KeyFile key;
        try {
            key = read_file(options.instance_key_path);
            if (!key.missing) {
                write_private_file(dir / "instance.key", key.bytes);
            }
        } catch (const std::exception& error) {
            throw copy_error("instance key", error.what());
        }
        if (key.missing && bound) {
            throw util::StartError(
                options.database_path.string() +
                " is bound to an instance key and there is none at " +
                options.instance_key_path.string() +
                "; nothing has been applied. Restore the database and key from the "
                "same backup bundle, or, if the key is gone for good, run "
                "`tarnwick-server key adopt`");
        }
        if (!key.missing && bound) {
            KeyFile copied;
            try {
                copied = read_file(dir / "instance.key");
            } catch (const std::exception& error) {
                throw copy_error("instance key", error.what());
            }
            bool matches = false;
            try {
                matches = keys::read_bound_fingerprint(dir / "tarnwick.db",
                                                       keys::fingerprint_of(copied.bytes));
            } catch (const util::StartError& error) {
                throw copy_error("database", error.message());
            }
            if (!matches) {
                throw util::StartError("instance.key does not match tarnwick.db; nothing has been "
                                       "applied. Restore the database and key from the same backup "
                                       "bundle");
            }
        }
    } catch (...) {
        std::error_code remove_error;
        std::filesystem::remove_all(dir, remove_error);
        if (remove_error) {
            util::log_warn(backup_target,
                           "could not delete an incomplete pre-migration copy; delete it by hand",
                           {{"path", dir.string()}, {"error", remove_error.message()}});
        }
        throw;
    }
    util::log_info(backup_target, "copied the database and its key before applying migrations",
                   {{"path", dir.string()}, {"pending", static_cast<std::uint64_t>(pending)}});
    try {
        prune(options, dir);
    } catch (const util::StartError& error) {
        std::string text = error.message();
        for (const auto& cause : error.causes()) {
            text += ": " + cause;
        }
        util::log_warn(backup_target, "could not delete older pre-migration copies",
                       {{"error", text}});
    }
    return dir;
}

} // namespace tarnwick::storage
