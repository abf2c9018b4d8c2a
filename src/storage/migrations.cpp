#include "storage/migrations.hpp"

#include "storage/change_counters.hpp"
#include "storage/database.hpp"
#include "storage/deferred_indexes.hpp"
#include "storage/embedded_files.hpp"
#include "util/logging.hpp"
#include "util/start_error.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <vector>

namespace tarnwick::storage {

namespace {

constexpr const char* migrations_target = "tarnwick_server::storage::database";

constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))";

std::vector<EmbeddedMigration> load_embedded() {
    std::vector<EmbeddedMigration> list;
    for (const util::EmbeddedFile& file : embedded_migration_files()) {
        std::string_view name = file.name;
        auto underscore = name.find('_');
        auto dot = name.rfind(".sql");
        if (underscore == std::string_view::npos || dot == std::string_view::npos) {
            throw std::logic_error("badly named migration file: " + std::string(name));
        }
        EmbeddedMigration migration;
        migration.version = std::stoll(std::string(name.substr(0, underscore)));
        migration.description = std::string(name.substr(underscore + 1, dot - underscore - 1));
        std::replace(migration.description.begin(), migration.description.end(), '_', ' ');
        migration.sql = file.text();
        migration.checksum = sha384(migration.sql);
        list.push_back(std::move(migration));
    }
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.version < b.version; });
    return list;
}

bool table_exists(Connection& connection) {
    auto stmt = connection.cached(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '_schema_migrations'");
    return stmt.scalar_int().value_or(0) > 0;
}

std::vector<std::uint8_t> to_bytes(const Checksum& sum) {
    return {sum.begin(), sum.end()};
}

std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

void normalize_legacy_checksums(Connection& connection,
                                std::span<const EmbeddedMigration> migrations) {
    std::int64_t normalized = 0;
    try {
        connection.exec("BEGIN IMMEDIATE");
        try {
            if (table_exists(connection)) {
                auto update =
                    connection.prepare("UPDATE _schema_migrations SET checksum = ?1 "
                                       "WHERE version = ?2 AND success = TRUE AND checksum = ?3");
                for (const auto& migration : migrations) {
                    std::string_view sql = migration.sql;
                    if (sql.empty() || sql.find('\r') != std::string_view::npos ||
                        sql.find('\n') == std::string_view::npos) {
                        continue;
                    }
                    update.bind(1, to_bytes(migration.checksum))
                        .bind(2, migration.version)
                        .bind(3, to_bytes(sha384(with_crlf(sql))));
                    normalized += update.run();
                }
            }
            connection.exec("COMMIT");
        } catch (...) {
            if (connection.in_transaction()) {
                connection.exec("ROLLBACK");
            }
            throw;
        }
    } catch (const Error& e) {
        throw util::StartError(std::string("legacy migration checksum normalization failed: ") +
                               e.what());
    }
    if (normalized > 0) {
        util::log_warn(migrations_target, "normalized legacy Windows CRLF migration checksums",
                       {{"normalized", normalized}});
    }
}

[[noreturn]] void fail(const std::string& text) {
    throw util::StartError("v2 migration failed: " + text);
}

void apply_one(Connection& connection, const EmbeddedMigration& migration) {
    auto started = std::chrono::steady_clock::now();
    connection.exec("BEGIN IMMEDIATE");
    try {
        connection.exec(migration.sql);
    } catch (const Error& e) {
        if (connection.in_transaction()) {
            connection.exec("ROLLBACK");
        }
        fail("while executing migration " + std::to_string(migration.version) + ": " + e.what());
    }
    try {
        auto insert = connection.prepare(
            "INSERT INTO _schema_migrations (version, description, success, checksum, "
            "execution_time) VALUES (?1, ?2, TRUE, ?3, -1)");
        insert.bind(1, migration.version)
            .bind(2, migration.description)
            .bind(3, to_bytes(migration.checksum));
        insert.run();
        connection.exec("COMMIT");
    } catch (const Error& e) {
        if (connection.in_transaction()) {
            connection.exec("ROLLBACK");
        }
        fail(e.what());
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    try {
        auto update = connection.prepare(
            "UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2");
        update.bind(1, static_cast<std::int64_t>(elapsed)).bind(2, migration.version);
        update.run();
    } catch (const Error& e) {
        fail(e.what());
    }
}

void apply_pending(Connection& connection, std::span<const EmbeddedMigration> migrations) {
    std::map<std::int64_t, std::vector<std::uint8_t>> recorded;
    try {
        connection.exec(kCreateTable);
        auto failed = connection.prepare(
            "SELECT version FROM _schema_migrations WHERE success = FALSE ORDER BY version "
            "LIMIT 1");
        if (auto version = failed.scalar_int()) {
            fail("migration " + std::to_string(*version) +
                 " is partially applied; fix and remove row from `_schema_migrations` table");
        }
        auto rows =
            connection.prepare("SELECT version, checksum FROM _schema_migrations ORDER BY version");
        for (Row row : rows.rows()) {
            recorded.emplace(row.integer(0), row.blob_bytes(1));
        }
    } catch (const Error& e) {
        fail(e.what());
    }
    for (const auto& [version, checksum] : recorded) {
        bool known =
            std::any_of(migrations.begin(), migrations.end(),
                        [&, wanted = version](const auto& m) { return m.version == wanted; });
        if (!known) {
            fail("migration " + std::to_string(version) +
                 " was previously applied but is missing in the resolved migrations");
        }
    }
    for (const auto& migration : migrations) {
        auto found = recorded.find(migration.version);
        if (found != recorded.end()) {
            if (found->second != to_bytes(migration.checksum)) {
                fail("migration " + std::to_string(migration.version) +
                     " was previously applied but has been modified");
            }
            continue;
        }
        apply_one(connection, migration);
    }
}

void check_foreign_keys(Connection& connection) {
    std::int64_t broken = 0;
    try {
        auto check = connection.prepare("PRAGMA foreign_key_check");
        while (check.step()) {
            ++broken;
        }
    } catch (const Error& e) {
        throw util::StartError(std::string("foreign key check failed: ") + e.what());
    }
    if (broken > 0) {
        throw util::StartError(
            "v2 migration left " + std::to_string(broken) +
            " broken foreign key reference(s); the database has not been changed "
            "further and needs restoring from backup");
    }
}

} // namespace

Checksum sha384(std::string_view bytes) {
    Checksum sum{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), sum.data(), &length, EVP_sha384(), nullptr) != 1 ||
        length != sum.size()) {
        throw std::runtime_error("SHA-384 digest failed");
    }
    return sum;
}

