#include "storage/change_counters.hpp"

#include "storage/sqlite.hpp"

#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <cstring>

#include <string>
#include <vector>

namespace tarnwick::storage {

namespace {

std::string quoted_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + '\'';
}

bool has_counter_table(Connection& connection) {
    auto stmt = connection.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'table_change'");
    return stmt.scalar_int().value_or(0) > 0;
}

// The ordinary tables: no views, no virtual tables and none of the tables a virtual table keeps
// its rows in (SQLite does not bear triggers on those), none of SQLite's own.
std::vector<std::string> ordinary_tables(Connection& connection) {
    std::vector<std::string> names;
    auto stmt = connection.prepare(
        "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> 'table_change' ORDER BY name");
    for (Row row : stmt.rows()) {
        names.emplace_back(row.text(0));
    }
    return names;
}

// The rows of a one-column statement as text, through SQLite's own calls: what the storage
// layer reads to set up the counting is no table an answer being remembered read
// (storage::TablesRead).
std::vector<std::string> raw_column(Connection& connection, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (const int rc = sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt, nullptr);
        rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        connection.check(rc);
    }
    std::vector<std::string> out;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        out.emplace_back(text != nullptr ? text : "");
    }
    sqlite3_finalize(stmt);
    connection.check(rc);
    return out;
}

// Asked at every loan: from the connection's cache (it names no table).
std::int64_t schema_version(Connection& connection) {
    auto stmt = connection.cached("PRAGMA main.schema_version");
    return stmt.scalar_int().value_or(0);
}

// The version of the connection's temporary schema: every trigger created or dropped there
// moves it, and SQLite starts that schema over (at 0) whenever it drops it whole, as a change
// of `temp_store` does. So a connection whose counting triggers went away by any means, even
// with the main schema unchanged, shows it at its next loan. Prepared afresh each time, through
// SQLite's own calls: a statement kept across a change of `temp_store` would still point at the
// temporary schema's storage that change closed.
std::int64_t temp_schema_version(Connection& connection) {
    sqlite3_stmt* stmt = nullptr;
    if (const int rc = sqlite3_prepare_v2(connection.handle(), "PRAGMA temp.schema_version", -1,
                                          &stmt, nullptr);
        rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        connection.check(rc);
    }
    const int rc = sqlite3_step(stmt);
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) {
        connection.check(rc);
    }
    return version;
}

// The tables with a counter that exist (one dropped since keeps its row until the runner's
// next run).
std::vector<std::string> counted_tables(Connection& connection) {
    if (raw_column(connection, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND "
                               "name = 'table_change'")
            .empty()) {
        return {};
    }
    return raw_column(connection,
                      "SELECT c.name FROM main.table_change c JOIN pragma_table_list l ON "
                      "l.schema = 'main' AND l.type = 'table' AND l.name = c.name ORDER BY c.name");
}

constexpr const char* kEvents[] = {"INSERT", "UPDATE", "DELETE"};

std::string trigger_name(const std::string& table, const char* event) {
    return "table_change_" + table + "_" + event;
}

// Runs `work` in a transaction of its own begun by `begin`, rolled back if it throws.
template <typename Work>
void counter_transaction(Connection& connection, const char* begin, Work&& work) {
    connection.exec(begin);
    try {
        work();
        connection.exec("COMMIT");
    } catch (...) {
        try {
            connection.exec("ROLLBACK");
        } catch (const Error&) {
            // A rollback fails when SQLite has already ended the transaction on the error;
            // the first failure is the one worth reporting.
        }
        throw;
    }
}

} // namespace

void keep_change_counters(Connection& connection) {
    if (!has_counter_table(connection)) {
        return;
    }
    counter_transaction(connection, "BEGIN IMMEDIATE", [&] {
        for (const std::string& table : ordinary_tables(connection)) {
            connection.prepare("INSERT OR IGNORE INTO table_change (name) VALUES (?1)")
                .bind(1, table)
                .run();
        }
        // Counters of tables that are gone go with them; the rest move once.
        connection.exec("DELETE FROM table_change WHERE name NOT IN (SELECT name FROM "
                        "pragma_table_list WHERE schema = 'main' AND type = 'table')");
        connection.exec("UPDATE table_change SET serial = serial + 1");
    });
}

