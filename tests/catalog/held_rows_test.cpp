#include <gtest/gtest.h>

#include "catalog/held_rows.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::catalog {
namespace {

class HeldRowsTest : public testing::CatalogTest {};

// Counts around the statements' sizes (one row, a power of two, the most a statement takes, one
// past it, and a count made of several powers): every row lands once, in the order it was held,
// with its nulls, numbers and texts as given, and the rows are forgotten once written. The texts
// are bound without a copy: some are longer than a string keeps in itself, so that they live in
// memory of their own until the write.
TEST_F(HeldRowsTest, WritesEveryHeldRowInOrderWithItsValues) {
    const auto text = [](std::size_t i) {
        return "it's " + std::to_string(i) + std::string(i % 2 == 0 ? 40 : 0, '.');
    };
    for (const std::size_t count : {0u, 1u, 2u, 63u, 64u, 65u, 200u}) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        (*tx).exec("CREATE TEMP TABLE held (n INTEGER, t TEXT, x REAL, u TEXT UNIQUE)");
        HeldRows rows("INSERT INTO held (n, t, x, u)", 4, "ON CONFLICT (u) DO NOTHING");
        for (std::size_t i = 0; i < count; ++i) {
            const auto n = static_cast<std::int64_t>(i);
            rows.add(n, i % 3 == 0 ? std::optional<std::string>() : text(i),
                     static_cast<double>(i) / 2, "u" + std::to_string(i % 150));
        }
        EXPECT_EQ(rows.size(), count);
        rows.write(*tx);
        EXPECT_TRUE(rows.empty());
        rows.write(*tx); // nothing held: nothing written again
        std::vector<std::string> got;
        auto stmt = (*tx).prepare("SELECT n, coalesce(t, '-'), x, u FROM held ORDER BY rowid");
        for (auto row : stmt.rows()) {
            got.push_back(std::to_string(row.integer(0)) + "|" + std::string(row.text(1)) + "|" +
                          std::to_string(row.real(2)) + "|" + std::string(row.text(3)));
        }
        std::vector<std::string> want;
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 150); ++i) {
            want.push_back(std::to_string(i) + "|" + (i % 3 == 0 ? std::string("-") : text(i)) +
                           "|" + std::to_string(static_cast<double>(i) / 2) + "|u" +
                           std::to_string(i));
        }
        EXPECT_EQ(got, want) << count << " rows";
        (*tx).exec("DROP TABLE temp.held");
    }
}

// Sorted, the rows go in the order of their first value, those of one value (a track's several
// credits) in the order they were held, each row's values kept together.
TEST_F(HeldRowsTest, SortedRowsGoInTheOrderOfTheirFirstValueTiesAsHeld) {
    auto guard = storage::write_lock(db_);
    auto tx = storage::begin_immediate(db_);
    (*tx).exec("CREATE TEMP TABLE held (k TEXT, n INTEGER, t TEXT)");
    HeldRows rows("INSERT INTO held (k, n, t)", 3);
    const struct {
        const char* key;
        std::int64_t n;
        std::optional<std::string> text;
    } added[] = {{"c", 0, "c0"}, {"a", 1, std::nullopt}, {"b", 2, "b2"},
                 {"a", 3, "a3"}, {"c", 4, "c4"},         {"a", 5, "a5"}};
    for (const auto& row : added) {
        rows.add(std::string(row.key), row.n, row.text);
    }
    rows.sort_by_first_value();
    EXPECT_EQ(rows.size(), std::size(added));
    rows.write(*tx);
    std::vector<std::string> got;
    auto stmt = (*tx).prepare("SELECT k, n, coalesce(t, '-') FROM held ORDER BY rowid");
    for (auto row : stmt.rows()) {
        got.push_back(std::string(row.text(0)) + std::to_string(row.integer(1)) + "|" +
                      std::string(row.text(2)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a1|-", "a3|a3", "a5|a5", "b2|b2", "c0|c0", "c4|c4"}));
}

} // namespace
} // namespace tarnwick::catalog
