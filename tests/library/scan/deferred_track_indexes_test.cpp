// The track indexes a large first scan drops while it writes: its writes fire every trigger on
// the track's tables for each row, so not one trigger statement may plan with one of them, nor
// plan otherwise once they are gone; and the look-ups any scan makes under the write lock (this
// library's or another's) read by a key without them, rather than walking a library's tracks.

#include "library/scan/scan_job.hpp"
#include "library/uploads/uploads_negotiate.hpp"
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

std::vector<std::string> plan_of(const storage::Database& db, std::string_view sql) {
    auto conn = db.acquire();
    auto plan = conn->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
    std::vector<std::string> lines;
    while (plan.step()) {
        lines.emplace_back(plan.row().text("detail"));
    }
    return lines;
}

void defer_all(const storage::Database& db) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    storage::defer_indexes(*tx, deferrable_track_indexes);
    tx.commit();
}

TEST(DeferredTrackIndexes, AScansLookUpsReadByAKeyWithoutThem) {
    TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    defer_all(db);
    // A look-up by the full hash, as moves were once found, walks the library's tracks
    // (`library_id=?` alone) once the hash index is gone: the kind of plan none may have.
    const struct Case {
        std::string_view sql;
        std::string_view key;
    } cases[] = {
        {track_by_path_sql, "(library_id=? AND relative_path=?)"},
        {track_by_id_sql, "(id=? AND library_id=?)"},
    };
    for (const auto& c : cases) {
        const auto lines = plan_of(db, c.sql);
        ASSERT_EQ(lines.size(), 1u) << c.sql;
        EXPECT_TRUE(lines.front().starts_with("SEARCH track USING ")) << lines.front();
        EXPECT_NE(lines.front().find(c.key), std::string::npos) << lines.front();
    }
    const auto by_hash =
        plan_of(db, "SELECT id FROM track WHERE library_id = ?1 AND full_hash = ?2");
    ASSERT_EQ(by_hash.size(), 1u);
    EXPECT_EQ(by_hash.front().find("full_hash=?"), std::string::npos) << by_hash.front();
}

TEST(DeferredTrackIndexes, AnUploadLooksEveryOfferUpInItsLibraryAtOnceWithoutThem) {
    TempDir dir;
    const auto db = storage::testing::migrated_database(dir / "tarnwick.db");
    // With the hash index, each offered content is looked up in it.
    const auto with = plan_of(db, uploads::present_by_content_sql);
    ASSERT_FALSE(with.empty());
    EXPECT_NE(with.front().find("track_library_hash_idx (library_id=? AND full_hash=?"),
              std::string::npos)
        << with.front();
    // Without it, one walk of the library's tracks tests each against the offers' list (a
    // subquery made once), rather than a walk an offer.
    defer_all(db);
    const auto without = plan_of(db, uploads::present_by_content_sql);
    std::size_t walks = 0;
    bool list = false;
    for (const auto& line : without) {
        walks += line.find("track") != std::string::npos &&
                 (line.starts_with("SEARCH") || line.starts_with("SCAN"));
        list = list || line.starts_with("LIST SUBQUERY");
    }
    EXPECT_EQ(walks, 1u);
    EXPECT_TRUE(list);
}

} // namespace
} // namespace tarnwick::library::scan
