// The statements of every trigger, planned on the migrated schema: a trigger runs once for each
// row a statement writes, so one that walks a listener's whole play history, or a whole table,
// costs that walk for every track a rescan marks missing or a deletion removes. The server never
// runs ANALYZE, so the plans are the planner's own and the same on an empty file as on a large
// library; a new index can still turn a join around (the credits' covering index by track made
// the artist's latest play start from the listener's play summary), which this catches.

#include "database_test_support.hpp"
#include "plan_walks.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tarnwick::storage
