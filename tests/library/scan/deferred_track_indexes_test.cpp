// The track indexes a large first scan drops while it writes: its writes fire every trigger on
// the track's tables for each row, so not one trigger statement may plan with one of them, nor
// plan otherwise once they are gone.

#include "library/scan/scan_job.hpp"
#include "storage/database_test_support.hpp"
#include "storage/deferred_indexes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tarnwick::library::scan {
namespace {

using storage::testing::TempDir;

// Each trigger's statements (its condition among them), the row's values as constants, as the
// trigger's own are to the planner.
std::vector<std::pair<std::string, std::string>> trigger_statements(storage::Connection& conn) {
    static const std::regex begin_word(R"(\bBEGIN\b)", std::regex::icase);
    static const std::regex when_clause(R"(\bWHEN\b([\s\S]*?)\bBEGIN\b)", std::regex::icase);
    static const std::regex end_of_statement(R"(;\s*\n)");
    static const std::regex row_value(R"(\b(old|new)\.(\w+))");
    std::vector<std::pair<std::string, std::string>> out;
    auto stmt = conn.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger'");
    while (stmt.step()) {
        const std::string name(stmt.row().text(0));
        const std::string sql(stmt.row().text(1));
        std::smatch begin;
        if (!std::regex_search(sql, begin, begin_word)) {
            continue;
        }
        const auto from = static_cast<std::size_t>(begin.position(0) + begin.length(0));
        const std::string body = sql.substr(from, sql.rfind("END") - from);
        std::vector<std::string> parts;
        for (std::sregex_token_iterator it(body.begin(), body.end(), end_of_statement, -1), end;
             it != end; ++it) {
            if (it->str().find_first_not_of(" \t\r\n") != std::string::npos) {
                parts.push_back(it->str());
            }
        }
        std::smatch when;
        if (std::regex_search(sql, when, when_clause)) {
            parts.push_back("SELECT " + when[1].str());
        }
        for (const auto& part : parts) {
            out.emplace_back(name, std::regex_replace(part, row_value, "'x'"));
        }
    }
    return out;
}

std::map<std::string, std::vector<std::string>> plans(const storage::Database& db) {
    auto conn = db.acquire();
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [name, statement] : trigger_statements(*conn)) {
        auto plan = conn->prepare("EXPLAIN QUERY PLAN " + statement);
        auto& lines = out[name + ": " + statement];
        while (plan.step()) {
            lines.emplace_back(plan.row().text("detail"));
        }
    }
    return out;
}

TEST(DeferredTrackIndexes, NoTriggerPlansWithThemOrOtherwiseWithoutThem) {
    TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    const auto with = plans(db);
    ASSERT_GT(with.size(), 100u);
    for (const auto& [statement, lines] : with) {
        for (const auto& line : lines) {
            for (const auto name : deferrable_track_indexes) {
                EXPECT_EQ(line.find(name), std::string::npos) << statement << "\n" << line;
            }
        }
    }
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        // Every name is an index of the schema: a renamed one would silently stay.
        EXPECT_EQ(storage::defer_indexes(*tx, deferrable_track_indexes),
                  deferrable_track_indexes.size());
        tx.commit();
    }
    const auto without = plans(db);
    for (const auto& [statement, lines] : with) {
        EXPECT_EQ(without.at(statement), lines) << statement;
    }
}

} // namespace
} // namespace tarnwick::library::scan
