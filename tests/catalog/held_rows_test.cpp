#include <gtest/gtest.h>

#include "catalog/held_rows.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::catalog {
namespace {

class HeldRowsTest : public testing::CatalogTest {};

// Counts around the statements' sizes (one row, a power of two, the most a statement takes, one
// past it, and a count made of several powers): every row lands once, in the order it was held,
// with its nulls, numbers and texts as given, and the rows are forgotten once written.
TEST_F(HeldRowsTest, WritesEveryHeldRowInOrderWithItsValues) {
    for (const std::size_t count : {0u, 1u, 2u, 63u, 64u, 65u, 200u}) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        (*tx).exec("CREATE TEMP TABLE held (n INTEGER, t TEXT, x REAL, u TEXT UNIQUE)");
        HeldRows rows("INSERT INTO held (n, t, x, u)", 4, "ON CONFLICT (u) DO NOTHING");
        for (std::size_t i = 0; i < count; ++i) {
            const auto n = static_cast<std::int64_t>(i);
            rows.add(n, i % 3 == 0 ? std::optional<std::string>() : "it's " + std::to_string(i),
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
            want.push_back(std::to_string(i) + "|" +
                           (i % 3 == 0 ? std::string("-") : "it's " + std::to_string(i)) + "|" +
                           std::to_string(static_cast<double>(i) / 2) + "|u" + std::to_string(i));
        }
        EXPECT_EQ(got, want) << count << " rows";
        (*tx).exec("DROP TABLE temp.held");
    }
}

} // namespace
} // namespace tarnwick::catalog
