// A rule for query plans of statements that run once per row written (trigger bodies, a batch's
// grouped statements): none walks a large table whole, every row of a listener's plays, or every
// track of a library. The server never runs ANALYZE, so plans are the planner's own and the same
// on an empty file as on a large library; a new index can still turn a join around.
#pragma once

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The tables that grow with the library or with the plays.
inline const std::set<std::string> large_tables = {
    "track",        "track_participant", "track_genre",    "play_event",
    "play_summary", "sync_event",        "sync_operation", "album"};
inline const std::set<std::string> play_tables = {"play_event", "play_summary"};

// Each name a statement gives a table (and the table's own name) mapped to the table.
inline std::map<std::string, std::string> table_names(const std::string& statement) {
    static const std::regex named(R"(\b(?:FROM|JOIN|UPDATE|INTO)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)",
                                  std::regex::icase);
    static const std::set<std::string> keywords = {
        "ON",    "WHERE",  "SET",    "USING", "JOIN", "CROSS",   "LEFT",  "INNER", "GROUP",
        "ORDER", "VALUES", "SELECT", "AS",    "NOT",  "DEFAULT", "LIMIT", "AND"};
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
// of a library (a play sought by its row id is one row).
inline std::vector<std::string> walks(const std::vector<std::string>& plan,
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
                   searched.find("track_id") == std::string::npos && searched != "rowid=?") {
            found.push_back(line);
        } else if (m[1] == "SEARCH" && table == "track" &&
                   std::regex_match(searched, library_walk)) {
            found.push_back(line);
        }
    }
    return found;
}

// The plan lines of `statement` that break the rule.
template <typename Connection>
std::vector<std::string> plan_walks(Connection& conn, const std::string& statement) {
    auto plan_stmt = conn.prepare("EXPLAIN QUERY PLAN " + statement);
    std::vector<std::string> plan;
    while (plan_stmt.step()) {
        plan.emplace_back(plan_stmt.row().text("detail"));
    }
    return walks(plan, table_names(statement));
}

} // namespace tarnwick::testing
