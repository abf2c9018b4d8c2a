#include "cli/key.hpp"

#include "app/data_dir_lock.hpp"
#include "auth/security.hpp"
#include "cli/args.hpp"
#include "services/shares/shares.hpp"
#include "storage/pool.hpp"
#include "util/clock.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

namespace tarnwick::cli {
namespace {

// Larger files are no key; reading them whole would prove nothing more.
constexpr std::size_t key_file_read_limit = 64 * 1024;

std::atomic<void (*)(KeyChangeStep)> step_hook{nullptr};

void passed(KeyChangeStep step) {
    if (const auto hook = step_hook.load()) {
        hook(step);
    }
}

struct KeyFile {
    bool missing = false;
    bool oversized = false;
    std::vector<std::uint8_t> bytes;
};

// The key file whole; absence and an oversized file are outcomes, other failures the operating
// system's text.
KeyFile read_key_file(const std::filesystem::path& path) {
    KeyFile file;
    try {
        const std::string bytes = core::read_whole_file(path, key_file_read_limit);
        file.bytes.assign(bytes.begin(), bytes.end());
    } catch (const core::IoError& error) {
        if (error.code() == ENOENT) {
            file.missing = true;
        } else if (error.code() == EFBIG) {
            file.oversized = true;
        } else {
            throw util::StartError(error.code() != 0 ? util::os_error_text(error.code())
                                                     : error.what());
        }
    }
    return file;
}

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Nothing exists to open (so no lock is taken in a folder that holds no database).
void require_database(const config::Config& config) {
    if (!file_exists(config.database_path)) {
        throw util::StartError("no SQLite database at " + config.database_path.string());
    }
}

std::filesystem::path data_folder(const config::Config& config) {
    return config.data_dir.empty() ? std::filesystem::path(".") : config.data_dir;
}

bool matches_fingerprint(const std::optional<std::vector<std::uint8_t>>& stored,
                         std::span<const std::uint8_t> key) {
    return stored && auth::constant_time_eq(*stored, storage::keys::fingerprint_of(key));
}

void report_without_confirm(std::ostream& out, const ExclusiveDatabase& db,
                            const config::Config& config, bool adopting) {
    if (db.schema.state == storage::MigrationStatus::State::Pending) {
        out << db.schema.pending << " migration(s) are pending on " << config.database_path.string()
            << ".\n"
            << "Applying them is a change, and this half makes none, so there is no inventory\n"
            << "to give yet. Re-run with --confirm: the pair is copied aside as it stands, the\n"
            << "schema is brought up to date, and only then is the key replaced.\n";
        return;
    }
    const storage::keys::SealedCounts counts = storage::keys::count_sealed(*db.connection);
    print_inventory(out, adopting, config.database_path, counts);
    out << "Nothing has been changed. Re-run with --confirm.\n";
}

void print_next_steps(std::ostream& out, const std::filesystem::path& recovery) {
    out << "The previous pair is recoverable from " << recovery.string() << "\n"
        << "Start the server; it opens on the new key.\n"
        << "Then take a fresh `database backup`: the new key is as unrecoverable as the last.\n";
}

// The confirmed half shared by both commands: recovery copy, migrations, inventory, re-key.
storage::keys::SealedCounts change_key(ExclusiveDatabase db, const config::Config& config,
                                       const OldKey& old_key, std::ostream& out,
                                       std::filesystem::path& recovery) {
    passed(KeyChangeStep::Locked);
    recovery = write_recovery_copy(config, *db.connection);
    passed(KeyChangeStep::RecoveryCopied);
    storage::run_migrations(*db.connection);
    passed(KeyChangeStep::Migrated);
    const storage::keys::SealedCounts counts = storage::keys::count_sealed(*db.connection);
    print_inventory(out, !old_key.has_value(), config.database_path, counts);
    out.flush();
    return reseal_all(std::move(db.connection), config, old_key);
}

void require_rotation_key(const KeyFile& file, const config::Config& config) {
    if (file.missing) {
        throw util::StartError("there is no " + config.instance_key_path.string() +
                               " to rotate from; if it is gone for good, `key adopt` takes the "
                               "database over under a new one");
    }
    if (file.oversized || file.bytes.size() != auth::InstanceKey::size) {
        throw util::StartError(
            config.instance_key_path.string() +
            " is not a usable key; if the real one is gone, `key adopt` takes the "
            "database over under a new one");
    }
}

// The rename an interrupted key change did not reach, finished on the key-change connection
// before the command looks at the key file; the file it moved, when it did.
std::optional<std::filesystem::path> finish_interrupted(ExclusiveDatabase& db,
                                                        const config::Config& config) {
    return storage::keys::finish_interrupted_key_change(*db.connection, data_folder(config),
                                                        config.instance_key_path);
}

void rotate(const config::Config& config, bool confirm, std::ostream& out) {
    KeyFile file = read_key_file(config.instance_key_path);
    // Without a usable key the command stops before it opens anything, unless an interrupted
    // change may have left the bound key in its temporary file.
    if (storage::keys::pending_key_files(data_folder(config)).empty()) {
        require_rotation_key(file, config);
    }
    require_database(config);
    const auto lock = app::DataDirLock::for_maintenance(config.data_dir, "key rotate");
    ExclusiveDatabase db = open_exclusive(config);
    if (finish_interrupted(db, config)) {
        file = read_key_file(config.instance_key_path);
    }
    require_rotation_key(file, config);
    const auto stored = storage::keys::read_fingerprint(*db.connection);
    if (stored && !matches_fingerprint(stored, file.bytes)) {
        throw util::StartError(
            "the key beside this database is not the one it was bound to; restore "
            "the matching pair, or `key adopt` if the real one is gone");
    }
    if (!confirm) {
        report_without_confirm(out, db, config, false);
        return;
    }
    OldKey old_key{std::in_place};
    std::copy(file.bytes.begin(), file.bytes.end(), old_key->begin());
    std::filesystem::path recovery;
    const storage::keys::SealedCounts counts =
        change_key(std::move(db), config, old_key, out, recovery);
    out << "Done. " << counts.subsonic_credentials << " Subsonic credential(s) and "
        << counts.scrobble_links << " scrobbling link(s) moved to the new key; " << counts.shares
        << " share(s) re-addressed.\n";
    print_next_steps(out, recovery);
}

void adopt(const config::Config& config, bool confirm, std::ostream& out) {
    KeyFile file = read_key_file(config.instance_key_path);
    require_database(config);
    const auto lock = app::DataDirLock::for_maintenance(config.data_dir, "key adopt");
    ExclusiveDatabase db = open_exclusive(config);
    // The key an interrupted change left in its temporary file is the database's own: moved
    // into place, it makes adoption (which deletes what that key opens) the wrong command, and
    // when it cannot be moved the command stops there, naming it.
    const auto moved = finish_interrupted(db, config);
    if (moved) {
        file = read_key_file(config.instance_key_path);
    }
    const auto stored = storage::keys::read_fingerprint(*db.connection);
    if (!file.missing && !file.oversized && matches_fingerprint(stored, file.bytes)) {
        if (moved) {
            throw util::StartError("this database already opens with the key an interrupted key "
                                   "change left in " +
                                   moved->string() + ", now moved onto " +
                                   config.instance_key_path.string() +
                                   "; `key rotate` replaces it without losing anything");
        }
        throw util::StartError("this database already opens with the key beside it; `key rotate` "
                               "replaces it without losing anything");
    }

    if (!confirm) {
        report_without_confirm(out, db, config, true);
        return;
    }
    std::filesystem::path recovery;
    const storage::keys::SealedCounts counts =
        change_key(std::move(db), config, std::nullopt, out, recovery);
    out << "Done. " << counts.subsonic_credentials << " Subsonic credential(s) and "
        << counts.scrobble_links << " scrobbling link(s) deleted, with " << counts.queued_listens
        << " queued listen(s); " << counts.shares << " share(s) re-addressed.\n";
    print_next_steps(out, recovery);
}

// Opens an existing file for writing (never creating or truncating it) and flushes it.
void flush_file(const std::filesystem::path& path) {
    const core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        throw util::StartError(util::os_error_text(errno));
    }
}

std::int64_t count(storage::Connection& connection, const char* sql) {
    return connection.prepare(sql).scalar_int().value_or(0);
}

// Re-seals one table's secrets, every row read before the first update.
std::int64_t reseal_table(storage::Connection& connection, const char* select, const char* update,
                          std::string_view purpose, const auth::InstanceKey& old_key,
                          const auth::InstanceKey& new_key, std::int64_t now, const char* refusal) {
    struct Sealed {
        std::string owner;
        std::vector<std::uint8_t> nonce;
        std::vector<std::uint8_t> ciphertext;
    };
    std::vector<Sealed> rows;
    {
        auto stmt = connection.prepare(select);
        for (storage::Row row : stmt.rows()) {
            rows.push_back({std::string(row.text(0)), row.blob_bytes(1), row.blob_bytes(2)});
        }
    }
    std::int64_t updated = 0;
    auto stmt = connection.prepare(update);
    for (const Sealed& row : rows) {
        // Each secret is bound to its purpose and its row; one sealed before that binding opens
        // without it and is bound from now on.
        const std::string context = auth::seal_context(purpose, row.owner);
        std::vector<std::uint8_t> clear;
        try {
            clear = auth::open_bound_secret(old_key, row.nonce, row.ciphertext, context);
        } catch (const auth::SecurityError&) {
            throw util::StartError(refusal);
        }
        auth::SealedSecret sealed;
        try {
            sealed = auth::seal_secret(new_key, clear, context);
        } catch (...) {
            auth::wipe(clear);
            throw;
        }
        auth::wipe(clear);
        stmt.reset();
        stmt.bind(1, std::vector<std::uint8_t>(sealed.nonce.begin(), sealed.nonce.end()))
            .bind(2, sealed.ciphertext)
            .bind(3, now)
            .bind(4, row.owner);
        stmt.run();
        ++updated;
    }
    return updated;
}

storage::keys::SealedCounts rekey_in_transaction(storage::Connection& connection,
                                                 const OldKey& old_key,
                                                 const auth::InstanceKey& new_key,
                                                 std::span<const std::uint8_t> fingerprint,
                                                 std::int64_t now) {
    storage::keys::SealedCounts counts;
    if (old_key) {
        const auth::InstanceKey old{std::span<const std::uint8_t, 32>(*old_key)};
        counts.subsonic_credentials = reseal_table(
            connection,
            "SELECT user_id, password_nonce, password_ciphertext FROM subsonic_credential",
            "UPDATE subsonic_credential SET password_nonce=?, password_ciphertext=?, updated_at=? "
            "WHERE user_id=?",
            auth::subsonic_password_purpose, old, new_key, now,
            "a stored Subsonic password does not open with this key; nothing has been changed");
        counts.scrobble_links = reseal_table(
            connection, "SELECT id, credential_nonce, credential_ciphertext FROM scrobble_link",
            "UPDATE scrobble_link SET credential_nonce=?, credential_ciphertext=?, updated_at=? "
            "WHERE id=?",
            auth::scrobble_credential_purpose, old, new_key, now,
            "a stored scrobbling secret does not open with this key; nothing has been changed");
    } else {
        counts.queued_listens = count(connection, "SELECT COUNT(*) FROM scrobble_outbox WHERE "
                                                  "link_id IN (SELECT id FROM scrobble_link)");
        counts.subsonic_credentials = connection.prepare("DELETE FROM subsonic_credential").run();
        counts.scrobble_links = connection.prepare("DELETE FROM scrobble_link").run();
        const std::int64_t remaining = count(connection, "SELECT COUNT(*) FROM scrobble_outbox");
        if (remaining > 0) {
            throw util::StartError(
                std::to_string(remaining) +
                " queued listen(s) outlived the links they belong to; foreign keys "
                "were not enforced and nothing has been changed");
        }
    }
    counts.shares = services::shares::rewrite_token_hashes(connection, new_key);
    auto upsert = connection.prepare(
        "INSERT INTO instance_metadata (singleton, key_fingerprint, created_at) VALUES (1, ?, ?) "
        "ON CONFLICT (singleton) DO UPDATE SET key_fingerprint = excluded.key_fingerprint");
    upsert.bind(1, std::vector<std::uint8_t>(fingerprint.begin(), fingerprint.end())).bind(2, now);
    upsert.run();
    passed(KeyChangeStep::Rekeyed);
    connection.exec("COMMIT");
    return counts;
}

} // namespace

