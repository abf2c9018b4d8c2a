// The full-text match expression and what it finds in a real FTS5 table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/catalog/search_text.hpp"
#include "storage/sqlite.hpp"

namespace tarnwick {
namespace {

TEST(MatchExpression, QuotesWordsJoinsWithAndAndPrefixesTheLast) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"blue moon", R"("blue" AND "moon"*)"},
        {"12\"", R"("12"""*)"},
        {"moon", R"("moon"*)"},
        {"", std::nullopt},
        {" \t\r\n ", std::nullopt},
        {"NOT OR NEAR title:x", R"("NOT" AND "OR" AND "NEAR" AND "title:x"*)"},
        {"  a\u3000b  ", R"("a" AND "b"*)"},
        // Words with no letter or digit carry no token and are left out.
        {"Simon & Garfunkel", R"("Simon" AND "Garfunkel"*)"},
        {"AC/DC - Back", R"("AC/DC" AND "Back"*)"},
        {"& - !", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::catalog::match_expression(c.in), c.out) << c.in;
    }
}

TEST(MatchExpression, KeepsTheFirstSixteenWords) {
    std::string text;
    for (int i = 1; i <= 20; ++i) {
        text += "w" + std::to_string(i) + " ";
    }
    const auto expr = storage::catalog::match_expression(text);
    ASSERT_TRUE(expr);
    EXPECT_NE(expr->find("\"w16\"*"), std::string::npos);
    EXPECT_EQ(expr->find("w17"), std::string::npos);
    EXPECT_EQ(expr->back(), '*');
}

TEST(MatchExpression, CutsAfterTwoHundredFiftySixCharactersNeverSplittingOne) {
    // 255 three-byte characters, then a word that the cut splits after its first character.
    std::string text;
    for (int i = 0; i < 254; ++i) {
        text += "\u6F22";
    }
    text += " \u00E9\u00E9\u00E9\u00E9";
    const auto expr = storage::catalog::match_expression(text);
    ASSERT_TRUE(expr);
    EXPECT_EQ(expr->substr(expr->size() - 5), "\"\u00E9\"*");
    EXPECT_EQ(expr->find("\u00E9\u00E9"), std::string::npos);
}

class FullText : public ::testing::Test {
protected:
    void SetUp() override {
        conn.exec("CREATE VIRTUAL TABLE track_fts USING fts5(title, artist, album,"
                  " tokenize = 'unicode61 remove_diacritics 2')");
        const std::vector<std::vector<std::string>> rows = {
            {"The Boxer", "Simon & Garfunkel", "Bridge over Troubled Water"},
            {"Back in Black", "AC/DC", "Back in Black"},
            {"Blue Moon", "The Marcels", "Blue Moon"},
            {"Caf\u00E9 del Mar", "Energy 52", "Caf\u00E9 del Mar"},
            {"Not Fade Away", "Buddy Holly", "Singles"},
        };
        for (const auto& r : rows) {
            auto stmt =
                conn.prepare("INSERT INTO track_fts (title, artist, album) VALUES (?, ?, ?)");
            stmt.bind(1, r[0]).bind(2, r[1]).bind(3, r[2]);
            stmt.run();
        }
    }

    std::vector<std::string> titles(std::string_view search) {
        const auto expr = storage::catalog::match_expression(search);
        std::vector<std::string> out;
        if (!expr) {
            return out;
        }
        auto stmt =
            conn.prepare("SELECT title FROM track_fts WHERE track_fts MATCH ? ORDER BY rowid");
        stmt.bind(1, *expr);
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    }

    storage::Connection conn{":memory:"};
};

TEST_F(FullText, FindsRowsForTextsWithPunctuationWords) {
    EXPECT_EQ(titles("Simon & Garfunkel"), std::vector<std::string>{"The Boxer"});
    EXPECT_EQ(titles("AC/DC - Back"), std::vector<std::string>{"Back in Black"});
}

TEST_F(FullText, LastWordIsAPrefixAndOperatorsArePlainText) {
    EXPECT_EQ(titles("blue mo"), std::vector<std::string>{"Blue Moon"});
    EXPECT_EQ(titles("cafe"), std::vector<std::string>{"Caf\u00E9 del Mar"});
    EXPECT_EQ(titles("NOT fade"), std::vector<std::string>{"Not Fade Away"});
    EXPECT_TRUE(titles("title:boxer").empty());
    EXPECT_TRUE(titles("moon boxer").empty());
}

} // namespace
} // namespace tarnwick
