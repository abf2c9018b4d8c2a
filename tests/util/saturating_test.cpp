#include "util/saturating.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick::util;

// Each operation at and past both ends of its type, and in between, where it is plain arithmetic.
TEST(Saturating, ClampsAtTheEndsAndIsPlainInBetween) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto umax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::int64_t got;
        std::int64_t want;
    };
    const Case cases[] = {
        {saturating_add(std::int64_t{2}, std::int64_t{3}), 5},
        {saturating_add(max, std::int64_t{1}), max},
        {saturating_add(min, std::int64_t{-1}), min},
        {saturating_add(max, min), -1},
        {saturating_sub(std::int64_t{2}, std::int64_t{3}), -1},
        {saturating_sub(min, std::int64_t{1}), min},
        {saturating_sub(max, std::int64_t{-1}), max},
        {saturating_sub(std::int64_t{0}, min), max},
        {saturating_mul(std::int64_t{-4}, std::int64_t{5}), -20},
        {saturating_mul(max, std::int64_t{2}), max},
        {saturating_mul(min, std::int64_t{2}), min},
        {saturating_mul(min, std::int64_t{-1}), max},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
    EXPECT_EQ(saturating_add(umax, std::uint64_t{1}), umax);
    EXPECT_EQ(saturating_add(std::uint64_t{1}, std::uint64_t{2}), 3u);
    EXPECT_EQ(saturating_mul(umax / 2, std::uint64_t{3}), umax);
    EXPECT_EQ(saturating_mul(std::uint64_t{0}, umax), 0u);
    static_assert(saturating_add(max, std::int64_t{5}) == max); // usable in constant expressions
}
