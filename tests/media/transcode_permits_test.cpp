#include "media/transcode_permits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::media {
namespace {

TEST(TranscodePermits, AnAccountAtItsLimitIsRefusedWhileOthersStillGetSlots) {
    util::Semaphore global(3);
    UserPermits users(2);
    const auto alice = util::Uuid::v4();
    const auto bob = util::Uuid::v4();
    EXPECT_EQ(users.of(alice), users.of(alice)); // one semaphore per account

    std::vector<TranscodePermits> held;
    for (int i = 0; i < 2; ++i) {
        auto pair = acquire_permits(global, users, alice);
        ASSERT_TRUE(pair);
        held.push_back(std::move(*pair));
    }
    EXPECT_FALSE(acquire_permits(global, users, alice));
    EXPECT_EQ(global.available(), 1u); // the refusal gave its global permit back
    auto bobs = acquire_permits(global, users, bob);
    ASSERT_TRUE(bobs);
    EXPECT_FALSE(acquire_permits(global, users, bob)); // now the global limit refuses
    EXPECT_EQ(users.of(bob)->available(), 1u);

    held.clear();
    EXPECT_EQ(global.available(), 2u);
    EXPECT_EQ(users.of(alice)->available(), 2u);
}

} // namespace
} // namespace tarnwick::media
