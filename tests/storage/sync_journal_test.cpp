// The sync journal: the intent fingerprint, claims, replays and refusals, and the signals.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>

#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "storage/sync/sync_journal.hpp"
#include "storage/sync/sync_signals.hpp"

namespace tarnwick::storage::sync {
namespace {

using util::Uuid;

std::string hex(const Fingerprint& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

Fingerprint hash_of(std::string_view op, std::string_view key, std::string_view payload) {
    return intent_hash(op, key, boost::json::parse(payload));
}

TEST(SyncIntent, CanonicalTextAndFingerprintMatchAnIndependentDigest) {
    // Members out of order, a control character, a solidus, a non-ASCII character and a zero
    // float: the digest was taken with b3sum over the context and the length-prefixed parts.
    const auto payload =
        boost::json::parse("{\"z\":null,\"b\":\"x\\u001F/\\u00e9\",\"a\":[1,2.5,0.0]}");
    EXPECT_EQ(canonical_json(payload),
              "{\"a\":[1,2.5,0.0],\"b\":\"x\\u001f/\xc3\xa9\",\"z\":null}");
    EXPECT_EQ(hex(intent_hash("unstar", "track:00000000-0000-4000-8000-00000000000a", payload)),
              "72f63c51ddaaadb305831e9ecab1bdf0d83b4dc097f84b7535d23e38fa5e60e1");
}

TEST(SyncIntent, FingerprintEqualityFollowsTheIntent) {
    struct Case {
        const char* what;
        Fingerprint a;
        Fingerprint b;
        bool equal;
    };
    const Case cases[] = {
        {"member order at depth",
         hash_of("save", "k", R"({"a":{"y":1,"x":[{"q":1,"p":2}]},"b":2})"),
         hash_of("save", "k", R"({"b":2,"a":{"x":[{"p":2,"q":1}],"y":1}})"), true},
        {"array order", hash_of("save", "k", "[1,2]"), hash_of("save", "k", "[2,1]"), false},
        {"integer and float", hash_of("save", "k", "{\"n\":1}"),
         hash_of("save", "k", "{\"n\":1.0}"), false},
        {"character moved between name and key", hash_of("abc", "def", "{}"),
         hash_of("ab", "cdef", "{}"), false},
        {"another key", hash_of("save", "playlist:1", "{}"), hash_of("save", "playlist:2", "{}"),
         false},
        {"key that is a prefix sorts first", hash_of("s", "k", R"({"ab":1,"a":2})"),
         hash_of("s", "k", R"({"a":2,"ab":1})"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    }
}

class JournalTest : public ::testing::Test {
protected:
    JournalTest() : db_(testing::migrated_database(dir_ / "tarnwick.db")) {
        user_ = account("ann");
        other_ = account("bob");
    }

    Uuid account(const std::string& name) {
        const Uuid id = Uuid::v4();
        db_.acquire()
            ->cached("INSERT INTO account (id, username, password_hash, role, created_at, "
                     "updated_at) VALUES (?, ?, 'x', 'user', 0, 0)")
            .bind(1, id.to_string())
            .bind(2, name)
            .run();
        return id;
    }

    Uuid device(const Uuid& owner, bool revoked = false) {
        const Uuid id = Uuid::v4();
        auto conn = db_.acquire();
        auto stmt = conn->cached("INSERT INTO device (id, user_id, name, created_at, "
                                 "last_seen_at, revoked_at) VALUES (?, ?, 'phone', 0, 0, ?)");
        stmt.bind(1, id.to_string()).bind(2, owner.to_string());
        if (revoked) {
            stmt.bind(3, std::int64_t{5});
        } else {
            stmt.bind_null(3);
        }
        stmt.run();
        return id;
    }

    // One whole writer: claim, append (on a fresh claim), commit.
    Reservation write(const Uuid& user, const Uuid& op, std::string_view payload,
                      std::optional<Uuid> device = {}, SyncEventReceipt* appended = nullptr) {
        const auto value = boost::json::parse(payload);
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        auto reservation =
            reserve_operation(*tx, user, op, device, intent_hash("star", "k", value));
        if (reservation.fresh()) {
            const auto receipt = append_event(
                *tx, {user, op, device, "favorite", entity_, "upsert", value, entity_});
            if (appended != nullptr) {
                *appended = receipt;
            }
        }
        tx.commit();
        return reservation;
    }

    std::int64_t count(const std::string& sql) {
        return db_.acquire()->prepare(sql).scalar_int().value_or(-1);
    }

    testing::TempDir dir_;
    storage::Database db_;
    Uuid user_;
    Uuid other_;
    Uuid entity_ = Uuid::v4();
};

TEST_F(JournalTest, RetryReplaysTheFirstEventAndAnotherIntentIsRefused) {
    const Uuid op = Uuid::v4();
    SyncEventReceipt first;
    ASSERT_TRUE(write(user_, op, R"({"starred":true,"x":1})", {}, &first).fresh());
    EXPECT_FALSE(first.replayed);
    EXPECT_GT(first.cursor, 0);

    const auto again = write(user_, op, R"({"x":1,"starred":true})");
    ASSERT_FALSE(again.fresh());
    EXPECT_TRUE(again.replay->replayed);
    EXPECT_EQ(again.replay->cursor, first.cursor);
    EXPECT_EQ(again.replay->entity_type, "favorite");
    EXPECT_EQ(again.replay->result_entity_id, entity_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);

    try {
        write(user_, op, R"({"starred":false})");
        FAIL() << "a different intent under a used id was accepted";
    } catch (const ReservationError& error) {
        EXPECT_EQ(error.kind(), ReservationError::Kind::IntentMismatch);
        EXPECT_EQ(error.to_service_error().kind(), util::ServiceError::Kind::Conflict);
    }
    // The same id under another account is its own claim.
    EXPECT_TRUE(write(other_, op, R"({"starred":true})").fresh());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 2);
    // The stored event: payload as canonical text, changed_at equal to applied_at.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event e JOIN sync_operation o USING (user_id, "
                    "operation_id) WHERE e.changed_at = o.applied_at AND e.payload_json = "
                    "'{\"starred\":true,\"x\":1}'"),
              1);
}

TEST_F(JournalTest, StoredFingerprintMissingOrClaimIncompleteIsRefused) {
    const Uuid op = Uuid::v4();
    ASSERT_TRUE(write(user_, op, "{}").fresh());
    db_.acquire()->exec("UPDATE sync_operation SET intent_hash = NULL");
    EXPECT_THROW(write(user_, op, "{}"), ReservationError);

    // A claim committed without its event answers as incomplete.
    const Uuid half = Uuid::v4();
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        reserve_operation(*tx, user_, half, std::nullopt, intent_hash("star", "k", {}));
        tx.commit();
    }
    try {
        write(user_, half, "null");
        FAIL() << "an incomplete operation was accepted";
    } catch (const storage::Error& error) {
        EXPECT_STREQ(error.what(), "sync operation is incomplete");
    }
}

TEST_F(JournalTest, BadOriginDeviceWritesNothingAndRollbackFreesTheId) {
    const Uuid revoked = device(user_, true);
    const Uuid foreign = device(other_);
    for (const Uuid& bad : {revoked, foreign, Uuid::v4()}) {
        try {
            write(user_, Uuid::v4(), "{}", bad);
            FAIL() << "a bad device was accepted";
        } catch (const ReservationError& error) {
            EXPECT_EQ(error.kind(), ReservationError::Kind::InvalidOriginDevice);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation"), 0);

    const Uuid op = Uuid::v4();
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        ASSERT_TRUE(
            reserve_operation(*tx, user_, op, std::nullopt, intent_hash("s", "k", {})).fresh());
        // dropped uncommitted
    }
    const Uuid live = device(user_);
    EXPECT_TRUE(write(user_, op, "{}", live).fresh());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE origin_device_id IS NOT NULL"), 1);
    EXPECT_EQ(max_cursor(db_, user_), count("SELECT MAX(cursor) FROM sync_event"));
    EXPECT_EQ(max_cursor(db_, other_), 0);
}

// An account's journal deleted a few entries a transaction, as its account's deletion runs it:
// after every batch, what is left is the account's newest events, each with its operation (a
// replay of one still answers as the first request did), and another account's journal is
// untouched; an operation claimed but never applied goes once no event is left.
TEST_F(JournalTest, AnAccountsJournalGoesOldestFirstLeavingItsNewestPartWholeAfterEachBatch) {
    std::vector<std::pair<Uuid, std::int64_t>> written; // the account's operations and cursors
    for (int i = 0; i < 10; ++i) {
        SyncEventReceipt receipt;
        const Uuid op = Uuid::v4();
        ASSERT_TRUE(write(user_, op, "{}", {}, &receipt).fresh());
        written.emplace_back(op, receipt.cursor);
        if (i % 3 == 0) {
            ASSERT_TRUE(write(other_, Uuid::v4(), "{}").fresh());
        }
    }
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        reserve_operation(*tx, user_, Uuid::v4(), std::nullopt, intent_hash("star", "k", {}));
        tx.commit();
    }
    const std::int64_t others =
        count("SELECT COUNT(*) FROM sync_event WHERE user_id <> '" + user_.to_string() + "'");
    const std::string mine = "'" + user_.to_string() + "'";
    std::int64_t deleted = 0;
    for (std::int64_t taken = 3; taken == 3;) {
        {
            auto guard = storage::write_lock(db_);
            auto tx = storage::begin_immediate(db_);
            taken = delete_oldest_entries(*tx, user_, 3);
            tx.commit();
        }
        deleted += taken;
        const std::size_t events_left = written.size() - std::min<std::size_t>(deleted, 10);
        // The oldest are gone: the smallest cursor left is the first of the newest part.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE user_id = " + mine),
                  static_cast<std::int64_t>(events_left));
        if (events_left > 0) {
            EXPECT_EQ(count("SELECT MIN(cursor) FROM sync_event WHERE user_id = " + mine),
                      written[written.size() - events_left].second);
            // The newest operation still replays to its event.
            const auto replay = write(user_, written.back().first, "{}");
            ASSERT_FALSE(replay.fresh());
            EXPECT_EQ(replay.replay->cursor, written.back().second);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation o WHERE o.applied_at IS NOT NULL "
                        "AND NOT EXISTS (SELECT 1 FROM sync_event e WHERE e.cursor = "
                        "o.event_cursor)"),
                  0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE user_id <> " + mine), others);
    }
    EXPECT_EQ(deleted, 11);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation WHERE user_id = " + mine), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_operation WHERE user_id <> " + mine), others);
}

TEST(SyncSignals, LaggingReceiverLearnsWhatItMissedAndReplaysAreSilent) {
    SyncNotices notices;
    const Uuid account = Uuid::v4();
    publish_signal(&notices, account, {"favorite", Uuid::v4(), 1, {}, false}); // nobody listens
    auto receiver = notices.subscribe();
    publish_signal(&notices, account, {"favorite", Uuid::v4(), 2, {}, true}); // a replay
    for (std::int64_t cursor = 1; cursor <= 300; ++cursor) {
        publish_signal(&notices, account, {"favorite", Uuid::v4(), cursor, {}, false});
    }
    const auto first = receiver.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(receiver.lagged(), 44u);
    EXPECT_EQ(first->cursor, 45);
    EXPECT_EQ(first->account_id, account);
}

} // namespace
} // namespace tarnwick::storage::sync
