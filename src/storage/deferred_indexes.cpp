#include "storage/deferred_indexes.hpp"

#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::storage {

namespace {

constexpr std::string_view record_table_exists =
    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'deferred_index'";

// The first recorded index (name and statement), or none.
std::optional<std::pair<std::string, std::string>> next_record(Connection& connection) {
    auto stmt = connection.cached("SELECT name, sql FROM deferred_index ORDER BY name LIMIT 1");
    if (!stmt.step()) {
        return std::nullopt;
    }
    return std::pair{std::string(stmt.row().text(0)), std::string(stmt.row().text(1))};
}

// One index built again in the caller's transaction: its statement when the index is not there
// (a build that committed is never repeated, but a schema made by hand may hold it), then its
// record's deletion.
void build_one(Connection& transaction, const std::string& name, const std::string& sql) {
    auto present =
        transaction.cached("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?");
    present.bind(1, name);
    const bool exists = present.step();
    present.reset();
    if (!exists) {
        transaction.exec(sql);
    }
    transaction.cached("DELETE FROM deferred_index WHERE name = ?").bind(1, name).run();
}

} // namespace

std::size_t defer_indexes(Connection& transaction, std::span<const std::string_view> names) {
    std::size_t dropped = 0;
    for (const auto name : names) {
        auto stmt = transaction.cached(
            "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ? AND sql IS NOT NULL");
        stmt.bind(1, std::string(name));
        if (!stmt.step()) {
            continue;
        }
        const std::string sql(stmt.row().text(0));
        stmt.reset();
        transaction.cached("INSERT INTO deferred_index (name, sql) VALUES (?, ?)")
            .bind(1, std::string(name))
            .bind(2, sql)
            .run();
        transaction.exec("DROP INDEX " + quoted_identifier(name));
        ++dropped;
    }
    return dropped;
}

std::size_t build_deferred_indexes(Connection& connection) {
    if (!connection.cached(record_table_exists).step()) {
        return 0;
    }
    std::size_t built = 0;
    while (true) {
        connection.exec("BEGIN IMMEDIATE");
        try {
            const auto record = next_record(connection);
            if (!record) {
                connection.exec("COMMIT");
                return built;
            }
            build_one(connection, record->first, record->second);
            connection.exec("COMMIT");
        } catch (...) {
            if (connection.in_transaction()) {
                connection.exec("ROLLBACK");
            }
            throw;
        }
        ++built;
    }
}

std::size_t build_deferred_indexes(const Database& db) {
    {
        // Nothing recorded, as at the end of almost every scan: the write lock is not taken.
        auto connection = db.acquire();
        if (!connection->cached(record_table_exists).step() ||
            !connection->cached("SELECT 1 FROM deferred_index LIMIT 1").step()) {
            return 0;
        }
    }
    std::size_t built = 0;
    while (true) {
        // Each build comes once the log has been copied back and could start over, so that its
        // hold of the lock is its own work alone; with the larger cache its sort stays in memory
        // (in 2 MB it spilled to temporary files, 85 MB over ten indexes of 100,000 tracks).
        between_batches(db);
        auto guard = write_lock(db);
        auto transaction = begin_immediate(db);
        const BatchCache cache(*transaction);
        const auto record = next_record(*transaction);
        if (!record) {
            return built;
        }
        build_one(*transaction, record->first, record->second);
        transaction.commit();
        ++built;
    }
}

std::string without_deferred_indexes(Connection& connection, std::string_view sql) {
    static constexpr std::string_view clause = " INDEXED BY ";
    std::string text(sql);
    if (text.find(clause) == std::string::npos) {
        return text;
    }
    auto stmt = connection.cached("SELECT name FROM deferred_index");
    std::vector<std::string> deferred;
    while (stmt.step()) {
        deferred.emplace_back(stmt.row().text(0));
    }
    if (deferred.empty()) {
        return text;
    }
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    for (auto at = text.find(clause); at != std::string::npos; at = text.find(clause, at)) {
        auto end = at + clause.size();
        while (end < text.size() && name_char(text[end])) {
            ++end;
        }
        const std::string_view name(text.data() + at + clause.size(), end - at - clause.size());
        if (std::find(deferred.begin(), deferred.end(), name) != deferred.end()) {
            text.erase(at, end - at);
        } else {
            at = end;
        }
    }
    return text;
}

bool lost_named_index(const Error& error) {
    static constexpr std::string_view refusal = "no such index:";
    return error.code() == SQLITE_ERROR &&
           std::string_view(error.what()).find(refusal) != std::string_view::npos;
}

} // namespace tarnwick::storage
