#pragma once

// The tables a step's statements write, as SQLite prepares them, and the triggers those writes
// would set off: for the tests that hold every trigger a step run with the triggers off reaches
// to a rule, so that a trigger added later fails them until it says who does its work.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "storage/database.hpp"

namespace tarnwick::lifecycle_test {

// (event, table): "DELETE", "INSERT" or "UPDATE", and the table a statement writes that way.
using TableWrites = std::set<std::pair<std::string, std::string>>;

// An authorizer for `sqlite3_set_authorizer` that notes each table a statement writes into the
// `TableWrites` at `into` (SQLite's own tables left out).
inline int note_table_write(void* into, int action, const char* table, const char*, const char*,
                            const char*) {
    const char* event = action == SQLITE_DELETE   ? "DELETE"
                        : action == SQLITE_INSERT ? "INSERT"
                        : action == SQLITE_UPDATE ? "UPDATE"
                                                  : nullptr;
    if (event != nullptr && table != nullptr && !std::string_view(table).starts_with("sqlite_")) {
        static_cast<TableWrites*>(into)->emplace(event, table);
    }
    return SQLITE_OK;
}

// Every trigger on a table of `written`, for an event written there, either is named in
// `done_otherwise` (by name: who does its work instead, or why it has none) or tests `condition`
// in its WHEN clause (`unmet` ends the failure's message otherwise). More than ten are reached,
// and every name listed is among them.
inline void
expect_reached_triggers_leave_their_work(storage::Connection& conn, const TableWrites& written,
                                         const std::map<std::string, std::string>& done_otherwise,
                                         std::string_view condition, std::string_view unmet) {
    std::set<std::string> listed_met;
    int reached = 0;
    auto stmt = conn.prepare(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    for (storage::Row row : stmt.rows()) {
        const std::string name(row.text(0));
        const std::string table(row.text(1));
        const std::string sql(row.text(2));
        const auto on = sql.find(" ON " + table);
        ASSERT_NE(on, std::string::npos) << name;
        const std::string head = sql.substr(0, on);
        const bool hit = std::any_of(written.begin(), written.end(), [&](const auto& entry) {
            return entry.second == table && head.find(" " + entry.first) != std::string::npos;
        });
        if (!hit) {
            continue;
        }
        ++reached;
        if (done_otherwise.contains(name)) {
            listed_met.insert(name);
            continue;
        }
        const auto when = sql.find("WHEN ");
        const auto body = sql.find("BEGIN");
        ASSERT_TRUE(when != std::string::npos && when < body)
            << name << " tests nothing, and nothing does its work instead";
        EXPECT_NE(sql.substr(when, body - when).find(condition), std::string::npos)
            << name << " " << unmet << ", and nothing does its work instead";
    }
    EXPECT_GT(reached, 10);
    for (const auto& [name, who] : done_otherwise) {
        EXPECT_TRUE(listed_met.contains(name)) << name << " (" << who << ")";
    }
}

} // namespace tarnwick::lifecycle_test
