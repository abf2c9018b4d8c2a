// The order in which an account's deletion takes its plays, a window of its oldest at a time: in
// their tracks' order when the account's plays were written together, in row id order when they
// are few among everyone's; plays the window holds that went meanwhile never end it early; and
// the references to its plays go with them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/accounts/accounts.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick {
namespace {

constexpr const char* kMe = "a0000000-0000-4000-8000-000000000001";
constexpr const char* kOther = "a0000000-0000-4000-8000-000000000002";
constexpr int kPlays = 40;

// The track of my n-th play: the tracks' order is not the plays' order.
std::string track_of(int n) {
    const int track = (n * 17) % kPlays;
    return std::string("c0000000-0000-4000-8000-0000000000") + (track < 10 ? "0" : "") +
           std::to_string(track);
}

struct PlayWindowFixture {
    storage::testing::TempDir dir;
    storage::Database db = storage::testing::migrated_database(dir / "tarnwick.db");

    // My plays, oldest first, each followed by `others_between` plays of the other account.
    explicit PlayWindowFixture(int others_between) {
        auto conn = db.acquire();
        conn->exec(
            std::string("INSERT INTO account (id, username, password_hash, role, created_at, "
                        "updated_at) VALUES ('") +
            kMe + "', 'me', 'x', 'user', 1, 1), ('" + kOther + "', 'other', 'x', 'user', 1, 1)");
        // The plays name no track: which of them go is all that is looked at.
        conn->exec("PRAGMA foreign_keys = OFF");
        for (int n = 0; n < kPlays; ++n) {
            play(*conn, kMe, track_of(n), n);
            for (int k = 0; k < others_between; ++k) {
                play(*conn, kOther, track_of(k), n);
            }
        }
        conn->exec("PRAGMA foreign_keys = ON");
    }

    static void play(storage::Connection& conn, const char* user, const std::string& track,
                     int at) {
        conn.cached("INSERT INTO play_event (user_id, track_id, submission, played_at) VALUES "
                    "(?, ?, 0, ?)")
            .bind(1, user)
            .bind(2, track)
            .bind(3, static_cast<std::int64_t>(at))
            .run();
    }

    std::vector<std::string> my_tracks_left() const {
        std::vector<std::string> out;
        auto conn = db.acquire();
        auto stmt = conn->prepare("SELECT track_id FROM play_event WHERE user_id = ? ORDER BY id");
        stmt.bind(1, kMe);
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    }

    std::int64_t count(const char* user) const {
        auto conn = db.acquire();
        auto stmt = conn->prepare("SELECT COUNT(*) FROM play_event WHERE user_id = ?");
        stmt.bind(1, user);
        return stmt.scalar_int().value_or(-1);
    }

    // One step of my deletion in its own transaction, committed unless `keep` is false.
    std::int64_t step(services::accounts::PlayWindow& window, std::int64_t limit,
                      bool keep = true) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const std::int64_t deleted =
            services::accounts::delete_account_rows(*tx, kMe, limit, &window);
        if (keep) {
            tx.commit();
        }
        return deleted;
    }
};