void count_changes(Connection& connection) {
    const std::int64_t version = schema_version(connection);
    // With no trigger to keep (no counted table) the temporary schema is not looked at, which
    // would open its storage for nothing.
    if (version == connection.counted_schema &&
        (connection.counted_temp_schema == -1 ||
         temp_schema_version(connection) == connection.counted_temp_schema)) {
        return;
    }
    // One script in one transaction of the connection's temporary schema: each trigger made in
    // a transaction of its own committed the temporary schema once per trigger (three a table),
    // and every connection the pool opens makes them all before its first read.
    std::string script;
    const auto tables = counted_tables(connection);
    for (const std::string& table : tables) {
        const std::string bump =
            " BEGIN UPDATE table_change SET serial = serial + 1 WHERE name = " +
            quoted_text(table) + "; END;\n";
        for (const char* event : kEvents) {
            script += "CREATE TEMP TRIGGER IF NOT EXISTS " +
                      quoted_identifier(trigger_name(table, event)) + " AFTER " + event +
                      " ON main." + quoted_identifier(table) + " FOR EACH ROW" + bump;
        }
    }
    if (!script.empty()) {
        if (connection.in_transaction()) {
            connection.exec(script);
        } else {
            counter_transaction(connection, "BEGIN", [&] { connection.exec(script); });
        }
    }
    connection.counted_schema = version;
    connection.counted_temp_schema = tables.empty() ? -1 : temp_schema_version(connection);
}

void set_temp_store(Connection& connection, std::int64_t mode) {
    connection.exec("PRAGMA temp_store = " + std::to_string(mode));
    if (connection.counted_schema == -1) {
        return; // never counted (a reading pool's connection)
    }
    connection.counted_schema = -1;
    connection.counted_temp_schema = -1;
    if (!connection.in_transaction()) {
        count_changes(connection);
    }
}

void stop_counting_changes(Connection& connection) {
    const auto names = raw_column(connection, "SELECT name FROM temp.sqlite_master WHERE type = "
                                              "'trigger' AND name LIKE 'table\\_change\\_%' "
                                              "ESCAPE '\\'");
    for (const auto& name : names) {
        connection.exec("DROP TRIGGER IF EXISTS temp." + quoted_identifier(name));
    }
    connection.counted_schema = -1;
    connection.counted_temp_schema = -1;
}

namespace {

void row_changed(void* counting, sqlite3*, int, const char* database, const char* table,
                 sqlite3_int64, sqlite3_int64) {
    static_cast<BatchCounting*>(counting)->changed(database, table);
}

} // namespace

BatchCounting::BatchCounting(Connection& connection) : connection_(connection) {
    // The hook first: no write goes uncounted between the two.
    sqlite3_preupdate_hook(connection_.handle(), row_changed, this);
    try {
        stop_counting_changes(connection_);
    } catch (...) {
        sqlite3_preupdate_hook(connection_.handle(), nullptr, nullptr);
        throw;
    }
}

BatchCounting::~BatchCounting() {
    sqlite3_preupdate_hook(connection_.handle(), nullptr, nullptr);
    // `counted_schema` is -1 since the triggers went: the next loan or write transaction makes
    // them again. Made here too when the connection is between transactions.
    if (!connection_.in_transaction()) {
        try {
            count_changes(connection_);
        } catch (const Error&) {
            // The pool's next loan makes them, and lends the connection only once it has.
        }
    }
}

void BatchCounting::changed(const char* database, const char* table) noexcept {
    if (std::strcmp(database, "main") != 0) {
        return;
    }
    // A few tables a run: a look through them all is quicker than a hash of the name.
    for (const auto& name : written_) {
        if (name == table) {
            return;
        }
    }
    try {
        written_.emplace_back(table);
    } catch (...) {
        lost_ = true;
    }
}

void BatchCounting::count() {
    auto written = std::move(written_);
    written_.clear();
    if (lost_) {
        connection_.exec("UPDATE table_change SET serial = serial + 1");
        lost_ = false;
        written_.clear();
        return;
    }
    for (const auto& name : written) {
        // A table without a counter (table_change itself, a search index's own tables) matches
        // no row.
        connection_.cached("UPDATE table_change SET serial = serial + 1 WHERE name = ?")
            .bind(1, name)
            .run();
    }
    // The counters' own writes are not changes to count.
    written_.clear();
}

} // namespace tarnwick::storage
