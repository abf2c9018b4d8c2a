#include "media/transcode_filling.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::media {
namespace {

TEST(CacheFillGuard, OneFillPerKeyUntilItsGuardIsDropped) {
    auto filling = FillingKeys::create();
    std::optional<CacheFillGuard> first = filling->try_acquire("k1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(filling->try_acquire("k1"));
    auto other = filling->try_acquire("k2");
    ASSERT_TRUE(other);

    // Moved into the task that runs the fill: only the last holder releases the key.
    std::vector<CacheFillGuard> task;
    task.push_back(std::move(*first));
    first.reset();
    EXPECT_TRUE(filling->held("k1"));
    task.clear();
    EXPECT_FALSE(filling->held("k1"));
    EXPECT_TRUE(filling->held("k2"));
    EXPECT_TRUE(filling->try_acquire("k1"));
}

TEST(CacheFillGuard, KeepsTheSetAliveAfterItsOwnerHasGone) {
    auto filling = FillingKeys::create();
    auto guard = filling->try_acquire("k");
    ASSERT_TRUE(guard);
    std::weak_ptr<FillingKeys> watch = filling;
    filling.reset();
    EXPECT_FALSE(watch.expired());
    guard.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace tarnwick::media
