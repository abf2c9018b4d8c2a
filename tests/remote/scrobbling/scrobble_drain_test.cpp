// The outbox drain against scripted adapters: claims, settlements, retries and their pacing,
// broken links, stale claims, rows that cannot be read, and the stop.

#include "remote/scrobbling/scrobble_drain.hpp"

#include "services/scrobbling/scrobble_fixture.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "util/clock.hpp"
#include "util/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tarnwick::remote::scrobbling {
namespace {

using scrobble_test::fingerprint;
using scrobble_test::OutboxRow;
using util::Uuid;

// An adapter answering from a script; it records what it was handed.
class ScriptedAdapter : public ScrobbleAdapter {
public:
    using Script = std::function<Submission(const ScrobbleListen&, const Cancel&)>;
    explicit ScriptedAdapter(Script script) : script_(std::move(script)) {}
    Submission submit(const ScrobbleListen& listen, std::string_view credential,
                      const Cancel& cancel) const override {
        titles.push_back(listen.title);
        credentials.emplace_back(credential);
        return script_(listen, cancel);
    }
    mutable std::vector<std::string> titles;
    mutable std::vector<std::string> credentials;

private:
    Script script_;
};

Submission verdict(ScrobbleVerdict v) {
    return {v};
}

class Drain : public ::testing::Test {
protected:
    void SetUp() override {
        w.declare(
            {{{"listenbrainz", "lb"}, fingerprint('a')}, {{"maloja", "home"}, fingerprint('b')}});
        alice = w.cat.account("alice");
        w.state.services->scrobble.request_timeout = config::Duration::from_secs(30);
        lb = services::scrobbling::create_link(w.state, alice, ScrobbleProvider::ListenBrainz, "lb",
                                               "lbtok-3F")
                 .to_string();
        mj = services::scrobbling::create_link(w.state, alice, ScrobbleProvider::Maloja, "home",
                                               "mkey")
                 .to_string();
        answer(ScrobbleVerdict::accepted());
    }

    // Every destination answers with the script.
    void script(ScriptedAdapter::Script s) {
        adapter = std::make_shared<ScriptedAdapter>(std::move(s));
        auto map = std::make_shared<remote::scrobbling::AdapterMap>();
        (*map)[{ScrobbleProvider::ListenBrainz, "lb"}] = adapter;
        (*map)[{ScrobbleProvider::Maloja, "home"}] = adapter;
        w.state.remote->scrobble_adapters = map;
    }
    void answer(ScrobbleVerdict v) {
        script([v](const ScrobbleListen&, const Cancel&) { return verdict(v); });
    }

    std::int64_t row(const std::string& link, const std::string& title,
                     std::int64_t next_attempt_at = 0) {
        return w.outbox(link, {.next_attempt_at = next_attempt_at, .title = title});
    }
    std::int64_t column(std::int64_t id, const std::string& name) {
        return w.integer("SELECT " + name + " FROM scrobble_outbox WHERE id=" + std::to_string(id))
            .value_or(-1);
    }
    bool is_null(std::int64_t id, const std::string& name) {
        return w.integer("SELECT " + name +
                         " IS NULL FROM scrobble_outbox WHERE id=" + std::to_string(id)) == 1;
    }

