// Scrobble link generations: creation with the sealed secret, unlinking, breaking and the
// start-up reconciliation with the declared destinations.

#include "services/scrobbling/scrobble_links.hpp"

#include "services/scrobbling/scrobble_fixture.hpp"
#include "util/clock.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick::services::scrobbling {
namespace {

using scrobble_test::fingerprint;
using scrobble_test::OutboxRow;
using testing::failure_of;
using util::Uuid;

class Links : public ::testing::Test {
protected:
    void SetUp() override { alice = w.cat.account("alice"); }

    std::string link(const std::string& secret = "token", const std::string& destination = "lb") {
        return create_link(w.state, alice, ScrobbleProvider::ListenBrainz, destination, secret)
            .to_string();
    }

    std::string opened_secret(const std::string& id) {
        auto conn = w.cat.db().acquire();
        auto stmt = conn->prepare(
            "SELECT credential_nonce, credential_ciphertext FROM scrobble_link WHERE id=?");
        stmt.bind(1, id);
        EXPECT_TRUE(stmt.step());
        const auto nonce = stmt.row().blob_bytes(0);
        const auto sealed = stmt.row().blob_bytes(1);
        // Bound to its link: it opens only as this row's credential.
        const auto clear =
            auth::open_secret(*w.state.instance_key, nonce, sealed,
                              auth::seal_context(auth::scrobble_credential_purpose, id));
        return std::string(clear.begin(), clear.end());
    }

