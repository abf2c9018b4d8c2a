// The outbox purge: terminal rows older than the retention go in batches; expired Last.fm
// journeys go whatever the trim did.

#include "remote/scrobbling/scrobble_purge.hpp"

#include "services/scrobbling/scrobble_fixture.hpp"
#include "util/log_capture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::remote::scrobbling {
namespace {

using scrobble_test::OutboxRow;

constexpr std::int64_t day = 86400000;

class Purge : public ::testing::Test {
protected:
    void SetUp() override {
        alice = w.cat.account("alice");
        link = services::scrobbling::create_link(w.state, alice,
                                                 config::ScrobbleProvider::ListenBrainz, "lb", "t")
                   .to_string();
    }
    std::int64_t finished(std::int64_t terminal_at, const std::string& state = "sent") {
        return w.outbox(link, {.state = state, .terminal_at = terminal_at});
    }
    void journey(const std::string& state, std::int64_t expires_at) {
        w.cat.exec("INSERT INTO lastfm_authorization (state, user_id, destination, "
                   "destination_fingerprint, cookie_hash, created_at, expires_at) VALUES (?, ?, "
                   "'fm', 'f', zeroblob(32), 0, ?)",
                   {state, w.cat.account(state).to_string(), std::to_string(expires_at)});
    }
    std::int64_t rows() { return w.integer("SELECT count(*) FROM scrobble_outbox").value_or(-1); }

    scrobble_test::ScrobbleWorld w;
    util::Uuid alice;
    std::string link;
    test::LogCapture logs;
};

TEST_F(Purge, OnlyTerminalRowsStrictlyOlderThanTheCutoffGo) {
    const std::int64_t now = 100 * day;
    const auto at_cutoff = finished(now - 30 * day);
    const auto older = finished(now - 30 * day - 1, "cancelled");
    const auto ancient_uncertain = w.outbox(link, {.state = "uncertain", .updated_at = 0});
    const auto pending = w.outbox(link, {.state = "pending"});
    const auto sending = w.outbox(link, {.state = "sending"});
    journey("due", now);
    journey("alive", now + 1);
    purge_once(w.cat.db(), 30, now);
    EXPECT_EQ(w.row_state(older), "gone");
    for (const auto id : {at_cutoff, ancient_uncertain, pending, sending}) {
        EXPECT_NE(w.row_state(id), "gone") << id;
    }
    EXPECT_EQ(w.text("SELECT group_concat(state) FROM lastfm_authorization"), "alive");
    EXPECT_EQ(logs.count("finished scrobble entries trimmed entries=1"), 1u);
    EXPECT_EQ(logs.count("expired last.fm authorisations dropped journeys=1"), 1u);
}

TEST_F(Purge, BatchesOfAThousandUntilAShortOne) {
    for (const std::int64_t count : {2500, 1000}) {
        w.cat.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(count) +
                       ") INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, "
                       "artists_json, state, next_attempt_at, created_at, updated_at, terminal_at) "
                       "SELECT 'p' || i, ?, 0, 't', '[]', 'sent', 0, 0, 0, i FROM n",
                   {link});
        purge_once(w.cat.db(), 0, day);
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(logs.count("finished scrobble entries trimmed entries=" + std::to_string(count)),
                  1u);
    }
    EXPECT_EQ(logs.count("finished scrobble entries trimmed"), 2u);
    purge_once(w.cat.db(), 0, day);
    EXPECT_EQ(logs.all().size(), 2u); // nothing to delete: no line at all
}

TEST_F(Purge, JourneysGoAfterAFailedTrimAndAnOverflowSkipsOnlyTheTrim) {
    finished(0);
    journey("old", 0);
    w.cat.exec("CREATE TRIGGER keep_rows BEFORE DELETE ON scrobble_outbox BEGIN SELECT "
               "RAISE(ABORT, 'kept'); END");
    purge_once(w.cat.db(), 0, day);
    EXPECT_EQ(logs.count("could not trim the scrobble queue error=kept"), 1u);
    EXPECT_EQ(logs.count("expired last.fm authorisations dropped journeys=1"), 1u);
    w.cat.exec("DROP TRIGGER keep_rows");

    journey("older", std::numeric_limits<std::int64_t>::min());
    purge_once(w.cat.db(), 1, std::numeric_limits<std::int64_t>::min() + 5);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(logs.count("expired last.fm authorisations dropped journeys=1"), 2u);
}

} // namespace
} // namespace tarnwick::remote::scrobbling