    scrobble_test::ScrobbleWorld w;
    Uuid alice;
    std::string lb, mj;
    std::shared_ptr<ScriptedAdapter> adapter;
    test::LogCapture logs;
};

TEST_F(Drain, AcceptedRowsAreSentOnceAndTheLinkNotesItsSuccess) {
    const auto a = row(lb, "a");
    const auto b = row(mj, "b");
    const auto c = row(lb, "c");
    drain_once(w.state);
    for (const auto id : {a, b, c}) {
        EXPECT_EQ(w.row_state(id), "sent/-");
        EXPECT_EQ(column(id, "attempts"), 1);
        EXPECT_FALSE(is_null(id, "terminal_at"));
    }
    EXPECT_EQ(adapter->titles, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(adapter->credentials[0], "lbtok-3F");
    EXPECT_EQ(adapter->credentials[1], "mkey");
    EXPECT_TRUE(w.integer("SELECT last_success_at FROM scrobble_link WHERE id='" + lb + "'"));
    EXPECT_EQ(logs.count("scrobble queue drained accepted=3 retrying=0 abandoned=0 rejected=0 "
                         "uncertain=0 broken=0 unserviced=0 rested=0 recovered=0"),
              1u);
    drain_once(w.state);
    EXPECT_EQ(adapter->titles.size(), 3u);
    EXPECT_EQ(logs.count("scrobble queue drained"), 1u); // a pass that did nothing is silent
}

TEST_F(Drain, DueMeansPendingOnAnActiveLinkAtOrBeforeNowOldestFirst) {
    const std::int64_t now = util::now_millis();
    const std::string gone = Uuid::v4().to_string();
    row(lb, "later", now + 60000);
    row(lb, "second", 5);
    row(lb, "first", 1);
    row(lb, "tie", 5);
    w.cat.exec("UPDATE scrobble_link SET status='broken' WHERE id=?", {mj});
    row(mj, "broken link");
    w.outbox(lb, {.state = "uncertain", .title = "uncertain"});
    drain(w.state);
    EXPECT_EQ(adapter->titles, (std::vector<std::string>{"first", "second", "tie"}));
}

TEST_F(Drain, StaleClaimsBecomeUncertainOnceOlderThanTheTimeOutPlusAMinute) {
    const std::int64_t now = util::now_millis();
    const auto stale = w.outbox(lb, {.state = "sending", .updated_at = now - 90001 - 1000});
    const auto fresh = w.outbox(lb, {.state = "sending", .updated_at = now - 89000});
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.recovered, 1u);
    EXPECT_EQ(w.row_state(stale), "uncertain/interrupted");
    EXPECT_EQ(column(stale, "attempts"), 0);
    EXPECT_TRUE(is_null(stale, "terminal_at"));
    EXPECT_EQ(w.row_state(fresh), "sending/-");
    EXPECT_TRUE(adapter->titles.empty());
}

TEST(Backoff, ExactDelaysWithTheRowsJitter) {
    struct Case {
        std::int64_t id, attempts, retry_after, delay;
    };
    const Case cases[] = {
        {1, 0, 0, 65769},    {2, 0, 0, 69242},
        {3, 0, 0, 60012},    {1, 1, 0, 120000 + 2654435769u % 30000},
        {1, 6, 0, 3935769},  {1, 40, 0, 3935769},
        {1, -1, 0, 3935769}, {1, 0, 7200000, 3935769},
        {-1, 0, 0, 65769},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backoff_ms(c.id, c.attempts, c.retry_after), c.delay)
            << c.id << " " << c.attempts;
    }
    const auto rate_limited = backoff_ms(7, 0, 300000);
    EXPECT_GE(rate_limited, 300000);
    EXPECT_LT(rate_limited, 375000);
}

TEST_F(Drain, RetryableVerdictsRescheduleWithBackoffAndRestTheLinkForItsRetryAfter) {
    answer(ScrobbleVerdict::retryable());
    const auto plain = row(lb, "plain");
    const std::int64_t before = util::now_millis();
    drain(w.state);
    const std::int64_t after = util::now_millis();
    EXPECT_EQ(w.row_state(plain), "pending/retryable");
    EXPECT_EQ(column(plain, "attempts"), 1);
    const auto delay = backoff_ms(plain, 0, 0);
    EXPECT_GE(column(plain, "next_attempt_at"), before + delay);
    EXPECT_LE(column(plain, "next_attempt_at"), after + delay);
    EXPECT_EQ(w.link_state(lb), "active/retryable");

    answer(ScrobbleVerdict::retryable(300));
    const auto asked = row(mj, "asked");
    const auto rested = row(mj, "rested");
    const auto other = row(lb, "other link");
    const std::int64_t start = util::now_millis();
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.retrying, 2u);
    EXPECT_EQ(report.rested, 1u);
    EXPECT_EQ(w.row_state(asked), "pending/rate_limited");
    const auto asked_delay = column(asked, "next_attempt_at") - start;
    EXPECT_GE(asked_delay, 300000);
    EXPECT_LT(asked_delay, 375000 + 1000);
    EXPECT_EQ(w.row_state(rested), "pending/-");
    EXPECT_EQ(column(rested, "attempts"), 0);
    EXPECT_GE(column(rested, "next_attempt_at") - start, 300000);
    EXPECT_EQ(adapter->titles, (std::vector<std::string>{"asked", "other link"}));
    EXPECT_EQ(w.row_state(other), "pending/rate_limited");
}