void set_key_change_step_hook(void (*hook)(KeyChangeStep)) {
    step_hook.store(hook);
}

void run_key_change(const config::Config& config, KeyChange change, bool confirm,
                    std::ostream& out) {
    try {
        if (change == KeyChange::Rotate) {
            rotate(config, confirm, out);
        } else {
            adopt(config, confirm, out);
        }
    } catch (...) {
        out.flush();
        throw;
    }
    out.flush();
}

ExclusiveDatabase open_exclusive(const config::Config& config) {
    require_database(config);
    storage::PoolOptions options;
    options.path = config.database_path;
    options.create_if_missing = false;
    // Every commit of a key change reaches the disk before the key file moves.
    options.synchronous_normal = false;
    options.busy_timeout = std::chrono::milliseconds(config.sqlite_busy_timeout.as_millis());
    ExclusiveDatabase db;
    try {
        db.connection = storage::open_connection(options);
    } catch (const storage::Error& error) {
        throw util::StartError(std::string("sqlite connect failed: ") + error.what());
    }
    try {
        db.connection->exec("PRAGMA locking_mode = EXCLUSIVE");
    } catch (const storage::Error& error) {
        throw util::StartError(std::string("could not ask for an exclusive lock: ") + error.what());
    }
    try {
        db.connection->exec("BEGIN EXCLUSIVE");
    } catch (const storage::Error&) {
        throw util::StartError(config.database_path.string() +
                               " is open in another process; stop the server before running this");
    }
    try {
        db.connection->exec("COMMIT");
    } catch (const storage::Error& error) {
        throw util::StartError(std::string("could not take the database: ") + error.what());
    }
    try {
        db.schema = storage::migration_status(*db.connection);
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
    }
    if (db.schema.state == storage::MigrationStatus::State::Fresh) {
        throw util::StartError(
            config.database_path.string() +
            " holds no Tarnwick schema; start the server once and it will create "
            "one");
    }
    return db;
}

