// The retention sweep: purge pass past the retention, deletion pass past the grace window, and
// libraries whose maintenance lock is held left alone.

#include <gtest/gtest.h>

#include "library/lifecycle/lifecycle_support.hpp"
#include "library/lifecycle/retention.hpp"

namespace tarnwick::lifecycle_test {
namespace {

using std::chrono::hours;

constexpr std::int64_t day = 86'400'000;
constexpr std::int64_t hour = 3'600'000;
const services::Millis thirty_days = std::chrono::duration_cast<services::Millis>(hours(720));
const services::Millis kWeek = std::chrono::duration_cast<services::Millis>(hours(168));

class RetentionTest : public LifecycleTest {
protected:
    std::vector<std::string> audits() {
        std::vector<std::string> out;
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare("SELECT COALESCE(actor_user_id, '-') || ' ' || details_json "
                                  "FROM audit_event WHERE kind = 'library.tracks_purged' ORDER "
                                  "BY id");
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    }
};

TEST_F(RetentionTest, MissingTrackIsPurgedThenDeletedAfterTheWindowWithoutASecondAudit) {
    const std::int64_t t0 = 1'800'000'000'000;
    const Uuid old = missing("old", t0);
    const Uuid young = missing("young", t0 + 2 * day);
    const Uuid fan = cat_.account("fan");
    cat_.star(fan, "track", old, 1);

    library::lifecycle::sweep_once(state_, thirty_days, kWeek, t0 + 31 * day);
    EXPECT_EQ(count("SELECT purged_at FROM track WHERE id = ?", {old.to_string()}), t0 + 31 * day);
    EXPECT_EQ(count("SELECT purged_at IS NULL FROM track WHERE id = ?", {young.to_string()}), 1);
    EXPECT_EQ(audits(), std::vector<std::string>{"- {\"retention\":true,\"tracks\":1}"});

    // One hour short of the window: nothing goes; at the window: deleted, no new audit.
    library::lifecycle::sweep_once(state_, std::nullopt, kWeek, t0 + 31 * day + 167 * hour);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE id = ?", {old.to_string()}), 1);
    library::lifecycle::sweep_once(state_, std::nullopt, kWeek, t0 + 31 * day + 168 * hour);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE id = ?", {old.to_string()}), 0);
    EXPECT_EQ(audits().size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_type = 'favorite' AND "
                    "action = 'delete' AND user_id = ?",
                    {fan.to_string()}),
              1);
}

TEST_F(RetentionTest, ZeroGraceDeletesAtOnceWithAnAuditAndHeldLibrariesAreSkipped) {
    const std::int64_t now = 1'800'000'000'000;
    missing("old", std::nullopt); // judged by updated_at
    const Uuid busy = cat_.library("Busy", owner_);
    missing("busy old", 1, std::nullopt, &busy);
    {
        auto held = state_.scanner->try_library_lock(busy);
        ASSERT_TRUE(held);
        library::lifecycle::sweep_once(state_, thirty_days, services::Millis{0}, now);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE library_id = ?", {library_.to_string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE library_id = ?", {busy.to_string()}), 1);
    EXPECT_EQ(audits(), std::vector<std::string>{"- {\"retention\":true,\"tracks\":1}"});
    // Without a retention only the deletion pass runs: an unpurged missing track stays.
    library::lifecycle::sweep_once(state_, std::nullopt, services::Millis{0}, now);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE library_id = ?", {busy.to_string()}), 1);
}

} // namespace
} // namespace tarnwick::lifecycle_test
