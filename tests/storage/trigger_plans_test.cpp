// The statements of every trigger, planned on the migrated schema: a trigger runs once for each
// row a statement writes, so one that walks a listener's whole play history, or a whole table,
// costs that walk for every track a rescan marks missing or a deletion removes. The server never
// runs ANALYZE, so the plans are the planner's own and the same on an empty file as on a large
// library; a new index can still turn a join around (the credits' covering index by track made
// the artist's latest play start from the listener's play summary), which this catches.

#include "database_test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

// The tables that grow with the library or with the plays.
const std::set<std::string> large_tables = {"track",        "track_participant", "track_genre",
                                            "play_event",   "play_summary",      "sync_event",
                                            "sync_operation", "album"};
const std::set<std::string> play_tables = {"play_event", "play_summary"};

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

// Each name a statement gives a table (and the table's own name) mapped to the table.
std::map<std::string, std::string> table_names(const std::string& statement) {
    static const std::regex named(R"(\b(?:FROM|JOIN|UPDATE|INTO)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)",
                                  std::regex::icase);
    static const std::set<std::string> keywords = {
        "ON",    "WHERE", "SET",   "USING", "JOIN",   "CROSS", "LEFT",    "INNER", "GROUP",
        "ORDER", "VALUES", "SELECT", "AS",  "NOT",    "DEFAULT", "LIMIT", "AND"};
    std::map<std::string, std::string> names;
    for (std::sregex_iterator it(statement.begin(), statement.end(), named), end; it != end; ++it) {
        const std::string table = (*it)[1].str();
        names[table] = table;
        std::string alias = (*it)[2].str();
        std::string upper = alias;
        for (auto& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (!alias.empty() && !keywords.contains(upper)) {
            names[alias] = table;
        }
    }
    return names;
}

// The plan lines that walk a large table whole, every row of a listener's plays, or every track
// of a library.
std::vector<std::string> walks(const std::vector<std::string>& plan,
                               const std::map<std::string, std::string>& names) {
    static const std::regex step(R"(^(SCAN|SEARCH) (\w+)(.*)$)");
    static const std::regex terms(R"(\(([^()]*)\)\s*$)");
    static const std::regex library_walk(R"(library_id=\?( AND is_available=\?)?)");
    std::vector<std::string> found;
    for (const auto& line : plan) {
        std::smatch m;
        if (!std::regex_match(line, m, step)) {
            continue;
        }
        const auto named = names.find(m[2].str());
        const std::string table = named == names.end() ? m[2].str() : named->second;
        std::smatch t;
        const std::string rest = m[3].str();
        const std::string searched = std::regex_search(rest, t, terms) ? t[1].str() : "";
        if (m[1] == "SCAN" && large_tables.contains(table)) {
            found.push_back(line);
        } else if (m[1] == "SEARCH" && play_tables.contains(table) &&
                   searched.find("track_id") == std::string::npos) {
            found.push_back(line);
        } else if (m[1] == "SEARCH" && table == "track" &&
                   std::regex_match(searched, library_walk)) {
            found.push_back(line);
        }
    }
    return found;
}

TEST(TriggerPlans, NoTriggerStatementWalksAListenersPlaysOrAWholeLargeTable) {
    TempDir dir;
    const auto db = testing::migrated_database(dir / "tarnwick.db");
    auto conn = db.acquire();
    std::vector<std::pair<std::string, std::string>> triggers;
    {
        auto stmt = conn->prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' ORDER "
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
            auto plan_stmt = conn->prepare("EXPLAIN QUERY PLAN " + planned_text);
            std::vector<std::string> plan;
            while (plan_stmt.step()) {
                plan.emplace_back(plan_stmt.row().text("detail"));
            }
            ++planned;
            for (const auto& line : walks(plan, table_names(statements[i]))) {
                ADD_FAILURE() << name << ", statement " << i + 1 << ": " << line << "\n"
                              << statements[i];
            }
        }
    }
    EXPECT_GT(planned, 100u);
}

// The rule itself, on plans the planner gives for a walk and for a search by key.
TEST(TriggerPlans, TheRuleFindsAWalkAndPassesASearchByKey) {
    const std::map<std::string, std::string> names = {{"p2", "play_summary"}, {"t", "track"},
                                                      {"tp", "track_participant"}};
    EXPECT_EQ(walks({"SEARCH p2 USING COVERING INDEX play_summary_user_recent_idx (user_id=?)"},
                    names)
                  .size(),
              1u);
    EXPECT_EQ(walks({"SCAN tp"}, names).size(), 1u);
    EXPECT_EQ(walks({"SEARCH t USING INDEX track_library_idx (library_id=? AND is_available=?)"},
                    names)
                  .size(),
              1u);
    EXPECT_TRUE(walks({"SEARCH p2 USING PRIMARY KEY (user_id=? AND track_id=?)",
                       "SEARCH tp USING INDEX track_participant_artist_idx (artist_id=? AND role=?)",
                       "SEARCH t USING INDEX sqlite_autoindex_track_1 (id=?)", "SCAN j VIRTUAL TABLE INDEX 1:"},
                      names)
                    .empty());
    EXPECT_EQ(table_names("UPDATE listening_artist SET latest = (SELECT 1 FROM track_participant tp "
                          "CROSS JOIN play_summary AS p2 ON p2.track_id = tp.track_id)")
                  .at("p2"),
              "play_summary");
}

} // namespace
} // namespace tarnwick::storage
