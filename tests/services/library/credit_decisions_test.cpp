// Credit decisions on a catalogue applied through the real writer: the candidates and their
// order, a split and its removal end to end (events, the star and rating move, the journal and
// its announcements), a failure before the commit leaving nothing, and the refusals.
#include "services/library/credit_decisions.hpp"

#include "catalog/catalog_test_support.hpp"
#include "catalog/derivations.hpp"
#include "services/service_state.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick::services::library {
namespace {

using catalog::testing::track_named;
using Lines = std::vector<std::string>;
using util::Uuid;

const Uuid kOwner = *Uuid::parse("00000000-0000-4000-8000-000000000001");
const Uuid kBob = *Uuid::parse("00000000-0000-4000-8000-000000000002");
const Uuid kLisa = *Uuid::parse("00000000-0000-4000-8000-000000000003");

class CreditDecisions : public catalog::testing::CatalogTest {
protected:
    CreditDecisions() {
        exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
             "VALUES ('" +
             kBob.to_string() + "', 'bob', 'x', 'user', 0, 0), ('" + kLisa.to_string() +
             "', 'lisa', 'x', 'user', 0, 0)");
        exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
             library_.to_string() + "', '" + kBob.to_string() + "', 'manager', 0), ('" +
             library_.to_string() + "', '" + kLisa.to_string() + "', 'listener', 0)");
        state.db = std::make_shared<storage::Database>(db_);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }

    void add(const std::string& title, const std::string& artist,
             std::optional<std::string> album = {}, std::optional<std::string> album_artist = {}) {
        auto t = track_named(title, title + ".flac");
        t.artist = artist;
        t.album_title = std::move(album);
        t.album_artist = std::move(album_artist);
        apply_one(t);
    }
    void derive() {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        catalog::rederive_library(*tx, library_);
        tx.commit();
    }
    std::vector<CreditCandidate> listed(const Uuid& account = kOwner) {
        return candidates(db_, rules_, account, library_);
    }
    Uuid id_of(const std::string& name) { return *Uuid::parse(artist_id(name)); }
    storage::rows::CreditDecisionRecord decide(const std::string& artist_name,
                                               storage::rows::CreditDecisionKind kind,
                                               const Uuid& account = kOwner) {
        const auto id = text("SELECT id FROM artist WHERE name = '" + artist_name + "'");
        return create_decision(state, account, library_, *Uuid::parse(id.value_or("")), kind);
    }
    static util::ServiceError::Kind refusal(const std::function<void()>& work) {
        try {
            work();
        } catch (const util::ServiceError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no refusal";
        return util::ServiceError::Kind::Database;
    }
    // The rows a failed decision must leave as they were.
    Lines snapshot() {
        Lines out;
        for (const char* sql :
             {"SELECT track_id, artist_id, role, position FROM track_participant ORDER BY 1, 3, 4",
              "SELECT id, name FROM artist ORDER BY id", "SELECT * FROM library_event",
              "SELECT * FROM sync_event", "SELECT * FROM sync_operation",
              "SELECT * FROM user_star ORDER BY 1, 3", "SELECT * FROM user_rating ORDER BY 1, 3",
              "SELECT * FROM artist_credit_decision", "SELECT * FROM album ORDER BY id"}) {
            for (auto& line : rows(sql)) {
                out.push_back(std::move(line));
            }
            out.push_back("--");
        }
        return out;
    }

    services::ServiceState state;
};

