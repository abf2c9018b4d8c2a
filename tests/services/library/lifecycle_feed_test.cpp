// A library's change feed: pages after a cursor and the trim with its watermark.

#include <gtest/gtest.h>

#include "util/service_error_support.hpp"

#include "catalog/reads_fixture.hpp"
#include "services/library/library_events.hpp"
#include "storage/catalog/library_events.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::library {
namespace {

using util::Uuid;
using Kind = util::ServiceError::Kind;
using tarnwick::testing::failure_of;

class FeedTest : public ::testing::Test {
protected:
    FeedTest() {
        state_.db = std::make_shared<storage::Database>(cat_.db());
        state_.services = std::make_shared<services::DomainServices>();
        owner_ = cat_.account("ann");
        library_ = cat_.library("One", owner_);
    }

    // Appends events changed at the given times; answers their cursors.
    std::vector<std::int64_t> events(const Uuid& library, const std::vector<std::int64_t>& times) {
        std::vector<std::int64_t> cursors;
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        for (const auto at : times) {
            storage::catalog::record_library_event(*tx, library, "track", Uuid::v4(), "upsert",
                                                   "{\"n\":1}", at, std::nullopt);
            cursors.push_back(tx->last_insert_rowid());
        }
        tx.commit();
        return cursors;
    }

    void ack(const Uuid& device_owner, std::int64_t cursor) {
        const Uuid device = Uuid::v4();
        cat_.exec("INSERT INTO device (id, user_id, name, created_at, last_seen_at) VALUES "
                  "(?, ?, 'phone', 1, 1)",
                  {device.to_string(), device_owner.to_string()});
        cat_.exec("INSERT INTO library_event_ack (library_id, device_id, cursor, "
                  "acknowledged_at) VALUES (?, ?, ?, 1)",
                  {library_.to_string(), device.to_string(), std::to_string(cursor)});
    }

    reads_test::Catalogue cat_;
    services::ServiceState state_;
    Uuid owner_;
    Uuid library_;
};

TEST_F(FeedTest, PagesAreBoundedAndProbeForMore) {
    struct Bad {
        std::int64_t after;
        std::int64_t limit;
    };
    for (const auto& bad : {Bad{-1, 10}, Bad{0, 0}, Bad{0, 501}}) {
        EXPECT_EQ(
            failure_of([&] { read_page(cat_.db(), owner_, Uuid::v4(), bad.after, bad.limit); }),
            Kind::Invalid);
    }
    const auto empty = read_page(cat_.db(), owner_, library_, 0, 500);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(empty.next_cursor, 0);
    EXPECT_FALSE(empty.has_more);
    EXPECT_EQ(empty.purged_through, 0);

    const Uuid stranger = cat_.account("sam");
    EXPECT_EQ(failure_of([&] { read_page(cat_.db(), stranger, library_, 0, 1); }), Kind::NotFound);
    EXPECT_EQ(failure_of([&] { read_page(cat_.db(), owner_, Uuid::v4(), 0, 1); }), Kind::NotFound);

    const auto cursors = events(library_, {1, 2, 3});
    const auto two = read_page(cat_.db(), owner_, library_, 0, 2);
    ASSERT_EQ(two.events.size(), 2u);
    EXPECT_TRUE(two.has_more);
    EXPECT_EQ(two.next_cursor, cursors[1]);
    EXPECT_EQ(two.events[0].payload.at("n").as_int64(), 1);
    const auto rest = read_page(cat_.db(), owner_, library_, cursors[0], 2);
    EXPECT_EQ(rest.events.size(), 2u);
    EXPECT_FALSE(rest.has_more);
    EXPECT_EQ(rest.next_cursor, cursors[2]);
}

TEST_F(FeedTest, TrimKeepsTheNewestAndRaisesTheWatermark) {
    state_.services->library_event_retention_days = 0;
    state_.services->library_event_retention_min = 2;
    const auto cursors = events(library_, {1, 2, 3, 4, 5});
    const Uuid other = cat_.library("Two", owner_);
    events(other, {1, 2});   // no more than the newest two: nothing goes
    ack(owner_, 0);          // at the old watermark: sent back
    ack(owner_, cursors[1]); // below the new one: sent back
    ack(owner_, cursors[2]); // at the new one: has everything that went

    const auto summary = trim_feeds(state_, 1'000'000);
    EXPECT_EQ(summary.events, 3);
    EXPECT_EQ(summary.libraries, 1);
    EXPECT_EQ(summary.devices, 2);
    const auto page = read_page(cat_.db(), owner_, library_, cursors[2], 10);
    EXPECT_EQ(page.purged_through, cursors[2]);
    EXPECT_EQ(page.events.size(), 2u);
    EXPECT_EQ(failure_of([&] { read_page(cat_.db(), owner_, library_, cursors[2] - 1, 10); }),
              Kind::Conflict);
    EXPECT_EQ(failure_of([&] { read_page(cat_.db(), owner_, library_, 0, 10); }), Kind::Conflict);

    // Nothing more to trim: the watermark stays; young events never go.
    const auto again = trim_feeds(state_, 1'000'000);
    EXPECT_EQ(again.events + again.libraries + again.devices, 0);
    state_.services->library_event_retention_days = 30;
    state_.services->library_event_retention_min = 0;
    EXPECT_EQ(trim_feeds(state_, 5).events, 0);
    EXPECT_EQ(read_page(cat_.db(), owner_, library_, cursors[2], 10).purged_through, cursors[2]);
}

} // namespace
} // namespace tarnwick::services::library