TEST_F(Drain, TheLastAllowedAttemptAbandonsTheRow) {
    answer(ScrobbleVerdict::retryable());
    const auto tired = w.outbox(lb, {.attempts = 29});
    const auto young = w.outbox(lb, {.attempts = 28});
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.abandoned, 1u);
    EXPECT_EQ(w.row_state(tired), "abandoned/attempts_exhausted");
    EXPECT_EQ(column(tired, "attempts"), 30);
    EXPECT_FALSE(is_null(tired, "terminal_at"));
    EXPECT_EQ(w.row_state(young), "pending/retryable");

    w.state.services->scrobble.max_attempts = 1;
    const auto first = row(mj, "first");
    drain(w.state);
    EXPECT_EQ(w.row_state(first), "abandoned/attempts_exhausted");
}

TEST_F(Drain, VerdictsEndRowsInTheirStates) {
    struct Case {
        ScrobbleVerdict verdict;
        const char* state;
        bool terminal;
    };
    const Case cases[] = {
        {ScrobbleVerdict::rejected(), "rejected/rejected", true},
        {ScrobbleVerdict::ambiguous(), "uncertain/ambiguous", false},
    };
    for (const Case& c : cases) {
        answer(c.verdict);
        const auto id = row(lb, "x");
        drain(w.state);
        EXPECT_EQ(w.row_state(id), c.state);
        EXPECT_EQ(column(id, "attempts"), 1);
        EXPECT_EQ(is_null(id, "terminal_at"), !c.terminal);
    }
    EXPECT_EQ(w.link_state(lb), "active/ambiguous");
}

TEST_F(Drain, AuthBrokenBreaksTheLinkOnceAndSkipsItsOtherRows) {
    answer(ScrobbleVerdict::auth_broken());
    const auto first = row(lb, "first");
    const auto second = row(lb, "second");
    const auto elsewhere = row(mj, "elsewhere");
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.broken, 2u); // one per link, not per row
    EXPECT_EQ(w.row_state(first), "cancelled/auth_broken");
    EXPECT_EQ(w.row_state(second), "cancelled/auth_broken");
    EXPECT_EQ(w.link_state(lb), "broken/auth_broken");
    // The other link's row was tried too, and broke its own link.
    EXPECT_EQ(adapter->titles, (std::vector<std::string>{"first", "elsewhere"}));
    EXPECT_EQ(w.row_state(elsewhere), "cancelled/auth_broken");
}

TEST_F(Drain, ALinkUnlinkedWhileItsVerdictWasOnTheWayStaysUnlinked) {
    script([&](const ScrobbleListen&, const Cancel&) {
        services::scrobbling::unlink(w.state, alice, ScrobbleProvider::ListenBrainz, "lb");
        return verdict(ScrobbleVerdict::auth_broken());
    });
    const auto id = row(lb, "x");
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.broken, 0u);
    // The row's settlement notes the cause on the link; its status stays as the person left it.
    EXPECT_EQ(w.link_state(lb), "unlinked/auth_broken");
    EXPECT_EQ(w.row_state(id), "cancelled/auth_broken"); // it was `sending`, not pending
    EXPECT_EQ(logs.count("a link could not be broken; it had changed elsewhere"), 1u);
    // A relink made since is left alone as well.
    EXPECT_EQ(w.integer("SELECT count(*) FROM scrobble_link WHERE status='broken'"), 0);
}

TEST_F(Drain, ClaimsAndSettlementsLostToOtherWritersCountNowhere) {
    const auto settled_elsewhere = row(lb, "first");
    const auto unlinked_meanwhile = row(mj, "second");
    script([&](const ScrobbleListen&, const Cancel&) {
        w.cat.exec("UPDATE scrobble_outbox SET state='uncertain' WHERE id=?",
                   {std::to_string(settled_elsewhere)});
        services::scrobbling::unlink(w.state, alice, ScrobbleProvider::Maloja, "home");
        return verdict(ScrobbleVerdict::accepted());
    });
    const DrainReport report = drain(w.state);
    EXPECT_FALSE(report.any());
    EXPECT_EQ(w.row_state(settled_elsewhere), "uncertain/-");
    EXPECT_EQ(w.row_state(unlinked_meanwhile), "cancelled/unlinked");
    EXPECT_EQ(adapter->titles.size(), 1u);
    EXPECT_EQ(logs.count("a scrobble verdict arrived after its row had been settled elsewhere"),
              1u);
}

