#include "storage/collation.hpp"
#include "storage/sqlite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

struct Case {
    std::string left;
    std::string right;
    int expected;
};

TEST(NaturalOrder, ComparesAsPeopleRead) {
    const std::vector<Case> cases = {
        {"track2", "track10", -1},
        {"Disc 9", "Disc 10", -1},
        {"a01", "a1", -1},            // equal numbers; the bytes decide ('0' < '1')
        {"abc", "ABC", 1},            // equal ignoring case; 'A' < 'a' in bytes
        {"\xC3\x89", "\xC3\xA9", -1}, // 'É' and 'é': equal lower-cased, bytes decide
        {"007", "7", -1},
        {"0", "000", -1},
        {"000", "0", 1},
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"10", "a", -1},
        {"10", "!1", 1},
        {"same", "same", 0},
        {"B", "a", 1}, // letters compare without case first
        {"x123456789012345678901234567890", "x99999999999999999999999999999", 1},
        {"x99999999999999999999999999999", "x123456789012345678901234567890", -1},
        {"file 2 b", "file 2 a", 1},
        {"\xC4\xB0", "i", 1}, // 'İ' lower-cases to 'i' + combining dot: longer form is greater
        {"\xC4\xB0", "j", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_natural(c.left, c.right)), c.expected)
            << "'" << c.left << "' vs '" << c.right << "'";
        EXPECT_EQ(sign(compare_natural(c.right, c.left)), -c.expected)
            << "'" << c.right << "' vs '" << c.left << "'";
    }
}

TEST(NaturalOrder, InvalidUtf8ReadsAsReplacementCharacter) {
    // A lone continuation byte and a truncated sequence both read as U+FFFD.
    EXPECT_EQ(compare_natural("a\x80", "a\xEF\xBF\xBD"), 0);
    EXPECT_EQ(compare_natural("a\xE2\x82", "a\xEF\xBF\xBD"), 0);
    EXPECT_LT(compare_natural("a\x80", "a\xF0\x9F\x8E\xB5"), 0); // U+FFFD < U+1F3B5
}

TEST(NaturalOrder, DigitRunLeavesTheNextCharacterPeeked) {
    CharCursor cursor("0042x");
    EXPECT_EQ(read_digit_run(cursor), "0042");
    EXPECT_EQ(cursor.peek(), U'x');
    CharCursor empty("x");
    EXPECT_EQ(read_digit_run(empty), "");
    EXPECT_EQ(empty.peek(), U'x');
}

TEST(NaturalOrder, SortsRowsInSqlite) {
    Connection conn(":memory:");
    register_natural_order(conn.handle());
    conn.exec("CREATE TABLE f (name TEXT); INSERT INTO f VALUES ('Disc 10'), ('disc 2'), "
              "('Disc 1'), ('Disc 02'), ('Ábc'), ('abd')");
    std::vector<std::string> names;
    auto stmt = conn.prepare("SELECT name FROM f ORDER BY name COLLATE natural_order");
    for (Row row : stmt.rows()) {
        names.emplace_back(row.text(0));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"abd", "Disc 1", "Disc 02", "disc 2", "Disc 10",
                                               "\xC3\x81"
                                               "bc"}));
}

// The C++ side orders as SQLite's NOCASE does, pair for pair: only A-Z fold, bytes compare
// unsigned, a zero byte of the left text ends the comparison, then the shorter text first.
TEST(NocaseOrder, MatchesSqliteOnEveryPair) {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {"",
                                            "a",
                                            "A",
                                            "ab",
                                            "aB",
                                            "Ab",
                                            "abc",
                                            "b",
                                            "B",
                                            "Z",
                                            "z",
                                            "[",
                                            "_",
                                            "@",
                                            "`",
                                            "{",
                                            "0",
                                            "\xC3\xA9",
                                            "\xC3\x89",
                                            "\xFF",
                                            "\x7F",
                                            "a\0b"s,
                                            "a\0c"s,
                                            "a\0bc"s,
                                            "A\0"s,
                                            "\0"s,
                                            "\0a"s,
                                            "a b",
                                            "\xC3\xA9"
                                            "a"};
    Connection conn(":memory:");
    for (const auto& left : texts) {
        for (const auto& right : texts) {
            auto stmt = conn.prepare("SELECT (?1 > ?2 COLLATE NOCASE) - (?1 < ?2 COLLATE NOCASE)");
            stmt.bind(1, std::string_view(left));
            stmt.bind(2, std::string_view(right));
            EXPECT_EQ(sign(nocase_compare(left, right)), stmt.scalar_int())
                << ::testing::PrintToString(left) << " vs " << ::testing::PrintToString(right);
        }
    }
}

} // namespace
} // namespace tarnwick::storage
