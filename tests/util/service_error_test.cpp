#include "util/clock.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ServiceError, DisplayTexts) {
    struct Case {
        util::ServiceError error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {util::ServiceError::not_found(), "resource not found", "NotFound"},
        {util::ServiceError::forbidden(), "operation is forbidden", "Forbidden"},
        {util::ServiceError::invalid(), "invalid input", "Invalid"},
        {util::ServiceError::conflict(), "conflict", "Conflict"},
        {util::ServiceError::busy(), "too many requests", "Busy"},
        {util::ServiceError::unavailable(), "service unavailable", "Unavailable"},
        {util::ServiceError::role_managed_by_provider(),
         "the role is managed by the identity provider", "RoleManagedByProvider"},
        {util::ServiceError::database("database is locked"), "database is locked",
         "Database(database is locked)"},
        {util::ServiceError::security("key mismatch"), "key mismatch", "Security(key mismatch)"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(Clock, NowMillisIsUnixMilliseconds) {
    const int64_t a = util::now_millis();
    const int64_t b = util::now_millis();
    EXPECT_GT(a, 1'700'000'000'000); // after 2023
    EXPECT_GE(b, a);
}

} // namespace
} // namespace tarnwick
