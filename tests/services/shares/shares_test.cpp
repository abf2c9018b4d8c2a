#include "services/shares/shares.hpp"

#include "auth/instance_key.hpp"
#include "catalog/reads_fixture.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tarnwick::services::shares {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using testing::failure_of;
using util::Uuid;

std::shared_ptr<const auth::InstanceKey> key_of(std::uint8_t first) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return std::make_shared<const auth::InstanceKey>(std::span<const std::uint8_t, 32>(bytes));
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(ShareToken, IsAFixedFunctionOfKeyAndId) {
    // Worked out with b3sum --keyed over the label, a NUL and the id's bytes.
    const auto key = key_of(0);
    const auto id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    const std::string token = share_token(*key, id);
    EXPECT_EQ(token, "tws_Tgj3-TCdLvRjFSvwAg7tkqrcayL95_xL4NG774kk5rQ");
    EXPECT_EQ(token.size(), kTokenLength);
    EXPECT_EQ(hex(token_hash(token)),
              "f61cb6f7ebc4e5eeaaabaf96eb583102115826efa86511b59cdd8696199b1ea4");
    // Another key or another id gives another token.
    EXPECT_NE(share_token(*key_of(1), id), token);
    EXPECT_NE(share_token(*key, *Uuid::parse("00000000-0000-4000-8000-000000000002")), token);
}

// Alice's library holds a, b and c; Bob has a library of his own with z.
class Shares : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        a = cat.track(library, TrackSpec{.title = "A"});
        b = cat.track(library, TrackSpec{.title = "B"});
        c = cat.track(library, TrackSpec{.title = "C"});
        z = cat.track(cat.library("Bob's", bob), TrackSpec{.title = "Z"});
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.instance_key = key_of(7);
    }

    user_data::Operation op(const Uuid& account, Uuid id = Uuid::v4()) {
        return user_data::Operation{account, id, std::nullopt};
    }

    storage::rows::ShareRecord make(std::vector<Uuid> tracks,
                                    std::optional<std::int64_t> max_visits = {},
                                    Uuid operation = Uuid::v4()) {
        return new_share(state, op(alice, operation), tracks, std::string("d"), std::nullopt,
                         max_visits);
    }

    std::int64_t count(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }
    std::string text(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_text().value_or("");
    }

    static std::vector<Uuid> ids(const storage::rows::ShareRecord& record) {
        std::vector<Uuid> out;
        for (const auto& song : record.songs) {
            out.push_back(song.id);
        }
        return out;
    }

    Catalogue cat;
    services::ServiceState state;
    Uuid alice, bob, library, a, b, c, z;
};

TEST_F(Shares, CreationStoresTheDigestAndTheTracksInOrderWithRepeats) {
    const storage::rows::ShareRecord made = make({a, a, b}, 3);
    ASSERT_TRUE(made.token);
    EXPECT_EQ(*made.token, share_token(*state.instance_key, made.id));
    EXPECT_EQ(made.owner_user_id, alice);
    EXPECT_EQ(ids(made), (std::vector<Uuid>{a, a, b}));
    EXPECT_EQ(made.visit_count, 0);
    EXPECT_EQ(made.max_visits, 3);
    EXPECT_EQ(text("SELECT lower(hex(token_hash)) FROM share"), hex(token_hash(*made.token)));
    EXPECT_EQ(text("SELECT group_concat(track_id || ':' || position, ',') FROM (SELECT * FROM "
                   "share_track ORDER BY position)"),
              a.to_string() + ":0," + a.to_string() + ":1," + b.to_string() + ":2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_type='share' AND "
                    "action='upsert'"),
              1);
    // The journal keeps its payloads with sorted members.
    EXPECT_EQ(text("SELECT payload_json FROM sync_event"),
              R"({"description":"d","expires_at":null,"id":")" + made.id.to_string() +
                  R"(","max_visits":3,"track_ids":[")" + a.to_string() + R"(",")" + a.to_string() +
                  R"(",")" + b.to_string() + R"("]})");
    // Nothing anywhere holds the token itself.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE payload_json LIKE '%tws_%'"), 0);
}

TEST_F(Shares, CreationRefusesBadCountsCapsAndTracks) {
    const std::vector<Uuid> four_hundred(400, a);
    const std::vector<Uuid> too_many(401, a);
    const struct {
        std::vector<Uuid> tracks;
        std::optional<std::int64_t> max_visits;
        std::optional<util::ServiceError::Kind> failure;
    } cases[] = {
        {{}, std::nullopt, util::ServiceError::Kind::Invalid},
        {too_many, std::nullopt, util::ServiceError::Kind::Invalid},
        {four_hundred, std::nullopt, std::nullopt},
        {{a}, 0, util::ServiceError::Kind::Invalid},
        {{a}, -1, util::ServiceError::Kind::Invalid},
        {{a}, 1, std::nullopt},
        {{a, z}, std::nullopt, util::ServiceError::Kind::NotFound},
        {{Uuid::v4()}, std::nullopt, util::ServiceError::Kind::NotFound},
    };
    std::int64_t stored = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { make(c.tracks, c.max_visits); }), c.failure) << c.tracks.size();
        stored += c.failure ? 0 : 1;
    }
    // A refusal stores nothing, not even its operation id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), stored);
}

