#include "database_test_support.hpp"

#include "storage/migrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

std::vector<std::string> query_rows(Connection& conn, const std::string& sql,
                                    const std::string& bound = {}) {
    auto stmt = conn.prepare(sql);
    if (!bound.empty()) {
        stmt.bind(1, bound);
    }
    std::vector<std::string> out;
    for (auto row : stmt.rows()) {
        std::string line;
        for (int i = 0; i < row.column_count(); ++i) {
            line += (i > 0 ? "|" : "") + (row.is_null(i) ? "NULL" : std::string(row.text(i)));
        }
        out.push_back(line);
    }
    return out;
}

// The full-text rows written before the prefix indexes keep their rowids (their tracks') and
// their values, and every kind of prefix answers the same rows with the indexes as it did by
// merging the words' lists.
TEST(SearchPrefixes, RowsAreCarriedOverAndPrefixesAnswerAsBefore) {
    TempDir dir;
    auto quick = testing::quick_connection(dir / "tarnwick.db");
    Connection& conn = *quick;
    const auto steps = embedded_migrations();
    const auto at = std::find_if(steps.begin(), steps.end(),
                                 [](const auto& step) { return step.version == 20261219100000; });
    ASSERT_NE(at, steps.end());
    run_migrations(conn, testing::first_steps(static_cast<std::size_t>(at - steps.begin())));
    conn.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres) "
              "VALUES (7, 'a', 'l', 'Träck One', 'The Tale', 'Tom Waits', 'Folk'), "
              "(42, 'b', 'l', 'tomorrow', '', 'T. Rex', 'Glam Rock'), "
              "(1000, 'c', 'm', 'Ten', 'Tall Tales', '', ''), "
              "(1001, 'd', 'm', 'Other', 'Words', 'Nobody', 'Talk')");
    const std::string all = "SELECT rowid, * FROM track_fts ORDER BY rowid";
    const std::string found = "SELECT rowid FROM track_fts WHERE track_fts MATCH ? ORDER BY rowid";
    const std::vector<std::string> expressions = {
        "\"t\"*", "\"ta\"*", "\"tal\"*",         "\"tale\"*",           "\"tom\"*", "\"track\"*",
        "\"o\"*", "\"x\"*",  "\"t\" AND \"r\"*", "\"tall\" AND \"t\"*", "\"ten\"",  "\"fo\"*",
    };
    const auto before = query_rows(conn, all);
    std::vector<std::vector<std::string>> answers;
    for (const auto& expression : expressions) {
        answers.push_back(query_rows(conn, found, expression));
    }
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(answers[0], (std::vector<std::string>{"7", "42", "1000", "1001"}));

    run_migrations(conn);
    EXPECT_NE(query_rows(conn, "SELECT sql FROM sqlite_master WHERE name = 'track_fts'")
                  .front()
                  .find("prefix = '1 2 3'"),
              std::string::npos);
    EXPECT_EQ(query_rows(conn, all), before);
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        EXPECT_EQ(query_rows(conn, found, expressions[i]), answers[i]) << expressions[i];
    }
    // Nothing is left of the carrying, and the index agrees with its stored rows.
    EXPECT_EQ(query_rows(conn, "SELECT COUNT(*) FROM sqlite_temp_master"),
              std::vector<std::string>{"0"});
    EXPECT_NO_THROW(conn.exec("INSERT INTO track_fts (track_fts) VALUES ('integrity-check')"));
}

} // namespace
} // namespace tarnwick::storage