void print_inventory(std::ostream& out, bool adopting, const std::filesystem::path& database_path,
                     const storage::keys::SealedCounts& counts) {
    if (!adopting) {
        out << "Rotating the instance key of " << database_path.string() << ".\n"
            << "\n"
            << "  " << counts.subsonic_credentials
            << " Subsonic credential(s) \u2014 moved to the new key; password and API key both "
               "keep working\n"
            << "  " << counts.scrobble_links
            << " scrobbling link(s) \u2014 moved to the new key, unchanged\n"
            << "  " << counts.shares << " share(s) \u2014 kept, but every public URL changes\n"
            << "\n";
        return;
    }
    out << "Adopting " << database_path.string() << " under a new instance key.\n"
        << "\n"
        << "The old key is gone, so nothing sealed under it can be carried over:\n"
        << "\n"
        << "  " << counts.subsonic_credentials
        << " Subsonic credential(s) \u2014 deleted, password and `twsk_` API key together; "
           "`credential set` mints a new pair to hand to each client\n"
        << "  " << counts.scrobble_links << " scrobbling link(s) \u2014 deleted, and the "
        << counts.queued_listens << " queued listen(s) behind them\n"
        << "  " << counts.shares << " share(s) \u2014 kept, but every public URL changes\n"
        << "\n"
        << "Everything else is untouched: every account and its web password, the whole\n"
        << "catalogue, favourites, ratings, playlists, queues, history and bookmarks.\n"
        << "\n";
}

