// The short texts that name why an outbound request brought nothing usable, and what a lyrics
// exchange comes to before any text is written.

#include <gtest/gtest.h>

#include "remote/http/outbound.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "services/server/update_check.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tarnwick {
namespace {

using remote::lyrics::LyricsLookupFailure;
using LyricsKind = LyricsLookupFailure::Kind;

TEST(FailureTexts, EveryCaseWritesItsTextAndNothingMore) {
    namespace update_check = services::server;
    using update_check::UpdateCheckFailure;
    const struct {
        std::string written;
        const char* text;
    } cases[] = {
        {std::string(update_check::display_text(UpdateCheckFailure::Unreachable)), "unreachable"},
        {std::string(update_check::display_text(UpdateCheckFailure::Status)), "status"},
        {std::string(update_check::display_text(UpdateCheckFailure::Unreadable)), "unreadable"},
        {std::string(update_check::display_text(UpdateCheckFailure::Invalid)), "invalid"},
        {remote::lyrics::display_text({LyricsKind::TimedOut}), "timed out"},
        {remote::lyrics::display_text({LyricsKind::Transport}), "transport failure"},
        {remote::lyrics::display_text({LyricsKind::Status, 503}), "answered HTTP 503"},
        {remote::lyrics::display_text({LyricsKind::TooLarge}), "answer over the size ceiling"},
        {remote::lyrics::display_text({LyricsKind::NotUnderstood}), "answer not understood"},
        {std::string(remote::http::display_text(remote::http::BodyReadError::Unreadable)),
         "the answer could not be read"},
        {std::string(remote::http::display_text(remote::http::BodyReadError::TooLarge)),
         "the answer is over the size ceiling"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.written, c.text);
    }
    // The status is plain digits: no padding, and no other case writes a number.
    EXPECT_EQ(remote::lyrics::display_text({LyricsKind::Status, 429}), "answered HTTP 429");
    EXPECT_EQ(remote::lyrics::display_text({LyricsKind::Status, 99}), "answered HTTP 99");
    EXPECT_EQ(remote::lyrics::display_text({LyricsKind::TimedOut, 503}), "timed out");
}

remote::http::CappedBody exchange(long status, std::string body = {}) {
    remote::http::CappedBody answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

TEST(LyricsExchange, EachAnswerComesToAVerdictOrOneFailure) {
    auto timed_out = exchange(200);
    timed_out.timed_out = true;
    auto stopped = exchange(0);
    stopped.cancelled = true;
    auto broken = exchange(200);
    broken.error = remote::http::BodyReadError::Unreadable;
    auto too_large = exchange(200);
    too_large.error = remote::http::BodyReadError::TooLarge;
    auto refused = exchange(0);
    refused.failure = remote::http::FailureClass::Connection;
    const struct {
        const char* name;
        remote::http::CappedBody answer;
        std::optional<LyricsLookupFailure> failure; // nothing: a verdict to cache
    } cases[] = {
        {"404 is a miss, no failure", exchange(404, "gone"), std::nullopt},
        {"200 with an object", exchange(200, "{}"), std::nullopt},
        {"200 with an empty body", exchange(200), LyricsLookupFailure{LyricsKind::NotUnderstood}},
        {"200 with text", exchange(200, "<html>"), LyricsLookupFailure{LyricsKind::NotUnderstood}},
        {"503", exchange(503, "{}"), LyricsLookupFailure{LyricsKind::Status, 503}},
        {"cut by the time limit", timed_out, LyricsLookupFailure{LyricsKind::TimedOut}},
        {"cut by the stop", stopped, LyricsLookupFailure{LyricsKind::TimedOut}},
        {"no connection", refused, LyricsLookupFailure{LyricsKind::Transport}},
        {"body broke off", broken, LyricsLookupFailure{LyricsKind::Transport}},
        {"body over the ceiling", too_large, LyricsLookupFailure{LyricsKind::TooLarge}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = remote::lyrics::read_exchange(c.answer, 181000);
        const auto* failure = std::get_if<LyricsLookupFailure>(&read);
        ASSERT_EQ(failure != nullptr, c.failure.has_value());
        if (failure) {
            EXPECT_EQ(*failure, *c.failure);
        } else {
            EXPECT_EQ(std::get<remote::lyrics::Verdict>(read).outcome,
                      storage::metadata::LyricsLookupOutcome::Miss);
        }
    }
}

} // namespace
} // namespace tarnwick