std::span<const EmbeddedMigration> embedded_migrations() {
    static const std::vector<EmbeddedMigration> list = load_embedded();
    return list;
}

MigrationStatus migration_status(Connection& connection) {
    return migration_status(connection, embedded_migrations());
}

MigrationStatus migration_status(Connection& connection,
                                 std::span<const EmbeddedMigration> migrations) {
    if (!table_exists(connection)) {
        return {};
    }
    std::vector<std::int64_t> applied;
    auto rows = connection.prepare("SELECT version FROM _schema_migrations WHERE success = TRUE");
    for (Row row : rows.rows()) {
        applied.push_back(row.integer(0));
    }
    if (applied.empty()) {
        return {};
    }
    std::size_t pending = 0;
    for (const auto& migration : migrations) {
        if (std::find(applied.begin(), applied.end(), migration.version) == applied.end()) {
            ++pending;
        }
    }
    if (pending == 0) {
        return {MigrationStatus::State::Current, 0};
    }
    return {MigrationStatus::State::Pending, pending};
}

void run_migrations(Connection& connection) {
    run_migrations(connection, embedded_migrations());
}

void run_migrations(Connection& connection, std::span<const EmbeddedMigration> migrations) {
    // Tables are rebuilt below: no temporary trigger of the change counters may hang on them.
    try {
        stop_counting_changes(connection);
    } catch (const Error& e) {
        throw util::StartError(std::string("could not keep the change counters: ") + e.what());
    }
    // Indexes a scan dropped and did not build back (the process was killed meanwhile) are
    // built before a step can read the tables or change the indexes.
    try {
        build_deferred_indexes(connection);
    } catch (const Error& e) {
        throw util::StartError(std::string("could not build the deferred indexes again: ") +
                               e.what());
    }
    normalize_legacy_checksums(connection, migrations);
    try {
        connection.exec("PRAGMA foreign_keys = OFF");
    } catch (const Error& e) {
        throw util::StartError(std::string("could not suspend foreign keys: ") + e.what());
    }
    apply_pending(connection, migrations);
    check_foreign_keys(connection);
    // Tables a migration added or rebuilt get their change counters before anything reads them.
    try {
        keep_change_counters(connection);
    } catch (const Error& e) {
        throw util::StartError(std::string("could not keep the change counters: ") + e.what());
    }
}

void Database::migrate() const {
    WriteGuard guard = write_lock(*this);
    std::unique_ptr<Connection> connection;
    try {
        connection = acquire().detach();
    } catch (const Error& e) {
        throw util::StartError(e.what());
    }
    // The connection is closed whatever happens, so its suspended foreign-key enforcement
    // never reaches the pool.
    run_migrations(*connection);
}

} // namespace tarnwick::storage