std::filesystem::path write_recovery_copy(const config::Config& config,
                                          storage::Connection& connection) {
    const std::filesystem::path data_dir = data_folder(config);
    const std::filesystem::path dir = data_dir / ("pre-key-" + std::to_string(util::now_millis()));
    util::as_start_error([&] { core::make_private_dirs(dir); });
    const std::filesystem::path copy = dir / "tarnwick.db";
    if (!util::is_valid_utf8(copy.string())) {
        throw util::StartError("the recovery path is not valid UTF-8");
    }
    // An empty file of the owner's alone, which SQLite then fills.
    {
        const int fd =
            ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw util::StartError(util::os_error_text(errno));
        }
        ::close(fd);
    }
    try {
        auto stmt = connection.prepare("VACUUM INTO ?");
        stmt.bind(1, copy.string());
        stmt.run();
    } catch (const storage::Error& error) {
        throw util::StartError(std::string("could not write the recovery copy: ") + error.what());
    }
    flush_file(copy);
    if (file_exists(config.instance_key_path)) {
        util::as_start_error(
            [&] { core::copy_to_new_file(config.instance_key_path, dir / "instance.key", 0600); });
    }
    util::as_start_error([&] {
        core::sync_directory(dir);
        core::sync_directory(data_dir);
    });
    return dir;
}

