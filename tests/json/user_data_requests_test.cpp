#include <gtest/gtest.h>

#include "json/user_data_requests.hpp"

namespace tarnwick {
namespace {

TEST(UserDataBodies, RatingsAndBookmarksInBothForms) {
    EXPECT_EQ(json::RatingRequest::from_body(R"({"rating":-9,"other":[1]})").rating, -9);
    EXPECT_EQ(json::RatingRequest::from_body("[3]").rating, 3);
    const auto plain = json::BookmarkRequest::from_body(R"({"position_ms":9223372036854775807})");
    EXPECT_EQ(plain.position_ms, 9223372036854775807);
    EXPECT_FALSE(plain.comment);
    EXPECT_FALSE(json::BookmarkRequest::from_body(R"({"position_ms":1,"comment":null})").comment);
    EXPECT_EQ(json::BookmarkRequest::from_body(R"([1," a "])").comment, " a ");
    const struct {
        std::string body;
        int status;
    } refusals[] = {
        {R"({"rating":4.5})", 422},
        {R"({"rating":"4"})", 422},
        {R"({"rating":9223372036854775808})", 422},
        {R"({"rating":1,"rating":1})", 422},
        {R"({"rating":)", 400},
    };
    for (const auto& r : refusals) {
        try {
            json::RatingRequest::from_body(r.body);
            ADD_FAILURE() << r.body;
        } catch (const json::DecodeError& e) {
            EXPECT_EQ(e.status(), r.status) << r.body;
        }
    }
}

} // namespace
} // namespace tarnwick
