// The I/O-side answers of the media routes: which failures hand the request to a worker and
// which go on to the application's failure answer.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "api/media/media_routes.hpp"

namespace tarnwick {
namespace {

using Quick = std::function<std::optional<http::Response>()>;

TEST(QuickMediaAnswers, ExpectedFailuresGoToAWorkerAndFaultsPropagate) {
    const struct {
        const char* name;
        Quick quick;
    } expected[] = {
        {"a query the decoder refuses",
         []() -> std::optional<http::Response> {
             throw json::DecodeError(json::FailureKind::MalformedQuery, "bad query");
         }},
        {"a service refusal",
         []() -> std::optional<http::Response> { throw util::ServiceError::not_found(); }},
        {"a media refusal",
         []() -> std::optional<http::Response> {
             throw media::MediaError::range_not_satisfiable(10);
         }},
        {"a database failure",
         []() -> std::optional<http::Response> { throw storage::Error("database is locked", 5); }},
        {"a file failure",
         []() -> std::optional<http::Response> { throw core::IoError("read failed", 5); }},
    };
    for (const auto& c : expected) {
        std::optional<std::optional<http::Response>> got;
        EXPECT_NO_THROW(got = api::media::at_once_or_on_a_worker(c.quick)) << c.name;
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_FALSE(got->has_value()) << c.name;
    }

    // A programming error is not retried quietly on a worker: the application answers and
    // logs it.
    EXPECT_THROW(api::media::at_once_or_on_a_worker(
                     []() -> std::optional<http::Response> { throw std::logic_error("bug"); }),
                 std::logic_error);
    EXPECT_THROW(api::media::at_once_or_on_a_worker(
                     []() -> std::optional<http::Response> { throw std::bad_alloc(); }),
                 std::bad_alloc);

    // An answer made is passed on as it is.
    const auto answered = api::media::at_once_or_on_a_worker(
        []() -> std::optional<http::Response> { return http::Response(206); });
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, 206);
}

} // namespace
} // namespace tarnwick