TEST_F(CreditDecisions, CandidatesAreTheUndecidedJoinedCreditsInTheirOrder) {
    add("Duet 1", "Ann Vale, Ben Moor", "Duets", "Ann Vale, Ben Moor");
    add("Duet 2", "Ann Vale, Ben Moor", "Duets", "Ann Vale, Ben Moor");
    add("Solo", "Ben Moor", "Ben Alone", "Ben Moor");
    add("Paren", "Earth (Wind, Fire)");
    add("Paren plus", "Earth (Wind, Fire), Moon");
    add("One name", "Abba, ABBA");
    add("Decided", "Tom\u2010Lee, Joe");
    add("Zed", "Zed, Ola");
    add("Yan", "yan, Ola");
    add("Unavailable", "Gone, Away");
    exec("UPDATE track SET is_available = 0 WHERE title = 'Unavailable'");
    exec("INSERT INTO artist_credit_decision (id, library_id, credit_key, credit, decision, "
         "parts, decided_by, decided_at) VALUES ('" +
         util::new_uuid_v4() + "', '" + library_.to_string() + "', '" +
         catalog::credit_key("TOM-LEE, JOE ") + "', 'x', 'keep', NULL, 'x', 0)");
    derive();
    const auto list = listed();
    Lines names;
    for (const auto& c : list) {
        names.push_back(c.name + "|" + std::to_string(c.track_count));
    }
    // One known fragment (Ben Moor) first; then by tracks; ties by lower-cased name.
    EXPECT_EQ(names, (Lines{"Ann Vale, Ben Moor|2", "Earth (Wind, Fire), Moon|1", "yan, Ola|1",
                            "Zed, Ola|1"}));
    ASSERT_FALSE(list.empty());
    const auto& duet = list.front();
    EXPECT_EQ(duet.artist_id, id_of("Ann Vale, Ben Moor"));
    ASSERT_EQ(duet.fragments.size(), 2u);
    EXPECT_EQ(duet.fragments[0].name, "Ann Vale");
    EXPECT_FALSE(duet.fragments[0].artist_id);
    EXPECT_EQ(duet.fragments[0].album_count, 0);
    EXPECT_EQ(duet.fragments[1].name, "Ben Moor");
    EXPECT_EQ(duet.fragments[1].artist_id, id_of("Ben Moor"));
    EXPECT_EQ(duet.fragments[1].album_count, 1);
    EXPECT_EQ(list[1].fragments[0].name, "Earth (Wind, Fire)");

    EXPECT_EQ(refusal([&] { listed(kLisa); }), util::ServiceError::Kind::Forbidden);
    EXPECT_EQ(refusal([&] { listed(Uuid::v4()); }), util::ServiceError::Kind::NotFound);
    EXPECT_EQ(listed(kBob).size(), 4u);
}

class SplitDecision : public CreditDecisions {
protected:
    SplitDecision() {
        add("Duet 1", "Ann Vale, Ben Moor", "Duets", "Ann Vale, Ben Moor");
        add("Duet 2", "Ann Vale, Ben Moor", "Duets", "Ann Vale, Ben Moor");
        add("Solo", "Ben Moor", "Ben Alone", "Ben Moor");
        derive();
        joined = id_of("Ann Vale, Ben Moor");
        ann = id_of("Ann Vale");
        ben = id_of("Ben Moor");
        // The owner's star and rating on the joined artist move; Bob's own star time and
        // rating of Ben stay.
        star(kOwner, joined, 1000);
        rate(kOwner, joined, 4);
        rate(kOwner, ben, 2);
        star(kBob, joined, 3000);
        star(kBob, ben, 500);
        rate(kBob, joined, 5);
        events_before = count("SELECT count(*) FROM library_event");
    }
    void star(const Uuid& user, const Uuid& artist, std::int64_t at) {
        exec("INSERT INTO user_star VALUES ('" + user.to_string() + "', 'artist', '" +
             artist.to_string() + "', " + std::to_string(at) + ")");
    }
    void rate(const Uuid& user, const Uuid& artist, int value) {
        exec("INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) "
             "VALUES ('" +
             user.to_string() + "', 'artist', '" + artist.to_string() + "', " +
             std::to_string(value) + ", 1)");
    }
    Lines events_since(std::int64_t cursor) {
        return rows("SELECT entity_type, entity_id, action, payload_json, changed_at FROM "
                    "library_event WHERE cursor > " +
                    std::to_string(cursor) + " ORDER BY cursor");
    }
    std::string track(const std::string& title) {
        return text("SELECT id FROM track WHERE title = '" + title + "'").value_or("");
    }

    Uuid joined, ann, ben;
    std::int64_t events_before = 0;
};