storage::keys::SealedCounts reseal_all(std::unique_ptr<storage::Connection> connection,
                                       const config::Config& config, const OldKey& old_key,
                                       const std::function<void()>& after_commit) {
    const std::filesystem::path temporary =
        data_folder(config) / (".key-" + util::Uuid::v4().to_string() + ".tmp");
    std::vector<std::uint8_t> bytes(auth::InstanceKey::size);
    if (!auth::fill_random(bytes)) {
        throw util::StartError("system randomness is unavailable");
    }
    const auth::InstanceKey new_key(
        std::span<const std::uint8_t, auth::InstanceKey::size>(bytes.data(), bytes.size()));
    auth::wipe(bytes);
    util::as_start_error([&] {
        if (!auth::create_file_synced(temporary, new_key.bytes())) {
            throw util::StartError("an instance key already occupies that path");
        }
    });
    passed(KeyChangeStep::NewKeyWritten);
    const auto fingerprint = storage::keys::fingerprint_of(new_key.bytes());
    const std::int64_t now = util::now_millis();

    storage::keys::SealedCounts counts;
    try {
        counts = rekey(*connection, old_key, new_key, fingerprint, now);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }

    const auto unfinished = [&](const std::string& cause) {
        return util::StartError("the database is already bound to the new key; move " +
                                    temporary.string() + " onto " +
                                    config.instance_key_path.string() + " to finish",
                                {cause});
    };
    passed(KeyChangeStep::Committed);
    // Closing ends the exclusive lock; the commit is on the disk already (synchronous FULL).
    connection.reset();
    passed(KeyChangeStep::Closed);
    try {
        if (after_commit) {
            after_commit();
        }
        if (std::rename(temporary.c_str(), config.instance_key_path.c_str()) != 0) {
            throw util::StartError(util::os_error_text(errno));
        }
    } catch (const std::exception& error) {
        throw unfinished(util::StartError::wrap(error).message());
    }
    passed(KeyChangeStep::Renamed);
    if (config.instance_key_path.has_parent_path()) {
        util::as_start_error([&] { core::sync_directory(config.instance_key_path.parent_path()); });
    }
    return counts;
}

storage::keys::SealedCounts rekey(storage::Connection& connection, const OldKey& old_key,
                                  const auth::InstanceKey& new_key,
                                  std::span<const std::uint8_t> fingerprint, std::int64_t now) {
    try {
        connection.exec("PRAGMA foreign_keys = ON");
    } catch (const storage::Error& error) {
        throw util::StartError(std::string("could not enforce foreign keys: ") + error.what());
    }
    try {
        if (connection.prepare("PRAGMA foreign_keys").scalar_int().value_or(0) != 1) {
            throw util::StartError("foreign keys are not enforced; nothing has been changed");
        }
        connection.exec("BEGIN");
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
    }
    try {
        return rekey_in_transaction(connection, old_key, new_key, fingerprint, now);
    } catch (const std::exception& error) {
        if (connection.in_transaction()) {
            try {
                connection.exec("ROLLBACK");
            } catch (const storage::Error&) {
                // Closing the connection rolls back what is left.
            }
        }
        throw util::StartError::wrap(error);
    }
}

} // namespace tarnwick::cli