TEST_F(Shares, AReplayAnswersTheShareAsItIsWithTheSameToken) {
    const Uuid operation = Uuid::v4();
    const storage::rows::ShareRecord first = make({a, b}, std::nullopt, operation);
    amend_share(state, op(alice), first.id, ShareChange{.description = "later"});
    const storage::rows::ShareRecord again = make({a, b}, std::nullopt, operation);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.token, first.token);
    EXPECT_EQ(again.description, "later");
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE entity_type='share'"), 2);
    // The same operation id with another payload conflicts; once the share is gone, a replay
    // finds nothing.
    EXPECT_EQ(failure_of([&] { make({b}, std::nullopt, operation); }),
              util::ServiceError::Kind::Conflict);
    remove_share(state, op(alice), first.id);
    EXPECT_EQ(failure_of([&] {
                  make({a, b}, std::nullopt, operation);
              }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(Shares, AmendmentTakesValuesAndClearFlagsWin) {
    const storage::rows::ShareRecord made =
        new_share(state, op(alice), std::vector<Uuid>{a}, std::string("d"), std::int64_t{5000},
                  std::int64_t{4});
    // Each change is set on a default one: GCC reads the optionals of a table of designated
    // initialisers as maybe uninitialized.
    const struct {
        void (*set)(ShareChange&);
        std::optional<std::string> description;
        std::optional<std::int64_t> expires_at;
        std::optional<std::int64_t> max_visits;
    } steps[] = {
        {[](ShareChange&) {}, "d", 5000, 4},
        {[](ShareChange& c) {
             c.description = "e";
             c.expires_at = 6000;
         },
         "e", 6000, 4},
        {[](ShareChange& c) {
             c.expires_at = 7000;
             c.clear_expires_at = true;
         },
         "e", std::nullopt, 4},
        {[](ShareChange& c) {
             c.max_visits = 9;
             c.clear_description = true;
         },
         std::nullopt, std::nullopt, 9},
        {[](ShareChange& c) { c.clear_max_visits = true; }, std::nullopt, std::nullopt,
         std::nullopt},
    };
    std::int64_t events = 1;
    for (const auto& step : steps) {
        cat.exec("UPDATE share SET updated_at = 1");
        ShareChange change;
        step.set(change);
        const storage::rows::ShareRecord amended = amend_share(state, op(alice), made.id, change);
        EXPECT_EQ(amended.description, step.description);
        EXPECT_EQ(amended.expires_at, step.expires_at);
        EXPECT_EQ(amended.max_visits, step.max_visits);
        EXPECT_FALSE(amended.token);
        // Even an empty change rewrites the change time and journals.
        EXPECT_GT(count("SELECT updated_at FROM share"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), ++events);
    }
    EXPECT_EQ(text("SELECT payload_json FROM sync_event ORDER BY cursor DESC LIMIT 1"),
              R"({"description":null,"expires_at":null,"id":")" + made.id.to_string() +
                  R"(","max_visits":null})");
    EXPECT_EQ(
        failure_of([&] { amend_share(state, op(alice), made.id, ShareChange{.max_visits = 0}); }),
        util::ServiceError::Kind::Invalid);
    // Another account's share, or none, is not found and stays as it was.
    EXPECT_EQ(failure_of([&] {
                  amend_share(state, op(bob), made.id, ShareChange{.clear_description = true});
              }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(failure_of([&] { remove_share(state, op(bob), made.id); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM share"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), events);
}

TEST_F(Shares, RemovalReplaysAndLeavesNothingBehind) {
    const storage::rows::ShareRecord made = make({a, b});
    const Uuid operation = Uuid::v4();
    remove_share(state, op(alice, operation), made.id);
    remove_share(state, op(alice, operation), made.id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM share_track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE action='delete'"), 1);
    EXPECT_EQ(failure_of([&] { remove_share(state, op(alice), made.id); }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(Shares, ListingSkipsTracksTheOwnerCannotPlayAndKeepsPositions) {
    const storage::rows::ShareRecord older = make({a, b, c});
    cat.exec("UPDATE share SET created_at = 1");
    const storage::rows::ShareRecord newer = make({c});
    cat.set_available(b, false);
    auto listed = list_shares(state, alice);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, newer.id);
    EXPECT_EQ(ids(listed[1]), (std::vector<Uuid>{a, c}));
    EXPECT_FALSE(listed[0].token);
    EXPECT_EQ(listed[1].owner_user_id, alice);
    cat.set_available(b, true);
    EXPECT_EQ(ids(list_shares(state, alice)[1]), (std::vector<Uuid>{a, b, c}));
    EXPECT_TRUE(list_shares(state, bob).empty());
    EXPECT_EQ(older.id, listed[1].id);
}

TEST_F(Shares, TheKeyChangeRewritesEveryDigest) {
    const storage::rows::ShareRecord first = make({a});
    const storage::rows::ShareRecord second = make({b});
    const auto next = key_of(100);
    {
        auto conn = cat.db().acquire();
        EXPECT_EQ(rewrite_token_hashes(*conn, *next), 2);
    }
    auto conn = cat.db().acquire();
    const std::int64_t now = util::now_millis();
    EXPECT_FALSE(share_is_open(*conn, token_hash(*first.token), now));
    EXPECT_TRUE(share_is_open(*conn, token_hash(share_token(*next, first.id)), now));
    EXPECT_TRUE(share_is_open(*conn, token_hash(share_token(*next, second.id)), now));
}

TEST_F(Shares, AVisitCountsOnlyWhileTheShareIsOpen) {
    const storage::rows::ShareRecord made = make({a}, 2);
    const auto hash = token_hash(*made.token);
    auto conn = cat.db().acquire();
    const std::int64_t now = util::now_millis();
    ASSERT_TRUE(record_visit(*conn, hash, now));
    const auto second = record_visit(*conn, hash, now);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->visit_count, 2);
    EXPECT_EQ(second->owner_user_id, alice.to_string());
    EXPECT_FALSE(record_visit(*conn, hash, now));
    EXPECT_FALSE(share_is_open(*conn, hash, now));
    // The pass lookup ignores the cap but not the expiry, the owner or the track.
    EXPECT_TRUE(visit_owner(*conn, hash, made.id, now, a));
    EXPECT_FALSE(visit_owner(*conn, hash, made.id, now, b));
    conn->exec("UPDATE share SET max_visits = NULL, expires_at = " + std::to_string(now));
    EXPECT_FALSE(record_visit(*conn, hash, now));
    EXPECT_FALSE(visit_owner(*conn, hash, made.id, now, a));
    EXPECT_TRUE(record_visit(*conn, hash, now - 1));
    conn->exec("UPDATE share SET expires_at = NULL; UPDATE account SET disabled = 1 WHERE "
               "username = 'alice'");
    EXPECT_FALSE(record_visit(*conn, hash, now));
    EXPECT_FALSE(visit_owner(*conn, hash, made.id, now, a));
    EXPECT_EQ(count("SELECT visit_count FROM share"), 3);
}

// The origin a link is built on without a public address: only a valid host with an optional
// valid port; anything else leaves the relative path.
TEST(ShareOrigin, OnlyAValidHostAndPortMakeAnOrigin) {
    const std::pair<const char*, const char*> good[] = {
        {"tw.test", "http://tw.test"},
        {"music.example.org:4533", "http://music.example.org:4533"},
        {"192.168.1.20:4533", "http://192.168.1.20:4533"},
        {"localhost", "http://localhost"},
        {"[::1]:4533", "http://[::1]:4533"},
        {"[fd00::20]", "http://[fd00::20]"},
        {"a-b.c:65535", "http://a-b.c:65535"},
        {"x:1", "http://x:1"},
    };
    for (const auto& [host, origin] : good) {
        EXPECT_EQ(request_origin("http", host), origin) << host;
    }
    EXPECT_EQ(request_origin("https", "tw.test:8443"), "https://tw.test:8443");
    for (const char* bad : {"",
                            "tw test",
                            "tw.test:",
                            "tw.test:0",
                            "tw.test:65536",
                            "tw.test:123456",
                            "tw.test:+80",
                            "tw.test:80:80",
                            "evil.example/path",
                            "evil.example?x",
                            "evil.example#x",
                            "user@evil.example",
                            "tw..test",
                            ".tw.test",
                            "tw.test.",
                            "-tw.test",
                            "tw-.test",
                            "[::1",
                            "[::1]x",
                            "[::1]:",
                            "[zz::1]",
                            "[192.168.1.1]",
                            "::1",
                            "tw.test\r\nx: y",
                            "t\xc3\xa9st.example",
                            "tw_test"}) {
        EXPECT_EQ(request_origin("http", bad), std::nullopt) << bad;
    }
    EXPECT_EQ(request_origin("http", std::string(64, 'a') + ".test"), std::nullopt);
    EXPECT_EQ(request_origin("http", std::nullopt), std::nullopt);
    EXPECT_EQ(request_origin("ftp", "tw.test"), std::nullopt);
}

} // namespace
} // namespace tarnwick::services::shares