TEST_F(SplitDecision, ASplitAppliesAtOnceMovesFavouritesAndAnnouncesAfterTheCommit) {
    auto receiver = state.sync_notices->subscribe();
    const auto record = decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Split);
    EXPECT_EQ(record.credit, "Ann Vale, Ben Moor");
    EXPECT_EQ(record.decision, storage::rows::CreditDecisionKind::Split);
    EXPECT_EQ(record.parts, (std::vector<std::string>{"Ann Vale", "Ben Moor"}));
    EXPECT_EQ(record.decided_by, "ann");
    const auto listing = list_decisions(db_, kOwner, library_);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].id, record.id);
    EXPECT_EQ(listing[0].decided_at, record.decided_at);
    EXPECT_EQ(listing[0].parts, record.parts);

    const std::string now = std::to_string(record.decided_at);
    const std::string hash = catalog::testing::hash_of('b');
    const std::string album = text("SELECT id FROM album WHERE title = 'Duets'").value_or("");
    Lines tracks = {track("Duet 1"), track("Duet 2")};
    const Lines events = events_since(events_before);
    ASSERT_EQ(events.size(), 6u);
    // The two tracks in the order their participants were read, then the album and the artists.
    Lines track_events = {events[0], events[1]};
    std::sort(track_events.begin(), track_events.end());
    std::sort(tracks.begin(), tracks.end());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(track_events[i],
                  "track|" + tracks[i] + "|upsert|{\"full_hash\":\"" + hash + "\"}|" + now);
    }
    EXPECT_EQ(Lines(events.begin() + 2, events.end()),
              (Lines{"album|" + album + "|upsert|{}|" + now,
                     "artist|" + ann.to_string() + "|upsert|{}|" + now,
                     "artist|" + ben.to_string() + "|upsert|{}|" + now,
                     "artist|" + joined.to_string() + "|delete|{}|" + now}));
    EXPECT_EQ(count("SELECT count(*) FROM artist WHERE id = '" + joined.to_string() + "'"), 0);
    EXPECT_EQ(rows("SELECT a.name FROM track_participant tp JOIN artist a ON a.id = tp.artist_id "
                   "JOIN track t ON t.id = tp.track_id WHERE t.title = 'Duet 1' AND tp.role = "
                   "'artist' ORDER BY tp.position"),
              (Lines{"Ann Vale", "Ben Moor"}));

    EXPECT_EQ(
        rows("SELECT u.username, a.name, s.starred_at FROM user_star s JOIN account u ON "
             "u.id = s.user_id JOIN artist a ON a.id = s.entity_id ORDER BY 1, 2"),
        (Lines{"ann|Ann Vale|1000", "ann|Ben Moor|1000", "bob|Ann Vale|3000", "bob|Ben Moor|500"}));
    EXPECT_EQ(rows("SELECT u.username, a.name, r.rating, r.updated_at FROM user_rating r JOIN "
                   "account u ON u.id = r.user_id JOIN artist a ON a.id = r.entity_id "
                   "ORDER BY 1, 2"),
              (Lines{"ann|Ann Vale|4|" + now, "ann|Ben Moor|2|1", "bob|Ann Vale|5|" + now,
                     "bob|Ben Moor|5|" + now}));
    // Stars of each account first, then ratings; the owner's rating of Ben wins, so no entry.
    const auto j = joined.to_string();
    const auto a = ann.to_string();
    const auto b = ben.to_string();
    const Lines journal =
        rows("SELECT u.username, e.entity_type, e.entity_id, e.action, e.payload_json FROM "
             "sync_event e JOIN account u ON u.id = e.user_id ORDER BY e.cursor");
    Lines expected;
    for (const std::string u : {"ann", "bob"}) {
        expected.push_back(u + "|favorite|" + a + "|upsert|{\"entity_id\":\"" + a +
                           "\",\"entity_type\":\"artist\",\"starred\":true}");
        expected.push_back(u + "|favorite|" + b + "|upsert|{\"entity_id\":\"" + b +
                           "\",\"entity_type\":\"artist\",\"starred\":true}");
        expected.push_back(u + "|favorite|" + j + "|delete|{\"entity_id\":\"" + j +
                           "\",\"entity_type\":\"artist\",\"starred\":false}");
    }
    // The star rows are read in no set order; compare the two accounts' blocks as sets.
    Lines stars(journal.begin(), journal.begin() + std::min<std::size_t>(6, journal.size()));
    std::sort(stars.begin(), stars.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stars, expected);
    ASSERT_EQ(journal.size(), 11u);
    Lines ratings(journal.begin() + 6, journal.end());
    std::sort(ratings.begin(), ratings.end());
    Lines expected_ratings{"ann|rating|" + a + "|upsert|{\"entity_id\":\"" + a +
                               "\",\"entity_type\":\"artist\",\"rating\":4}",
                           "ann|rating|" + j + "|delete|{\"entity_id\":\"" + j +
                               "\",\"entity_type\":\"artist\",\"rating\":0}",
                           "bob|rating|" + a + "|upsert|{\"entity_id\":\"" + a +
                               "\",\"entity_type\":\"artist\",\"rating\":5}",
                           "bob|rating|" + b + "|upsert|{\"entity_id\":\"" + b +
                               "\",\"entity_type\":\"artist\",\"rating\":5}",
                           "bob|rating|" + j + "|delete|{\"entity_id\":\"" + j +
                               "\",\"entity_type\":\"artist\",\"rating\":0}"};
    std::sort(expected_ratings.begin(), expected_ratings.end());
    EXPECT_EQ(ratings, expected_ratings);
    // Every entry announced once, in append order, with its account.
    const Lines announced_rows = rows("SELECT user_id, cursor FROM sync_event ORDER BY cursor");
    Lines announced;
    while (auto signal = receiver.try_recv()) {
        announced.push_back(signal->account_id.to_string() + "|" + std::to_string(signal->cursor));
    }
    EXPECT_EQ(announced, announced_rows);

    // Every scan applies it.
    EXPECT_TRUE(listed().empty());
}