    scrobble_test::ScrobbleWorld w;
    Uuid alice;
};

TEST_F(Links, CreateStoresTheTrimmedSecretSealedWithTheDeclaredFingerprint) {
    const std::string id = link("  \u00a0lbtok-3F\t\n");
    EXPECT_EQ(opened_secret(id), "lbtok-3F");
    EXPECT_EQ(w.text("SELECT provider || '|' || destination || '|' || destination_fingerprint || "
                     "'|' || status FROM scrobble_link"),
              "listenbrainz|lb|" + fingerprint('a') + "|active");
    EXPECT_EQ(w.integer("SELECT count(*) FROM scrobble_link WHERE instr(CAST("
                        "credential_ciphertext AS TEXT), 'lbtok') > 0"),
              0);
}

TEST_F(Links, SecretRules) {
    struct Case {
        std::string secret;
        bool accepted;
    };
    const Case cases[] = {
        {"   ", false},
        {"", false},
        {std::string(512, 'k'), true},
        {std::string(513, 'k'), false},
        {" " + std::string(512, 'k') + " ", true}, // counted after trimming
        {"a\tb", false},
        {"a\x7f"
         "b",
         false},
        {std::string("a\0b", 3), false},
        {"clé-ünïcode", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret.size());
        const auto failure = failure_of([&] { link(c.secret); });
        EXPECT_EQ(failure,
                  c.accepted ? std::nullopt : std::optional(util::ServiceError::Kind::Invalid));
    }
}

TEST_F(Links, UndeclaredDestinationIsNotFoundBeforeTheSecretIsLookedAt) {
    EXPECT_EQ(failure_of([&] { link("token", "elsewhere"); }), util::ServiceError::Kind::NotFound);
    EXPECT_EQ(failure_of([&] { link("", "elsewhere"); }), util::ServiceError::Kind::NotFound);
    EXPECT_EQ(
        failure_of([&] { create_link(w.state, alice, ScrobbleProvider::Maloja, "lb", "token"); }),
        util::ServiceError::Kind::NotFound);
    EXPECT_EQ(w.integer("SELECT count(*) FROM scrobble_link"), 0);
}

TEST_F(Links, RelinkingUnlinksTheOldGenerationAndCancelsOnlyItsPendingRows) {
    for (const std::string old_status : {"active", "broken"}) {
        SCOPED_TRACE(old_status);
        const std::string old = link("first");
        w.cat.exec("UPDATE scrobble_link SET status=? WHERE id=?", {old_status, old});
        const auto pending = w.outbox(old);
        const auto sending = w.outbox(old, {.state = "sending"});
        const auto uncertain = w.outbox(old, {.state = "uncertain"});

        const std::string fresh = link("second");
        EXPECT_EQ(w.link_state(old), "unlinked/-");
        EXPECT_EQ(w.link_state(fresh), "active/-");
        EXPECT_EQ(w.row_state(pending), "cancelled/unlinked");
        EXPECT_TRUE(w.integer("SELECT terminal_at FROM scrobble_outbox WHERE id=" +
                              std::to_string(pending)));
        EXPECT_EQ(w.row_state(sending), "sending/-");
        EXPECT_EQ(w.row_state(uncertain), "uncertain/-");
        EXPECT_EQ(opened_secret(fresh), "second");
        EXPECT_EQ(w.integer("SELECT count(*) FROM scrobble_link WHERE status<>'unlinked'"), 1);
        unlink(w.state, alice, ScrobbleProvider::ListenBrainz, "lb");
    }
}

TEST_F(Links, TwoAccountsKeepTheirOwnGenerations) {
    const Uuid bob = w.cat.account("bob");
    link();
    create_link(w.state, bob, ScrobbleProvider::ListenBrainz, "lb", "other");
    EXPECT_EQ(w.integer("SELECT count(*) FROM scrobble_link WHERE status='active'"), 2);
}

TEST_F(Links, UnlinkWithoutLiveGenerationWritesNothing) {
    EXPECT_FALSE(unlink(w.state, alice, ScrobbleProvider::ListenBrainz, "lb"));
    const std::string id = link();
    EXPECT_TRUE(unlink(w.state, alice, ScrobbleProvider::ListenBrainz, "lb"));
    EXPECT_FALSE(unlink(w.state, alice, ScrobbleProvider::ListenBrainz, "lb"));
    EXPECT_EQ(w.link_state(id), "unlinked/-");
}

TEST_F(Links, BreakNamesTheStateItStartsFrom) {
    struct Case {
        std::string status;
        BreakFrom from;
        bool breaks;
    };
    const Case cases[] = {
        {"active", BreakFrom::Active, true},    {"broken", BreakFrom::Active, false},
        {"unlinked", BreakFrom::Active, false}, {"broken", BreakFrom::Live, true},
        {"unlinked", BreakFrom::Live, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string id = link();
        w.cat.exec("UPDATE scrobble_link SET status=? WHERE id=?", {c.status, id});
        const auto row = w.outbox(id);
        {
            auto guard = storage::write_lock(w.cat.db());
            auto tx = storage::begin_immediate(w.cat.db());
            EXPECT_EQ(break_link(*tx, id, "auth_broken", util::now_millis(), c.from), c.breaks);
            tx.commit();
        }
        EXPECT_EQ(w.link_state(id), c.breaks ? "broken/auth_broken" : c.status + "/-");
        EXPECT_EQ(w.row_state(row), c.breaks ? "cancelled/auth_broken" : "pending/-");
        w.cat.exec("UPDATE scrobble_link SET status='unlinked' WHERE id=?", {id});
    }
}

class Reconcile : public Links {
protected:
    // A link as an older server stored it: no destination.
    std::string legacy(const std::string& provider) {
        const std::string id = Uuid::v4().to_string();
        w.cat.exec("INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce, "
                   "credential_ciphertext, created_at, updated_at) VALUES (?, ?, ?, 'active', "
                   "zeroblob(12), x'00', 1, 1)",
                   {id, alice.to_string(), provider});
        return id;
    }
    void reconcile() { reconcile_destinations(w.cat.db(), w.declared()); }
};

TEST_F(Reconcile, LegacyLinksAdoptTheOnlyDestinationOrBreak) {
    w.declare({{{"listenbrainz", "lb"}, fingerprint('a')}});
    const std::string adopted = legacy("listenbrainz");
    const std::string orphan = legacy("maloja");
    const auto row = w.outbox(orphan);
    reconcile();
    EXPECT_EQ(w.text("SELECT destination || '|' || destination_fingerprint || '|' || status FROM "
                     "scrobble_link WHERE id='" +
                     adopted + "'"),
              "lb|" + fingerprint('a') + "|active");
    EXPECT_EQ(w.text("SELECT destination FROM scrobble_link WHERE id='" + orphan + "'"), "default");
    EXPECT_EQ(w.link_state(orphan), "broken/destination_gone");
    EXPECT_EQ(w.row_state(row), "cancelled/destination_gone");
}

TEST_F(Reconcile, TwoCandidatesForALegacyLinkIsAConflictThatKeepsNothing) {
    w.declare({{{"listenbrainz", "lb"}, fingerprint('a')},
               {{"listenbrainz", "lb2"}, fingerprint('b')},
               {{"maloja", "home"}, fingerprint('c')}});
    const std::string gone = link();
    w.declare({{{"listenbrainz", "lb2"}, fingerprint('b')},
               {{"listenbrainz", "lb3"}, fingerprint('d')},
               {{"maloja", "home"}, fingerprint('c')}});
    const std::string stuck = legacy("listenbrainz");
    EXPECT_EQ(failure_of([&] { reconcile(); }), util::ServiceError::Kind::Conflict);
    EXPECT_EQ(w.link_state(gone), "active/-");
    EXPECT_EQ(
        w.text("SELECT coalesce(destination, 'null') FROM scrobble_link WHERE id='" + stuck + "'"),
        "null");
}

TEST_F(Reconcile, ActiveLinksStayOnlyWhileNameAndFingerprintHold) {
    w.declare({{{"listenbrainz", "lb"}, fingerprint('a')},
               {{"listenbrainz", "moved"}, fingerprint('b')},
               {{"listenbrainz", "removed"}, fingerprint('c')}});
    const std::string kept = link("t", "lb");
    const std::string moved = link("t", "moved");
    const std::string removed = link("t", "removed");
    const auto row = w.outbox(moved);
    const auto sending = w.outbox(removed, {.state = "sending"});
    w.declare({{{"listenbrainz", "lb"}, fingerprint('a')},
               {{"listenbrainz", "moved"}, fingerprint('e')}});
    reconcile();
    EXPECT_EQ(w.link_state(kept), "active/-");
    EXPECT_EQ(w.link_state(moved), "broken/destination_gone");
    EXPECT_EQ(w.link_state(removed), "broken/destination_gone");
    EXPECT_EQ(w.row_state(row), "cancelled/destination_gone");
    EXPECT_EQ(w.row_state(sending), "sending/-");
    // An unlinked generation is never revived.
    unlink(w.state, alice, ScrobbleProvider::ListenBrainz, "removed");
    reconcile();
    EXPECT_EQ(w.link_state(removed), "unlinked/destination_gone");
}

} // namespace
} // namespace tarnwick::services::scrobbling
