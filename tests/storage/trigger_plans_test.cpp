// The statements of every trigger, planned on the migrated schema: a trigger runs once for each
// row a statement writes, so one that walks a listener's whole play history, or a whole table,
// costs that walk for every track a rescan marks missing or a deletion removes. The server never
// runs ANALYZE, so the plans are the planner's own and the same on an empty file as on a large
// library; a new index can still turn a join around (the credits' covering index by track made
// the artist's latest play start from the listener's play summary), which this catches.

#include "database_test_support.hpp"
#include "plan_walks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

// The body's statements, split at the semicolons that end a line.
std::vector<std::string> body_statements(const std::string& trigger_sql) {
    static const std::regex begin_word(R"(\bBEGIN\b)", std::regex::icase);
    std::smatch begin;
    if (!std::regex_search(trigger_sql, begin, begin_word)) {
        return {};
    }
    const auto from = static_cast<std::size_t>(begin.position(0) + begin.length(0));
    const auto to = trigger_sql.rfind("END");
    const std::string body = trigger_sql.substr(from, to - from);
    std::vector<std::string> out;
    static const std::regex end_of_statement(R"(;\s*\n)");
    for (std::sregex_token_iterator it(body.begin(), body.end(), end_of_statement, -1), end;
         it != end; ++it) {
        const std::string text = it->str();
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            out.push_back(text);
        }
    }
    return out;
}

TEST(TriggerPlans, NoTriggerStatementWalksAListenersPlaysOrAWholeLargeTable) {
    TempDir dir;
    const auto db = testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    std::vector<std::pair<std::string, std::string>> triggers;
    {
        auto stmt =
            conn->prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' ORDER "
                          "BY name");
        while (stmt.step()) {
            triggers.emplace_back(std::string(stmt.row().text(0)), std::string(stmt.row().text(1)));
        }
    }
    ASSERT_GT(triggers.size(), 50u);
    static const std::regex row_value(R"(\b(old|new)\.(\w+))");
    std::size_t planned = 0;
    for (const auto& [name, sql] : triggers) {
        const auto statements = body_statements(sql);
        EXPECT_FALSE(statements.empty()) << name;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            // The row's values stand in as constants, as the trigger's own are to the planner.
            const std::string planned_text = std::regex_replace(statements[i], row_value, "'x'");
            ++planned;
            for (const auto& line : tarnwick::testing::plan_walks(*conn, planned_text)) {
                ADD_FAILURE() << name << ", statement " << i + 1 << ": " << line << "\n"
                              << statements[i];
            }
        }
    }
    EXPECT_GT(planned, 100u);
}

// The rule itself, on plans the planner gives for a walk and for a search by key.
TEST(TriggerPlans, TheRuleFindsAWalkAndPassesASearchByKey) {
    const std::map<std::string, std::string> names = {
        {"p2", "play_summary"}, {"t", "track"}, {"tp", "track_participant"}};
    EXPECT_EQ(
        tarnwick::testing::walks(
            {"SEARCH p2 USING COVERING INDEX play_summary_user_recent_idx (user_id=?)"}, names)
            .size(),
        1u);
    EXPECT_EQ(tarnwick::testing::walks({"SCAN tp"}, names).size(), 1u);
    EXPECT_EQ(
        tarnwick::testing::walks(
            {"SEARCH t USING INDEX track_library_idx (library_id=? AND is_available=?)"}, names)
            .size(),
        1u);
    EXPECT_TRUE(tarnwick::testing::walks(
                    {"SEARCH p2 USING PRIMARY KEY (user_id=? AND track_id=?)",
                     "SEARCH tp USING INDEX track_participant_artist_idx (artist_id=? AND role=?)",
                     "SEARCH t USING INDEX sqlite_autoindex_track_1 (id=?)",
                     "SCAN j VIRTUAL TABLE INDEX 1:"},
                    names)
                    .empty());
    EXPECT_EQ(tarnwick::testing::table_names(
                  "UPDATE listening_artist SET latest = (SELECT 1 FROM track_participant tp "
                  "CROSS JOIN play_summary AS p2 ON p2.track_id = tp.track_id)")
                  .at("p2"),
              "play_summary");
}

// A track's deletion (purges and library deletions take them by the hundred thousand) looks up
// the rows of every table that refers to it, once per track, as its foreign keys' actions do:
// each lookup must find them by an index, not read the table. Only the tables of one row per
// account (what it plays now, its queue) may be read whole.
TEST(TriggerPlans, EveryTableReferringToATrackIsSearchedByItsReference) {
    TempDir dir;
    const auto db = testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    const std::vector<std::string> one_row_per_account = {"now_playing", "play_queue"};
    auto references = conn->prepare(
        "SELECT m.name, f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE "
        "m.type = 'table' AND f.\"table\" = 'track' AND f.\"to\" = 'id'");
    int seen = 0;
    while (references.step()) {
        const std::string table(references.row().text(0));
        const std::string column(references.row().text(1));
        ++seen;
        if (std::find(one_row_per_account.begin(), one_row_per_account.end(), table) !=
            one_row_per_account.end()) {
            continue;
        }
        auto plan = conn->prepare("EXPLAIN QUERY PLAN SELECT 1 FROM " + table + " WHERE " + column +
                                  " = ?");
        while (plan.step()) {
            const std::string line(plan.row().text("detail"));
            EXPECT_FALSE(line.starts_with("SCAN")) << table << "." << column << ": " << line;
        }
    }
    EXPECT_GT(seen, 10);
}

} // namespace
} // namespace tarnwick::storage