TEST_F(SplitDecision, AFailureBeforeTheCommitLeavesNothingAndAnnouncesNothing) {
    exec("CREATE TRIGGER fail_joined_delete BEFORE INSERT ON library_event WHEN NEW.action = "
         "'delete' BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto receiver = state.sync_notices->subscribe();
    const Lines before = snapshot();
    EXPECT_EQ(
        refusal([&] { decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Split); }),
        util::ServiceError::Kind::Database);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(receiver.try_recv());
    // The lock went back: a decision can be taken at once.
    exec("DROP TRIGGER fail_joined_delete");
    EXPECT_EQ(decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Keep).decision,
              storage::rows::CreditDecisionKind::Keep);
}

TEST_F(SplitDecision, RemovalRestoresTheJoinedCreditAndHandsBackTheFavouritesOfGoneParts) {
    const auto record = decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Split);
    // Marks on the joined artist made since the split: Bob's star is newer than the one Ann
    // Vale holds for him, the owner's rating newer than the one Ann Vale holds for the owner.
    star(kBob, joined, 5000);
    exec("INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) VALUES "
         "('" +
         kOwner.to_string() + "', 'artist', '" + joined.to_string() + "', 1, 9000000000000000)");
    const std::int64_t cursor = count("SELECT max(cursor) FROM library_event");
    const std::int64_t journal = count("SELECT max(cursor) FROM sync_event");
    auto receiver = state.sync_notices->subscribe();
    remove_decision(state, kBob, library_, record.id);

    const Lines events = events_since(cursor);
    ASSERT_EQ(events.size(), 6u);
    const std::string now = events.back().substr(events.back().rfind('|') + 1);
    for (const auto& line : events) {
        EXPECT_EQ(line.substr(line.rfind('|') + 1), now);
    }
    EXPECT_EQ(Lines(events.begin() + 3, events.end()),
              (Lines{"artist|" + joined.to_string() + "|upsert|{}|" + now,
                     "artist|" + ann.to_string() + "|delete|{}|" + now,
                     "artist|" + ben.to_string() + "|upsert|{}|" + now}));
    EXPECT_EQ(rows("SELECT a.name FROM track_participant tp JOIN artist a ON a.id = tp.artist_id "
                   "JOIN track t ON t.id = tp.track_id WHERE t.title = 'Duet 2' AND tp.role = "
                   "'artist'"),
              Lines{"Ann Vale, Ben Moor"});
    EXPECT_EQ(count("SELECT count(*) FROM artist WHERE name = 'Ann Vale'"), 0);
    // Ann Vale's marks went back to the joined artist (the newer kept); Ben Moor's stay.
    EXPECT_EQ(rows("SELECT u.username, a.name, s.starred_at FROM user_star s JOIN account u ON "
                   "u.id = s.user_id LEFT JOIN artist a ON a.id = s.entity_id ORDER BY 1, 2"),
              (Lines{"ann|Ann Vale, Ben Moor|1000", "ann|Ben Moor|1000",
                     "bob|Ann Vale, Ben Moor|5000", "bob|Ben Moor|500"}));
    EXPECT_EQ(rows("SELECT u.username, a.name, r.rating FROM user_rating r JOIN account u ON "
                   "u.id = r.user_id LEFT JOIN artist a ON a.id = r.entity_id ORDER BY 1, 2"),
              (Lines{"ann|Ann Vale, Ben Moor|1", "ann|Ben Moor|2", "bob|Ann Vale, Ben Moor|5",
                     "bob|Ben Moor|5"}));
    const auto j = joined.to_string();
    const auto a = ann.to_string();
    Lines entries = rows("SELECT u.username, e.entity_type, e.entity_id, e.action FROM sync_event "
                         "e JOIN account u ON u.id = e.user_id WHERE e.cursor > " +
                         std::to_string(journal) + " ORDER BY e.cursor");
    std::sort(entries.begin(), entries.end());
    Lines expected_entries{"ann|favorite|" + a + "|delete", "ann|favorite|" + j + "|upsert",
                           "ann|rating|" + a + "|delete",   "bob|favorite|" + a + "|delete",
                           "bob|favorite|" + j + "|upsert", "bob|rating|" + a + "|delete",
                           "bob|rating|" + j + "|upsert"};
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries, expected_entries);
    std::size_t announced = 0;
    while (receiver.try_recv()) {
        ++announced;
    }
    EXPECT_EQ(announced, entries.size());
    EXPECT_EQ(refusal([&] { remove_decision(state, kOwner, library_, record.id); }),
              util::ServiceError::Kind::NotFound);
    ASSERT_EQ(listed().size(), 1u);

    // A keep's removal changes nothing but the row.
    const auto keep = decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Keep);
    const std::int64_t after_keep = count("SELECT max(cursor) FROM library_event");
    remove_decision(state, kOwner, library_, keep.id);
    EXPECT_EQ(count("SELECT max(cursor) FROM library_event"), after_keep);
    EXPECT_EQ(count("SELECT count(*) FROM artist_credit_decision"), 0);
}

