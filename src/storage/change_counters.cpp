#include "storage/change_counters.hpp"

#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::storage {

namespace {

std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
}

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
// (database::TablesRead).
std::vector<std::string> raw_column(Connection& connection, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        connection.check(SQLITE_ERROR);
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
    if (sqlite3_prepare_v2(connection.handle(), "PRAGMA temp.schema_version", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        connection.check(SQLITE_ERROR);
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

// The counting trigger of `table` for `event`: as a statement that makes it (`create`), or as
// the text SQLite keeps of it in the temporary schema's table.
std::string trigger_text(const std::string& table, const char* event, bool create) {
    return std::string(create ? "CREATE TEMP TRIGGER IF NOT EXISTS " : "CREATE TRIGGER ") +
           quoted_name(trigger_name(table, event)) + " AFTER " + event + " ON main." +
           quoted_name(table) +
           " FOR EACH ROW BEGIN UPDATE table_change SET serial = serial + 1 WHERE name = " +
           quoted_text(table) + "; END";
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

struct MissingTrigger {
    std::string table;
    const char* event;
};

// Runs one statement through SQLite's own calls, binding `texts` in order; for the setting-up
// of the counting, which no remembered answer reads.
void raw_run(Connection& connection, sqlite3_stmt* stmt,
             std::initializer_list<const std::string*> texts) {
    int at = 1;
    for (const std::string* text : texts) {
        sqlite3_bind_text(stmt, at++, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) {
        connection.check(rc);
    }
}

void raw_exec(Connection& connection, const char* sql) {
    const int rc = sqlite3_exec(connection.handle(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        connection.check(rc);
    }
}

// A connection's missing triggers, all at once: the rows of all but the last are written into
// the temporary schema's table in one transaction, moving the schema's version as SQLite asks of
// anyone who writes that table, and the last is made by CREATE TRIGGER, after which SQLite holds
// the schema as read back from the table, triggers and all, and ends the change as any change
// of the schema ends for the connection's statements (a test plans every counted table's writes
// on a fresh connection to show it). Made one by one, each CREATE TRIGGER is parsed twice and
// reads the whole temporary schema again to find its own row, so that a new connection's ~270
// cost it a dozen milliseconds, more than opening it; this way about three. The rows are those
// CREATE TRIGGER writes (SQLite's file format fixes them). Outside a transaction only: the
// caller's transaction could roll the rows back.
void write_triggers(Connection& connection, const std::vector<MissingTrigger>& triggers) {
    if (triggers.size() > 1) {
        const std::int64_t version = temp_schema_version(connection);
        raw_exec(connection, "PRAGMA writable_schema = ON");
        try {
            counter_transaction(connection, "BEGIN", [&] {
                sqlite3_stmt* insert = nullptr;
                if (sqlite3_prepare_v2(connection.handle(),
                                       "INSERT INTO temp.sqlite_master (type, name, tbl_name, "
                                       "rootpage, sql) VALUES ('trigger', ?1, ?2, 0, ?3)",
                                       -1, &insert, nullptr) != SQLITE_OK) {
                    sqlite3_finalize(insert);
                    connection.check(SQLITE_ERROR);
                }
                try {
                    for (std::size_t i = 0; i + 1 < triggers.size(); ++i) {
                        const MissingTrigger& trigger = triggers[i];
                        const std::string name = trigger_name(trigger.table, trigger.event);
                        const std::string sql = trigger_text(trigger.table, trigger.event, false);
                        raw_run(connection, insert, {&name, &trigger.table, &sql});
                    }
                } catch (...) {
                    sqlite3_finalize(insert);
                    throw;
                }
                sqlite3_finalize(insert);
                raw_exec(connection,
                         ("PRAGMA temp.schema_version = " + std::to_string(version + 1)).c_str());
            });
        } catch (...) {
            sqlite3_exec(connection.handle(), "PRAGMA writable_schema = OFF", nullptr, nullptr,
                         nullptr);
            throw;
        }
        raw_exec(connection, "PRAGMA writable_schema = OFF");
    }
    const MissingTrigger& last = triggers.back();
    counter_transaction(connection, "BEGIN",
                        [&] { connection.exec(trigger_text(last.table, last.event, true)); });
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
    const auto tables = counted_tables(connection);
    if (!connection.in_transaction()) {
        const auto existing = raw_column(connection, "SELECT name FROM temp.sqlite_master WHERE "
                                                     "type = 'trigger'");
        const std::set<std::string> present(existing.begin(), existing.end());
        std::vector<MissingTrigger> missing;
        for (const std::string& table : tables) {
            for (const char* event : kEvents) {
                if (!present.contains(trigger_name(table, event))) {
                    missing.push_back({table, event});
                }
            }
        }
        if (!missing.empty()) {
            write_triggers(connection, missing);
        }
    } else {
        // Inside the caller's transaction (its settings dropped the triggers): made one by one,
        // in one script, so that a roll-back takes them back as SQLite's own statements would.
        std::string script;
        for (const std::string& table : tables) {
            for (const char* event : kEvents) {
                script += trigger_text(table, event, true) + ";\n";
            }
        }
        if (!script.empty()) {
            connection.exec(script);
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
        connection.exec("DROP TRIGGER IF EXISTS temp." + quoted_name(name));
    }
    connection.counted_schema = -1;
    connection.counted_temp_schema = -1;
}

} // namespace tarnwick::storage
