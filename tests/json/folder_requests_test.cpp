#include <gtest/gtest.h>

#include "json/folder_requests.hpp"

namespace tarnwick {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(FolderBodies, APatchTellsAnAbsentParentFromANullOne) {
    using State = json::PatchValue<util::Uuid>::State;
    const struct {
        std::string body;
        State parent;
        std::optional<std::string> name;
    } cases[] = {
        {"{}", State::Absent, std::nullopt},
        {R"({"name":null,"parent_id":null})", State::Null, std::nullopt},
        {R"({"name":" x ","parent_id":")" + std::string(kId) + "\",\"other\":[1]}", State::Value,
         " x "},
    };
    for (const auto& c : cases) {
        const auto patch = json::FolderPatch::from_body(c.body);
        EXPECT_EQ(patch.parent_id.state, c.parent) << c.body;
        EXPECT_EQ(patch.name, c.name) << c.body;
    }
    EXPECT_EQ(json::FolderPatch::from_body(R"({"parent_id":")" + std::string(kId) + "\"}")
                  .parent_id.value.to_string(),
              kId);
}

TEST(FolderBodies, PlacementsKeepIdsAsSent) {
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const auto request =
        json::PlacementRequest::from_body(R"({"track_ids":[")" + upper + R"(",")" + kId + "\"]}");
    ASSERT_EQ(request.track_ids.size(), 2u);
    EXPECT_EQ(request.track_ids[0], request.track_ids[1]);
    EXPECT_FALSE(request.folder_id);
    const auto create = json::CreateFolderRequest::from_body(R"({"name":"a","parent_id":null})");
    EXPECT_EQ(create.name, "a");
    EXPECT_FALSE(create.parent_id);
    // Wrong shapes are the reader's 422.
    for (const char* body :
         {R"({"folder_id":null})", R"({"track_ids":["x"]})", R"({"track_ids":[],"folder_id":1})"}) {
        try {
            json::PlacementRequest::from_body(body);
            ADD_FAILURE() << body;
        } catch (const json::DecodeError& e) {
            EXPECT_EQ(e.status(), 422) << body;
        }
    }
}

} // namespace
} // namespace tarnwick