// The plays one step of 10 leaves, for each way the plays lie among everyone's.
TEST(AccountPlayWindow, TakesPlaysWrittenTogetherInTrackOrderAndScatteredOnesOldestFirst) {
    std::vector<std::string> all;
    for (int n = 0; n < kPlays; ++n) {
        all.push_back(track_of(n));
    }
    auto by_track = all;
    std::sort(by_track.begin(), by_track.end());
    const struct {
        const char* name;
        int others_between;
        std::vector<std::string> gone;
    } cases[] = {
        // Row ids 1 to 40: the lowest ten tracks go, wherever their plays are in time.
        {"written together", 0, {by_track.begin(), by_track.begin() + 10}},
        // One in three of the rows their ids span: the oldest ten go.
        {"among others", 2, {all.begin(), all.begin() + 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayWindowFixture f(c.others_between);
        services::accounts::PlayWindow window;
        EXPECT_EQ(f.step(window, 10), 10);
        std::vector<std::string> expected;
        for (const auto& track : all) {
            if (std::find(c.gone.begin(), c.gone.end(), track) == c.gone.end()) {
                expected.push_back(track);
            }
        }
        EXPECT_EQ(f.my_tracks_left(), expected);
        EXPECT_EQ(f.count(kOther), kPlays * c.others_between);
    }
}

// Plays of the window deleted by another writer, or taken by a step that rolled back, are passed
// over: each step still deletes as many as it asks while plays are left, a play reported meanwhile
// goes too, and the step that finds none left says so.
TEST(AccountPlayWindow, PlaysGoneFromTheWindowNeverEndTheDeletionEarly) {
    PlayWindowFixture f(0);
    services::accounts::PlayWindow window;
    ASSERT_EQ(f.step(window, 5), 5);
    // The next five the window holds go behind its back.
    f.db.acquire()->exec("DELETE FROM play_event WHERE id IN (SELECT id FROM play_event WHERE "
                         "user_id = '" +
                         std::string(kMe) + "' ORDER BY track_id LIMIT 5)");
    EXPECT_EQ(f.step(window, 5), 5);
    EXPECT_EQ(f.count(kMe), kPlays - 15);
    EXPECT_EQ(f.step(window, 5, false), 5); // rolled back: those five stay
    EXPECT_EQ(f.count(kMe), kPlays - 15);
    {
        auto conn = f.db.acquire();
        conn->exec("PRAGMA foreign_keys = OFF");
        PlayWindowFixture::play(*conn, kMe, track_of(0), 1000);
        conn->exec("PRAGMA foreign_keys = ON");
    }
    std::int64_t steps = 0;
    while (f.step(window, 5) == 5) {
        ASSERT_LT(++steps, kPlays) << "the deletion does not end";
    }
    EXPECT_EQ(f.count(kMe), 0);
}

// The deletion's batches run with the connection's foreign keys off, so the scrobble outbox's
// references to the plays it deletes are let go of by the steps themselves, as the key's action
// would: none is left dangling, another account's stays, and the connection given back has its
// foreign keys and triggers on again.
TEST(AccountPlayWindow, TheOutboxLetsGoOfTheDeletedPlaysAndKeepsTheOthers) {
    PlayWindowFixture f(1);
    auto conn = f.db.acquire();
    conn->exec(std::string("INSERT INTO scrobble_link (id, user_id, provider, status, "
                           "credential_nonce, credential_ciphertext, created_at, updated_at) "
                           "VALUES ('l1', '") +
               kMe + "', 'maloja', 'active', zeroblob(12), x'00', 1, 1), ('l2', '" + kOther +
               "', 'maloja', 'active', zeroblob(12), x'00', 1, 1)");
    // Two of my plays (the oldest and the newest) and one of the other account's are in the
    // outbox.
    conn->exec(std::string("INSERT INTO scrobble_outbox (public_id, link_id, play_event_id, "
                           "played_at, title, artists_json, state, next_attempt_at, created_at, "
                           "updated_at) SELECT 'p' || id, CASE user_id WHEN '") +
               kMe +
               "' THEN 'l1' ELSE 'l2' END, id, played_at, 't', '[]', 'sent', 0, 1, 1 FROM "
               "play_event WHERE id IN (SELECT min(id) FROM play_event GROUP BY user_id UNION "
               "SELECT max(id) FROM play_event WHERE user_id = '" +
               kMe + "')");
    ASSERT_EQ(conn->prepare("SELECT COUNT(*) FROM scrobble_outbox").scalar_int(), 3);
    conn = {};
    EXPECT_FALSE(services::accounts::finish_account_deletion(f.db, kMe)); // nothing pending
    EXPECT_EQ(f.count(kMe), 0);
    EXPECT_EQ(f.count(kOther), kPlays);
    conn = f.db.acquire();
    EXPECT_EQ(conn->prepare("SELECT COUNT(*) FROM scrobble_outbox WHERE play_event_id IS NULL AND "
                            "link_id = 'l1'")
                  .scalar_int(),
              2);
    EXPECT_EQ(conn->prepare("SELECT COUNT(*) FROM scrobble_outbox o JOIN play_event e ON e.id = "
                            "o.play_event_id WHERE o.link_id = 'l2' AND e.user_id = ?")
                  .bind(1, kOther)
                  .scalar_int(),
              1);
    EXPECT_FALSE(conn->prepare("SELECT 1 FROM pragma_foreign_key_check('scrobble_outbox')").step());
    EXPECT_EQ(conn->prepare("PRAGMA foreign_keys").scalar_int(), 1);
}

} // namespace
} // namespace tarnwick