TEST_F(Drain, ACredentialThatDoesNotOpenBreaksTheLinkBeforeAnyRequest) {
    w.cat.exec("UPDATE scrobble_link SET credential_ciphertext=x'00112233445566778899aabbccddeeff' "
               "WHERE id=?",
               {lb});
    const auto first = row(lb, "first");
    const auto second = row(lb, "second");
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.broken, 1u);
    EXPECT_TRUE(adapter->titles.empty());
    EXPECT_EQ(w.link_state(lb), "broken/credential_unreadable");
    EXPECT_EQ(w.row_state(first), "cancelled/credential_unreadable");
    EXPECT_EQ(w.row_state(second), "cancelled/credential_unreadable");
    EXPECT_EQ(column(first, "attempts"), 0);
}

TEST_F(Drain, APassedDeadlineMakesTheRowUncertainAndRestsTheLink) {
    w.state.services->scrobble.request_timeout = config::Duration::from_secs(1);
    script([](const ScrobbleListen&, const Cancel& cancel) {
        std::this_thread::sleep_until(*cancel.deadline);
        return Submission{}; // cut: no verdict
    });
    const auto slow = row(lb, "slow");
    const auto next = row(lb, "next");
    const std::int64_t start = util::now_millis();
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.uncertain, 1u);
    EXPECT_EQ(report.rested, 1u);
    EXPECT_EQ(w.row_state(slow), "uncertain/ambiguous");
    EXPECT_TRUE(is_null(slow, "terminal_at"));
    EXPECT_GE(column(next, "next_attempt_at"), start + 60000);
    EXPECT_EQ(logs.count("a scrobble submission passed its deadline and is now uncertain entry=" +
                         std::to_string(slow) + " provider=listenbrainz"),
              1u);
}

TEST_F(Drain, RowsWithoutAnAdapterWaitPendingForOne) {
    w.state.remote->scrobble_adapters = std::make_shared<remote::scrobbling::AdapterMap>();
    const auto id = row(lb, "x");
    const std::int64_t start = util::now_millis();
    EXPECT_EQ(drain(w.state).unserviced, 1u);
    EXPECT_EQ(w.row_state(id), "pending/-");
    EXPECT_EQ(column(id, "attempts"), 0);
    EXPECT_GE(column(id, "next_attempt_at"), start + 60000);
}

TEST_F(Drain, ARowThatCannotBeReadIsSetAsideAloneAndTheRestIsDelivered) {
    const auto before = row(lb, "before");
    const auto poisoned = w.outbox(lb, {.artists_json = R"({"a":1})", .title = "poison"});
    const auto after = row(mj, "after");
    const DrainReport report = drain(w.state);
    EXPECT_EQ(report.rejected, 1u);
    EXPECT_EQ(report.accepted, 2u);
    EXPECT_EQ(w.row_state(poisoned), "rejected/rejected");
    EXPECT_EQ(column(poisoned, "attempts"), 0);
    EXPECT_FALSE(is_null(poisoned, "terminal_at"));
    EXPECT_EQ(w.row_state(before), "sent/-");
    EXPECT_EQ(w.row_state(after), "sent/-");
    EXPECT_EQ(logs.count("an outbox row could not be read; it was set aside as rejected entry=" +
                         std::to_string(poisoned)),
              1u);
}

TEST_F(Drain, AStopEndsThePassWritingNothingMore) {
    std::stop_source source;
    script([&](const ScrobbleListen&, const Cancel&) {
        source.request_stop();
        return Submission{std::nullopt, true};
    });
    const auto first = row(lb, "first");
    const auto second = row(lb, "second");
    const DrainReport report = drain(w.state, source.get_token());
    EXPECT_FALSE(report.any());
    EXPECT_EQ(w.row_state(first), "sending/-");
    EXPECT_EQ(column(first, "attempts"), 0);
    EXPECT_EQ(w.row_state(second), "pending/-");
}

TEST_F(Drain, AFailingStatementEndsThePassWithAWarning) {
    row(lb, "x");
    w.cat.exec("CREATE TRIGGER refuse_claims BEFORE UPDATE OF state ON scrobble_outbox BEGIN "
               "SELECT RAISE(ABORT, 'no claims today'); END");
    drain_once(w.state);
    EXPECT_EQ(logs.count("could not drain the scrobble queue error=no claims today"), 1u);
}

} // namespace
} // namespace tarnwick::remote::scrobbling
