// The update check against a loopback stand-in update service: what each answer of the service
// gives, the one GET a run sends, and the task's wake rules.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "remote/stub_http.hpp"
#include "util/log_capture.hpp"

#include "catalog/reads_fixture.hpp"
#include "remote/update/update_check_client.hpp"

namespace tarnwick::remote::update {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;

const std::string valid =
    R"({"version":"2.5.0","tag":"v2.5.0","published_at":"2026-12-01T10:00:00Z",)"
    R"("page":"https://example.org/2.5.0","notes":null})";

std::shared_ptr<UpdateCheckClient> client_for(const StubHttp& stub,
                                              std::chrono::seconds timeout = 15s) {
    config::UpdateCheckSettings settings;
    settings.manifest_url = stub.origin() + "/m/";
    settings.check_timeout = config::Duration::from_secs(timeout.count());
    return UpdateCheckClient::build(settings);
}

std::string raw(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Connection: close\r\n\r\n" +
           body;
}

std::string verdict(const std::optional<FetchOutcome>& outcome) {
    if (!outcome) {
        return "cut";
    }
    if (const auto* read = std::get_if<CheckedManifest>(&*outcome)) {
        return "read " + read->version.text();
    }
    return std::string(display_text(std::get<UpdateCheckFailure>(*outcome)));
}

TEST(UpdateCheckFetch, EachAnswerGivesItsVerdict) {
    const std::string padded = valid.substr(0, valid.size() - 1) + "," + R"("x":")" +
                               std::string(2097152 - valid.size() - 7, 'p') + "\"}";
    ASSERT_EQ(padded.size(), 2097152u);
    struct Case {
        std::string name;
        StubReply reply;
        std::string verdict;
    };
    const std::vector<Case> cases = {
        {"200 valid",
         {raw(200, "Content-Length: " + std::to_string(valid.size()) + "\r\n", valid)},
         "read 2.5.0"},
        {"any content type",
         {raw(200,
              "Content-Type: text/html\r\nContent-Length: " + std::to_string(valid.size()) + "\r\n",
              valid)},
         "read 2.5.0"},
        {"204", {raw(204, "", "")}, "status"},
        {"301", {raw(301, "Location: http://127.0.0.1:1/\r\nContent-Length: 0\r\n", "")}, "status"},
        {"404", {raw(404, "Content-Length: 2\r\n", "no")}, "status"},
        {"2,097,152 bytes",
         {raw(200, "Content-Length: " + std::to_string(padded.size()) + "\r\n", padded)},
         "read 2.5.0"},
        {"2,097,153 bytes", {raw(200, "Content-Length: 2097153\r\n", padded + " ")}, "unreadable"},
        {"a lying length", {raw(200, "Content-Length: 999999999\r\n", valid)}, "unreadable"},
        {"an empty body", {raw(200, "Content-Length: 0\r\n", "")}, "invalid"},
        {"an invalid manifest", {raw(200, "Content-Length: 2\r\n", "{}")}, "invalid"},
    };
    for (const auto& c : cases) {
        StubHttp stub([&](const std::string&) { return c.reply; });
        const auto client = client_for(stub);
        const auto outcome =
            fetch_manifest(*client, Channel::Stable, std::chrono::steady_clock::now() + 15s);
        EXPECT_EQ(verdict(outcome), c.verdict) << c.name;
        ASSERT_EQ(stub.request_count(), 1u) << c.name;
        const auto head = stub.requests().front();
        EXPECT_TRUE(head.starts_with("GET /m/stable.json HTTP/1.1\r\n")) << head;
        EXPECT_NE(head.find("User-Agent: TarnwickServer/2.4.0\r\n"), std::string::npos) << head;
    }
}

TEST(UpdateCheckFetch, TheDeadlineCutsASlowServiceAndAStopCutsIt) {
    // The answer would come after a minute (the stub's stop cuts that short at the end): an
    // answer within 20 s can only be the cut, with room for a loaded machine.
    StubHttp stub([&](const std::string&) { return StubReply{raw(200, "", valid), 60s}; });
    const auto client = client_for(stub);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(verdict(fetch_manifest(*client, Channel::Stable, started + 500ms)), "unreachable");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    std::stop_source stop;
    auto cut = std::async(std::launch::async, [&] {
        const auto token = stop.get_token();
        return fetch_manifest(*client, Channel::Stable, std::chrono::steady_clock::now() + 90s,
                              &token);
    });
    // Stopped while its request waits for the answer.
    ASSERT_TRUE(stub.wait_requests(2, 30s));
    stop.request_stop();
    EXPECT_EQ(verdict(cut.get()), "cut");
}