TEST_F(SplitDecision, RefusalsWriteNothing) {
    exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
         "VALUES ('" +
         util::new_uuid_v4() + "', '" + library_.to_string() +
         "', 'ANN VALE, BEN MOOR', 'x', 0, 0)");
    const Uuid other_library = *Uuid::parse("22222222-2222-4222-8222-222222222222");
    add_library(other_library, "/music/two");
    auto t = track_named("Elsewhere", "e.flac");
    t.artist = "Zed, Ola";
    apply_in(other_library, {catalog::ApplyItem{t, std::nullopt, false, std::nullopt}});
    const Uuid foreign = catalog::artist_pid(rules_, other_library, "Zed, Ola");

    const Lines before = snapshot();
    using K = util::ServiceError::Kind;
    EXPECT_EQ(refusal([&] {
                  decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Split, kLisa);
              }),
              K::Forbidden);
    EXPECT_EQ(refusal([&] { decide("Ben Moor", storage::rows::CreditDecisionKind::Keep); }),
              K::Invalid);
    EXPECT_EQ(refusal([&] {
                  create_decision(state, kOwner, library_, foreign,
                                  storage::rows::CreditDecisionKind::Keep);
              }),
              K::NotFound);
    EXPECT_EQ(snapshot(), before);

    decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Keep);
    // Another row with the same credit key, and the same artist again, whatever is asked.
    EXPECT_EQ(
        refusal([&] { decide("ANN VALE, BEN MOOR", storage::rows::CreditDecisionKind::Split); }),
        K::Conflict);
    EXPECT_EQ(
        refusal([&] { decide("Ann Vale, Ben Moor", storage::rows::CreditDecisionKind::Keep); }),
        K::Conflict);
    EXPECT_EQ(count("SELECT count(*) FROM artist_credit_decision"), 1);
}

TEST_F(CreditDecisions, ListingIsNewestFirstWithTiesByIdAndUnreadableParts) {
    const std::string a = "00000000-0000-4000-8000-00000000000a";
    const std::string b = "00000000-0000-4000-8000-00000000000b";
    const std::string c = "00000000-0000-4000-8000-00000000000c";
    exec("INSERT INTO artist_credit_decision (id, library_id, credit_key, credit, decision, "
         "parts, decided_by, decided_at) VALUES "
         "('" +
         b + "', '" + library_.to_string() + "', 'k1', 'K1', 'keep', NULL, '" + kOwner.to_string() +
         "', 5), "
         "('" +
         a + "', '" + library_.to_string() +
         "', 'k2', 'K2', 'split', '[1]', 'gone', 5), "
         "('" +
         c + "', '" + library_.to_string() + "', 'k3', 'K3', 'split', '[\"x\"]', '" +
         kBob.to_string() + "', 9)");
    const auto list = list_decisions(db_, kOwner, library_);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id.to_string(), c);
    EXPECT_EQ(list[0].decided_by, "bob");
    EXPECT_EQ(list[1].id.to_string(), a);
    EXPECT_FALSE(list[1].parts);
    EXPECT_FALSE(list[1].decided_by);
    EXPECT_EQ(list[2].id.to_string(), b);
    EXPECT_EQ(refusal([&] { list_decisions(db_, kLisa, library_); }),
              util::ServiceError::Kind::Forbidden);
}

} // namespace
} // namespace tarnwick::services::library
