#include <gtest/gtest.h>

#include "subsonic/errors.hpp"
#include "util/log_capture.hpp"

namespace tarnwick::subsonic {
namespace {

TEST(SubsonicErrors, ServiceErrorsMapByKindAndInternalOnesAreLoggedOnce) {
    using Kind = util::ServiceError::Kind;
    struct Case {
        util::ServiceError error;
        std::int64_t code;
        std::string_view message;
        const char* logged; // the error text of the one log line, or none
    };
    const Case cases[] = {
        {util::ServiceError(Kind::NotFound), 70, "The requested data was not found", nullptr},
        {util::ServiceError(Kind::Forbidden), 50, "User is not authorized for the given operation",
         nullptr},
        {util::ServiceError(Kind::RoleManagedByProvider), 50,
         "User is not authorized for the given operation", nullptr},
        {util::ServiceError(Kind::Invalid), 10, "Invalid parameters", nullptr},
        {util::ServiceError(Kind::Conflict), 0, "Conflict", nullptr},
        {util::ServiceError(Kind::Busy), 0, "Internal server error", "too many requests"},
        {util::ServiceError(Kind::Unavailable), 0, "Internal server error", "service unavailable"},
        {util::ServiceError::database("disk I/O error"), 0, "Internal server error",
         "disk I/O error"},
        {util::ServiceError::security("decrypt failed"), 0, "Internal server error",
         "decrypt failed"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        const auto mapped = service_error_to_subsonic(c.error);
        EXPECT_EQ(mapped.code(), c.code) << c.error.debug();
        EXPECT_EQ(mapped.message(), c.message) << c.error.debug();
        EXPECT_EQ(log.count("Subsonic service failure"), c.logged ? 1u : 0u) << c.error.debug();
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.error.debug();
        }
    }
    test::LogCapture log;
    EXPECT_EQ(media_internal_error().message(), "Internal server error");
    EXPECT_EQ(log.count("media service failed"), 1u);
}

} // namespace
} // namespace tarnwick::subsonic