// Waits until the task has taken the wake given; false when it never did.
bool taken(WakeSignal& wake) {
    for (int i = 0; i < 3000; ++i) {
        if (!wake.pending()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !wake.pending();
}

class UpdateCheckTask : public ::testing::Test {
protected:
    void SetUp() override {
        admin = cat.account("root");
        cat.exec("INSERT INTO instance_update_check (singleton, enabled, decided_by, decided_at) "
                 "VALUES (1, 1, ?, 1)",
                 {admin.to_string()});
    }
    TaskContext context_for(const StubHttp& stub) {
        TaskContext context;
        context.db = std::make_shared<storage::Database>(cat.db());
        context.policy = Policy::Ask;
        context.client = client_for(stub);
        context.state = state;
        context.wake = wake;
        context.first_wait = 24h;
        context.interval = 24h;
        return context;
    }

    reads_test::Catalogue cat;
    util::Uuid admin;
    std::shared_ptr<UpdateCheckState> state = std::make_shared<UpdateCheckState>();
    std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
};

TEST_F(UpdateCheckTask, AWakeRunsAtOnceAndAWakeDuringARunGivesOneMore) {
    // The first answer is held until both wakes below are given, so that they come during the
    // first run however slow the machine is; the second until the first run's record is read, so
    // that the second run cannot have recorded its own by then. The second names a version of
    // its own: its record can follow the first within the same millisecond, so the time of the
    // check cannot tell them apart.
    const std::string second_manifest =
        R"({"version":"2.5.1","tag":"v2.5.1","published_at":"2026-12-02T10:00:00Z",)"
        R"("page":"https://example.org/2.5.1","notes":null})";
    std::atomic<int> served{0};
    std::atomic<bool> release{false};
    std::atomic<bool> release_second{false};
    StubHttp stub([&](const std::string&) {
        const int answer = served++;
        const auto& held = answer == 0 ? release : release_second;
        if (answer < 2) {
            for (int i = 0; i < 3000 && !held; ++i) {
                std::this_thread::sleep_for(10ms);
            }
        }
        const std::string& body = answer == 0 ? valid : second_manifest;
        return StubReply{raw(200, "Content-Length: " + std::to_string(body.size()) + "\r\n", body)};
    });
    const auto context = context_for(stub);
    std::jthread task([&](std::stop_token stop) { run_task(stop, context); });
    wake->notify();
    ASSERT_TRUE(stub.wait_requests(1, 30s));
    // Two yeses while the first run waits for its answer: one more run, not two.
    wake->notify();
    wake->notify();
    release = true;
    ASSERT_TRUE(stub.wait_requests(2, 30s));
    // The second run took the one wake the two gave: none is left for a third.
    EXPECT_FALSE(wake->pending());
    const auto first = state->read();
    ASSERT_TRUE(first.checked_at);
    ASSERT_TRUE(first.latest);
    EXPECT_EQ(first.latest->manifest.version, "2.5.0");
    release_second = true;
    // Once the second run has recorded its answer the task goes back to its interval.
    const auto second_recorded = [&] {
        const auto now = state->read();
        return now.latest && now.latest->manifest.version == "2.5.1";
    };
    for (int i = 0; i < 3000 && !second_recorded(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(second_recorded());
    EXPECT_GE(state->read().checked_at, first.checked_at);
    task.request_stop();
    task.join();
    EXPECT_EQ(stub.request_count(), 2u);
    EXPECT_EQ(state->read().failure, std::nullopt);
}

TEST_F(UpdateCheckTask, AStopDuringARunRecordsNothingAndNothingIsSentWhileOff) {
    StubHttp stub([&](const std::string&) { return StubReply{raw(200, "", valid), 60s}; });
    auto context = context_for(stub);
    {
        std::jthread task([&](std::stop_token stop) { run_task(stop, context); });
        wake->notify();
        ASSERT_TRUE(stub.wait_requests(1, 30s));
        const auto stopping = std::chrono::steady_clock::now();
        task.request_stop();
        task.join();
        // Well short of the answer's minute (the stub's stop cuts that short at the end), with
        // room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 30s);
    }
    EXPECT_EQ(state->read().checked_at, std::nullopt);
    // A stored no: a wake sends nothing and records nothing.
    cat.exec("UPDATE instance_update_check SET enabled = 0");
    {
        std::jthread task([&](std::stop_token stop) { run_task(stop, context); });
        // The second wake is taken only once the run of the first has read the no and ended.
        for (int wakes = 0; wakes < 2; ++wakes) {
            wake->notify();
            ASSERT_TRUE(taken(*wake));
        }
    }
    EXPECT_EQ(stub.request_count(), 1u);
    EXPECT_EQ(state->read().checked_at, std::nullopt);
}

TEST_F(UpdateCheckTask, UnderOnTheFirstRunWaitsItsTurnAndEachOutcomeIsRecordedAndLogged) {
    std::atomic<int> status{200};
    StubHttp stub([&](const std::string&) {
        return StubReply{
            raw(status.load(), "Content-Length: " + std::to_string(valid.size()) + "\r\n", valid)};
    });
    auto context = context_for(stub);
    context.policy = Policy::On;
    context.first_wait = 300ms;
    test::LogCapture logs;
    {
        const auto started = std::chrono::steady_clock::now();
        std::jthread task([&](std::stop_token stop) { run_task(stop, context); });
        ASSERT_TRUE(stub.wait_requests(1, 30s));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
        // The next run waits a whole interval, or a wake: the count at the end shows that only
        // the wakes below sent more.
        for (int i = 0; i < 3000 && !state->read().checked_at; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(stub.request_count(), 1u);
        const auto first = state->read();
        ASSERT_TRUE(first.latest);
        ASSERT_TRUE(first.checked_at);
        // A failed run keeps what the last one read and says why.
        status = 404;
        wake->notify();
        ASSERT_TRUE(stub.wait_requests(2, 30s));
        for (int i = 0; i < 3000 && !state->read().failure; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        const auto second = state->read();
        EXPECT_EQ(second.failure, UpdateCheckFailure::Status);
        ASSERT_TRUE(second.latest);
        EXPECT_EQ(second.latest->manifest.version, "2.5.0");
        EXPECT_GE(*second.checked_at, *first.checked_at);
        // The setting cannot be read under on: the table is not asked.
        cat.exec("DROP TABLE instance_update_check");
        status = 200;
        wake->notify();
        ASSERT_TRUE(stub.wait_requests(3, 30s));
        for (int i = 0; i < 3000 && state->read().failure; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(state->read().failure, std::nullopt);
    }
    EXPECT_EQ(stub.request_count(), 3u);
    EXPECT_EQ(logs.count("update check read its manifest"), 2u);
    EXPECT_EQ(logs.count("update check read nothing"), 1u);
    std::size_t verdicts = 0;
    for (const auto& line : logs.all()) {
        if (line.find("update check read nothing") != std::string::npos) {
            EXPECT_NE(line.find("verdict"), std::string::npos) << line;
            EXPECT_NE(line.find("status"), std::string::npos) << line;
            EXPECT_NE(line.find("stable"), std::string::npos) << line;
            EXPECT_NE(line.find("tarnwick_server::services::update_check"), std::string::npos)
                << line;
            ++verdicts;
        }
    }
    EXPECT_EQ(verdicts, 1u);
}

TEST_F(UpdateCheckTask, ASettingThatCannotBeReadIsLoggedAndSendsNothing) {
    StubHttp stub([&](const std::string&) { return StubReply{raw(200, "", valid)}; });
    auto context = context_for(stub);
    cat.exec("DROP TABLE instance_update_check");
    test::LogCapture logs;
    {
        std::jthread task([&](std::stop_token stop) { run_task(stop, context); });
        wake->notify();
        for (int i = 0; i < 3000 && logs.count("could not read its setting") == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(logs.count("update check could not read its setting"), 1u);
    EXPECT_EQ(stub.request_count(), 0u);
    EXPECT_EQ(state->read().checked_at, std::nullopt);
}

TEST_F(UpdateCheckTask, WithoutAClientNothingIsSent) {
    StubHttp stub([&](const std::string&) { return StubReply{raw(200, "", valid)}; });
    auto context = context_for(stub);
    context.client.reset();
    context.policy = Policy::On;
    context.first_wait = 10ms;
    test::LogCapture logs;
    {
        std::jthread task([&](std::stop_token stop) { run_task(stop, context); });
        // The second wake is taken only once the run of the first has ended.
        for (int wakes = 0; wakes < 2; ++wakes) {
            wake->notify();
            ASSERT_TRUE(taken(*wake));
        }
    }
    EXPECT_EQ(stub.request_count(), 0u);
    EXPECT_EQ(state->read().checked_at, std::nullopt);
    EXPECT_EQ(logs.count("update check"), 0u);
}

} // namespace
} // namespace tarnwick::remote::update
